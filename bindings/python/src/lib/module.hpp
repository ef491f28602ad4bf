// The module function and the helpers it shares with the error support and the maker registration.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrix::bindings {

namespace nb = nanobind;

// Fills a module object: the classes in their fixed order, the makers, then the error support.
void kestrix(nb::module_ module);

// Runs the Python `source` with `namespace_` as its globals (the builtins added as exec() adds
// them): for the few parts of the module written in Python.
void run_source(const char* source, const char* filename, nb::dict namespace_);

// Sets module.<name> = object and appends the name to the module's __all__ (created when absent).
void export_name(nb::module_ module, const char* name, nb::handle object);

}  // namespace kestrix::bindings
