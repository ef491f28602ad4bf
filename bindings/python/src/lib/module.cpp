// The module function: the classes in their fixed order, the named makers, then the error support.
#include "lib/module.hpp"

#include <vector>

#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#ifdef KESTRIX_PROBES
#include "common/testing.hpp"
#endif
#include "instruments/makers.hpp"
#include "lib/classes.hpp"

namespace kestrix::bindings {

namespace {

// The class objects, created once per process and reused by every later module execution.
std::vector<PyObject*>& class_objects() {
  static std::vector<PyObject*> objects(class_table().size(), nullptr);
  return objects;
}

nb::handle class_object(std::size_t position, nb::module_& module) {
  PyObject*& slot = class_objects()[position];
  if (!slot) slot = class_table()[position].factory(module).release().ptr();
  return slot;
}

}  // namespace

void run_source(const char* source, const char* filename, nb::dict namespace_) {
  // Frames of the source's functions see the builtins through their globals, which C code that
  // imports from the calling frame relies on.
  if (!namespace_.contains("__builtins__"))
    namespace_["__builtins__"] = nb::module_::import_("builtins");
  nb::object code = nb::steal(Py_CompileString(source, filename, Py_file_input));
  if (!code.is_valid()) throw nb::python_error();
  nb::object done = nb::steal(PyEval_EvalCode(code.ptr(), namespace_.ptr(), namespace_.ptr()));
  if (!done.is_valid()) throw nb::python_error();
}

void export_name(nb::module_ module, const char* name, nb::handle object) {
  if (!nb::hasattr(module, "__all__")) nb::setattr(module, "__all__", common::memory::new_list());
  module.attr("__all__").attr("append")(name);
  nb::setattr(module, name, object);
}

void kestrix(nb::module_ module) {
  const auto table = class_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].factory) continue;
    export_name(module, table[i].name, class_object(i, module));
  }
  common::conversion::add_text_forms(module);
  // The named instrument makers are registered here, between the classes and the error support.
  makers::register_makers(module);
  common::errors::initialize(module);
#ifdef KESTRIX_PROBES
  common::testing::install(module);
#endif
}

}  // namespace kestrix::bindings
