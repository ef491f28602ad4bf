// The fixed list of the module's classes and their factories (see classes.cpp to add one).
#pragma once

#include <span>

#include <nanobind/nanobind.h>

namespace kestrix::bindings {

namespace nb = nanobind;

// Creates a class object in `scope` and returns it; called at most once per process.
using ClassFactory = nb::object (*)(nb::module_& scope);

struct ClassEntry {
  const char* name;
  ClassFactory factory;  // nullptr while the class is not built yet
};

// The 98 classes in their fixed order.
std::span<const ClassEntry> class_table();

}  // namespace kestrix::bindings
