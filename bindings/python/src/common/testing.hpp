// The private submodule `kestrix._testing`: small probes that let the Python tests drive the error
// bridge, the error boundaries and the record library through real native calls.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

// Adds `_testing` to the module (created once per process), with its classes guarded.
void install(nb::module_ module);

}  // namespace kestrix::bindings::common::testing
