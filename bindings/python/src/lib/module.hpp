// The module function and the helpers it shares with the error support and the maker registration.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrix::bindings {

namespace nb = nanobind;

// Fills a module object: the classes in their fixed order, the makers, then the error support.
void kestrix(nb::module_ module);

// Sets module.<name> = object and appends the name to the module's __all__ (created when absent).
void export_name(nb::module_ module, const char* name, nb::handle object);

}  // namespace kestrix::bindings
