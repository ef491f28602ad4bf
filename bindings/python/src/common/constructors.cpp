// The error boundary of the public constructors: each class's allocation is routed through a
// callable that labels failures with the class name.
#include <new>
#include <string>
#include <unordered_map>

#include <nanobind/nanobind.h>

#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"
#include "lib/module.hpp"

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

constexpr const char* kErrorConstructorDoc =
    "Keep the original allocation function while guarding Python argument extraction.\n"
    "Replacing __new__ with a Python wrapper around its descriptor is unsafe for\n"
    "extension types: CPython rejects that descriptor after the slot changes.";

nb::object construct(const ErrorConstructor& self, nb::handle cls, PyObject* args,
                     PyObject* kwargs) {
  if (!PyType_Check(cls.ptr())) {
    raise(invalid_type(cls, "type", std::string_view("cls")));
  }
  int sub = PyObject_IsSubclass(cls.ptr(), self.owner.ptr());
  if (sub < 0) throw nb::python_error();
  if (sub == 0) {
    raise(context(invalid_type(cls, self.operation), self.operation));
  }
  PyObject* keywords = PyDict_GET_SIZE(kwargs) > 0 ? kwargs : nullptr;
  PyObject* made = self.allocate(reinterpret_cast<PyTypeObject*>(cls.ptr()), args, keywords);
  if (made) return nb::steal(made);
  nb::python_error failure;
  nb::object caught = nb::borrow(failure.value());
  raise(context(caught, self.operation));
}

// Called as allocator(cls, args, kwargs), the constructor's arguments as the interpreter packed
// them: a call slot of its own, since the binding layer packs *args and **kwargs without checking
// that the tuple and the dict were made.
PyObject* error_constructor_call(PyObject* self, PyObject* packed, PyObject* named) noexcept {
  if (!nb::inst_ready(self) || named != nullptr || !PyTuple_Check(packed) ||
      PyTuple_GET_SIZE(packed) != 3 || !PyTuple_Check(PyTuple_GET_ITEM(packed, 1)) ||
      !PyDict_Check(PyTuple_GET_ITEM(packed, 2))) {
    PyErr_SetString(PyExc_TypeError, "expected (cls, args: tuple, kwargs: dict)");
    return nullptr;
  }
  return slot_result([&] {
    return construct(*nb::inst_ptr<ErrorConstructor>(self), PyTuple_GET_ITEM(packed, 0),
                     PyTuple_GET_ITEM(packed, 1), PyTuple_GET_ITEM(packed, 2));
  });
}

PyType_Slot kErrorConstructorSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(error_constructor_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(error_constructor_clear)},
    {Py_tp_call, reinterpret_cast<void*>(error_constructor_call)},
    {0, nullptr},
};

// The callable class, created once per process and kept out of the module's namespace.
nb::handle error_constructor_class(nb::module_ scope) {
  static PyObject* cls = nullptr;
  if (!cls) {
    nb::class_<ErrorConstructor> c(scope, "_ErrorConstructor", kErrorConstructorDoc,
                                   nb::type_slots(kErrorConstructorSlots));
    cls = c.release().ptr();
    nb::delattr(scope, "_ErrorConstructor");
  }
  return cls;
}

// The name looked up by guarded_new, interned once at the first wrapping.
PyObject* g_new_name = nullptr;

// The constructor slot of a class whose __new__ is wrapped: the call that the interpreter's own
// slot for a __new__ set from Python makes, cls.__new__(cls, *args, **kwargs), with the arguments
// laid out as it lays them. It is the module's own so that object.__new__(cls) is refused: that
// refuses a class when the first class up its bases whose constructor slot (`tp_new`) is not the
// interpreter's has another constructor slot than object's, and with the interpreter's slot on
// every wrapped class that walk reaches object itself, letting through an instance that nanobind
// never set up, which aborts the process when it is dropped.
PyObject* guarded_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  PyObject* function = PyObject_GetAttr(reinterpret_cast<PyObject*>(cls), g_new_name);
  if (!function) return nullptr;
  constexpr Py_ssize_t kSmall = 5;
  PyObject* small[kSmall];
  PyObject** stack = small;
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n + 1 > kSmall) {
    stack = static_cast<PyObject**>(
        PyMem_Malloc(static_cast<std::size_t>(n + 1) * sizeof(PyObject*)));
    if (!stack) {
      Py_DECREF(function);
      return PyErr_NoMemory();
    }
  }
  stack[0] = reinterpret_cast<PyObject*>(cls);
  for (Py_ssize_t i = 0; i < n; ++i) stack[i + 1] = PyTuple_GET_ITEM(args, i);
  PyObject* made =
      PyObject_VectorcallDict(function, stack, static_cast<std::size_t>(n + 1), kwargs);
  if (stack != small) PyMem_Free(stack);
  Py_DECREF(function);
  return made;
}

// The binding layer describes its functions by a text such as
// "def __init__(self, x: int, y: float = \\0) -> None" with default values kept aside; this turns
// a function with one overload into an inspect.Signature, and a constructor into one without self.
constexpr const char* kSignatureSource = R"PY(
import ast, inspect

def parameters_of(function):
    overloads = getattr(function, "__nb_signature__", None)
    if not overloads or len(overloads) != 1:
        return None
    text, _, defaults = overloads[0]
    defaults = defaults or ()
    for i in range(len(defaults)):
        text = text.replace("\\%d" % i, "__default_%d" % i)
    try:
        function = ast.parse(text + ": pass").body[0]
    except SyntaxError:
        return None
    args = function.args

    def default_of(node):
        if isinstance(node, ast.Name) and node.id.startswith("__default_"):
            return defaults[int(node.id[len("__default_"):])]
        return ast.literal_eval(node)

    def annotation(node):
        return inspect.Parameter.empty if node is None else ast.unparse(node)

    parameters = []
    positional = [(a, inspect.Parameter.POSITIONAL_ONLY) for a in args.posonlyargs]
    positional += [(a, inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in args.args]
    firsts = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    for (arg, kind), default in zip(positional, firsts):
        value = inspect.Parameter.empty if default is None else default_of(default)
        parameters.append(inspect.Parameter(arg.arg, kind, default=value, annotation=annotation(arg.annotation)))
    if args.vararg:
        parameters.append(inspect.Parameter(args.vararg.arg, inspect.Parameter.VAR_POSITIONAL))
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        value = inspect.Parameter.empty if default is None else default_of(default)
        parameters.append(inspect.Parameter(arg.arg, inspect.Parameter.KEYWORD_ONLY, default=value,
                                            annotation=annotation(arg.annotation)))
    if args.kwarg:
        parameters.append(inspect.Parameter(args.kwarg.arg, inspect.Parameter.VAR_KEYWORD))
    return parameters

def function_signature(function):
    parameters = parameters_of(function)
    return None if parameters is None else inspect.Signature(parameters)

def native_signature(cls):
    parameters = parameters_of(vars(cls).get("__init__"))
    return None if parameters is None else inspect.Signature(parameters[1:])
)PY";

// A function of the signature source, which runs once per process.
nb::object signature_support(const char* name) {
  static PyObject* globals = nullptr;
  if (!globals) {
    nb::dict made = memory::new_dict();
    run_source(kSignatureSource, "<string>", made);
    globals = made.release().ptr();
  }
  return nb::borrow<nb::dict>(globals)[name];
}

// The signature of a class with a native constructor, or an unset object when there is none.
nb::object native_signature(nb::handle cls) {
  nb::object signature = signature_support("native_signature")(cls);
  return signature.is_none() ? nb::object() : signature;
}

}  // namespace

nb::object function_signature(nb::handle function) {
  return signature_support("function_signature")(function);
}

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
      nb::object signature = nb::type_check(value) ? native_signature(value) : nb::object();
      if (!signature.is_valid()) signature = inspect.attr("signature")(value);
      signatures.emplace(value.ptr(), signature);
    } catch (const nb::python_error&) {
    }
  }

  error_constructor_class(module);
  if (!g_new_name) {
    g_new_name = memory::owned(PyUnicode_InternFromString("__new__")).release().ptr();
  }
  for (nb::handle value : values) {
    if (!PyType_Check(value.ptr())) continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
    std::string name = cast_text(nb::str(nb::getattr(value, "__name__")));
    if (name.starts_with('_')) continue;
    if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) continue;
    nb::object own = nb::getattr(value, "__dict__");
    if (own.attr("__contains__")("_kestrix_constructor").equal(nb::bool_(true))) continue;
    if (!type->tp_new) continue;

    nb::object guard =
        nb::cast(ErrorConstructor{name, nb::borrow(value), type->tp_new}, nb::rv_policy::move);
    nb::object construct = support("_constructor")(guard, nb::getattr(value, "__new__"));
    nb::setattr(value, "__new__", staticmethod(construct));
    nb::setattr(value, "_kestrix_constructor", nb::bool_(true));
    if (auto found = signatures.find(value.ptr()); found != signatures.end()) {
      nb::setattr(value, "__signature__", support("_constructor_signature")(value, found->second));
    }
    // The binding layer's fast construction path calls the native __init__ directly; without it
    // construction goes through __new__ and the guarded __init__ in the class namespace.
    if (nb::type_check(value)) type->tp_vectorcall = nullptr;
    // Last: setting __new__ gave the class the interpreter's slot.
    type->tp_new = guarded_new;
  }
}

}  // namespace kestrix::bindings::common::errors
