// The error boundary of the public constructors: each class's allocation is routed through a
// callable that labels failures with the class name.
#include <string>
#include <unordered_map>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/errors.hpp"

namespace kestrix::bindings::common::errors {

namespace {

struct ErrorConstructor {
  std::string operation;
  nb::object owner;
  newfunc allocate = nullptr;
};

int error_constructor_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Py_VISIT(nb::inst_ptr<ErrorConstructor>(self)->owner.ptr());
  return 0;
}

int error_constructor_clear(PyObject* self) {
  if (nb::inst_ready(self)) nb::inst_ptr<ErrorConstructor>(self)->owner.reset();
  return 0;
}

PyType_Slot kErrorConstructorSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(error_constructor_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(error_constructor_clear)},
    {0, nullptr},
};

constexpr const char* kErrorConstructorDoc =
    "Keep the original allocation function while guarding Python argument extraction.\n"
    "Replacing __new__ with a Python wrapper around its descriptor is unsafe for\n"
    "extension types: CPython rejects that descriptor after the slot changes.";

nb::object call(const ErrorConstructor& self, nb::handle cls, nb::args args, nb::kwargs kwargs) {
  if (!PyType_Check(cls.ptr())) {
    raise(invalid_type(cls, "type", std::string_view("cls")));
  }
  int sub = PyObject_IsSubclass(cls.ptr(), self.owner.ptr());
  if (sub < 0) throw nb::python_error();
  if (sub == 0) {
    raise(context(invalid_type(cls, self.operation), self.operation));
  }
  PyObject* keywords = PyDict_GET_SIZE(kwargs.ptr()) > 0 ? kwargs.ptr() : nullptr;
  PyObject* made = self.allocate(reinterpret_cast<PyTypeObject*>(cls.ptr()), args.ptr(), keywords);
  if (made) return nb::steal(made);
  nb::python_error failure;
  nb::object caught = nb::borrow(failure.value());
  raise(context(caught, self.operation));
}

// The callable class, created once per process and kept out of the module's namespace.
nb::handle error_constructor_class(nb::module_ scope) {
  static PyObject* cls = nullptr;
  if (!cls) {
    nb::class_<ErrorConstructor> c(scope, "_ErrorConstructor", kErrorConstructorDoc,
                                   nb::type_slots(kErrorConstructorSlots));
    c.def("__call__", &call);
    cls = c.release().ptr();
    nb::delattr(scope, "_ErrorConstructor");
  }
  return cls;
}

}  // namespace

void install_constructors(nb::module_ module) {
  nb::object inspect = nb::module_::import_("inspect");
  nb::object staticmethod = nb::module_::import_("builtins").attr("staticmethod");
  nb::dict namespace_ = nb::borrow<nb::dict>(module.attr("__dict__"));
  nb::list values = nb::list(namespace_.values());

  // Signatures are read before any constructor is replaced, so that they are the native ones.
  std::unordered_map<PyObject*, nb::object> signatures;
  for (nb::handle value : values) {
    if (!PyType_Check(value.ptr())) continue;
    try {
      signatures.emplace(value.ptr(), inspect.attr("signature")(value));
    } catch (const nb::python_error&) {
    }
  }

  error_constructor_class(module);
  for (nb::handle value : values) {
    if (!PyType_Check(value.ptr())) continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
    std::string name = nb::cast<std::string>(nb::str(nb::getattr(value, "__name__")));
    if (name.starts_with('_')) continue;
    if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) continue;
    nb::object own = nb::getattr(value, "__dict__");
    if (own.attr("__contains__")("_kestrix_constructor").equal(nb::bool_(true))) continue;
    if (!type->tp_new) continue;

    nb::object guard = nb::cast(ErrorConstructor{name, nb::borrow(value), type->tp_new}, nb::rv_policy::move);
    nb::object construct = support("_constructor")(guard, nb::getattr(value, "__new__"));
    nb::setattr(value, "__new__", staticmethod(construct));
    nb::setattr(value, "_kestrix_constructor", nb::bool_(true));
    if (auto found = signatures.find(value.ptr()); found != signatures.end()) {
      nb::setattr(value, "__signature__", support("_constructor_signature")(value, found->second));
    }
    // The binding layer's fast construction path calls the native __init__ directly; without it
    // construction goes through __new__ and the guarded __init__ in the class namespace.
    if (nb::type_check(value)) type->tp_vectorcall = nullptr;
  }
}

}  // namespace kestrix::bindings::common::errors
