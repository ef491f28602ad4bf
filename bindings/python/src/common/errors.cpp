// The native error bridge, the constructors of common errors and the installation of the error
// support into the module.
#include "common/errors.hpp"

#include <new>
#include <utility>
#include <vector>

#include "common/binding.hpp"
#include "common/interrupt.hpp"
#include "common/memory.hpp"
#include "lib/module.hpp"
#include "utils/threadlocal.hpp"

namespace kestrix::bindings::common::errors {

namespace {

// Created once per process and kept for its whole life.
PyObject* g_base_class = nullptr;

// Python's MemoryError, for an exception that could not be made whole.
nb::object out_of_memory() noexcept {
  if (PyErr_Occurred()) PyErr_Clear();
  PyObject* exc = PyObject_CallNoArgs(PyExc_MemoryError);  // served from a preallocated pool
  if (!exc) PyErr_Clear();
  return nb::steal(exc);
}

nb::object none_or(std::optional<std::string_view> text) {
  return text ? py_text(*text) : nb::none();
}

// The plain base-class exception, for the rare case where the support functions are unusable.
nb::object plain_error(const std::string& message) {
  nb::object text = py_text(message);
  PyObject* exc = PyObject_CallOneArg(base_class().ptr(), text.ptr());
  if (!exc) {
    PyErr_Clear();
    exc = PyObject_CallOneArg(PyExc_Exception, text.ptr());
    if (!exc) PyErr_Clear();
  }
  return nb::steal(exc);
}

void set_cause(nb::handle error, nb::object cause) {
  if (!cause.is_valid()) return;
  PyException_SetCause(error.ptr(), cause.release().ptr());
}

bool text_equals(nb::handle object, std::string_view expected) {
  if (!PyUnicode_Check(object.ptr())) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(data, static_cast<std::size_t>(size)) == expected;
}

}  // namespace

nb::object py_text(std::string_view text) {
  // Invalid UTF-8 (a message quoting raw input bytes) is replaced, never a failure.
  return memory::owned(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

nb::handle base_class() {
  if (!g_base_class) {
    g_base_class = PyErr_NewExceptionWithDoc(
        "kestrix.KestrixError", "Raised when a kestrix operation fails.", PyExc_Exception, nullptr);
    if (!g_base_class) throw nb::python_error();
  }
  return g_base_class;
}

namespace {

// Makes `error` the current exception; MemoryError when no exception object could be made.
void set_error(nb::handle error) noexcept {
  if (error.is_valid()) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  } else {
    PyErr_NoMemory();
  }
}

}  // namespace

void raise(nb::handle error) {
  set_error(error);
  throw nb::python_error();
}

void install_translator() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  nb::register_exception_translator([](const std::exception_ptr& failure, void*) {
    try {
      std::rethrow_exception(failure);
    } catch (const utils::InternalError& e) {
      set_unexpected(e);
    } catch (const std::bad_cast& e) {
      // A conversion inside the binding that its input did not allow for.
      set_unexpected(e);
    }
  });
}

void set_unexpected(const std::exception& failure) noexcept {
  nb::object error;
  try {
    error = native(utils::KXError::unexpected(failure.what()));
  } catch (const std::bad_alloc&) {
    // No room for the text of the failure: memory ran out, and MemoryError says so.
  }
  set_error(error);
}

nb::object support(const char* name) { return nb::getattr(base_class(), name); }

bool passes_through(nb::handle error) noexcept {
  return PyErr_GivenExceptionMatches(error.ptr(), PyExc_BaseException) &&
         !PyErr_GivenExceptionMatches(error.ptr(), PyExc_Exception);
}

bool is_memory_error(nb::handle error) noexcept {
  return error.is_valid() && PyErr_GivenExceptionMatches(error.ptr(), PyExc_MemoryError);
}

bool is_system_error(nb::handle error) noexcept {
  return error.is_valid() && PyErr_GivenExceptionMatches(error.ptr(), PyExc_SystemError);
}

bool passed_on(nb::handle error) noexcept {
  return passes_through(error) || is_memory_error(error) || is_system_error(error);
}

void clear_exception() {
  // Cleared without being made into an exception object: a conversion tried and refused on every
  // operand of a tree pays no more than it must.
  PyObject* type = PyErr_Occurred();
  if (type == nullptr) return;
  if (passed_on(type)) throw nb::python_error();
  PyErr_Clear();
}

nb::object take_exception() {
  PyObject* type = PyErr_Occurred();
  if (type == nullptr) return {};
  if (passed_on(type)) throw nb::python_error();
#if PY_VERSION_HEX >= 0x030C0000
  return nb::steal(PyErr_GetRaisedException());
#else
  PyObject *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // As `raise ... from` sees it: the exception with where it was raised.
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return nb::steal(value);
#endif
}

HookFailure hook_failure(bool hooked) noexcept {
  if (!hooked) return HookFailure::NoHook;
  // Each Python frame that an exception leaves adds an entry to its traceback. The error is only
  // looked at: fetched and restored as it was, not normalised.
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* raised = PyErr_GetRaisedException();
  PyObject* traceback = raised ? PyException_GetTraceback(raised) : nullptr;
  const bool in_python = traceback != nullptr;
  Py_XDECREF(traceback);
  PyErr_SetRaisedException(raised);
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const bool in_python = traceback != nullptr;
  PyErr_Restore(type, value, traceback);
#endif
  return in_python ? HookFailure::Callers : HookFailure::Python;
}

nb::object hook_exception(bool hooked) {
  if (hook_failure(hooked) == HookFailure::Callers) return take_exception();
  clear_exception();
  return {};
}

void clear_python_refusal(bool hooked) {
  if (hook_failure(hooked) == HookFailure::Callers) throw nb::python_error();
  clear_exception();
}

int lookup_attribute(nb::handle object, nb::handle name, nb::object& value) {
  PyObject* found = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  const int status = PyObject_GetOptionalAttr(object.ptr(), name.ptr(), &found);
#else
  const int status = _PyObject_LookupAttr(object.ptr(), name.ptr(), &found);
#endif
  value = nb::steal(found);
  return status;
}

nb::object required_attribute(nb::handle object, const char* name) {
  if (PyObject* found = PyObject_GetAttrString(object.ptr(), name)) return nb::steal(found);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
    clear_python_refusal();
    // In Python's words for an object without it.
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%.200s'",
                 Py_TYPE(object.ptr())->tp_name, name);
  }
  throw nb::python_error();
}

nb::object iterator_of(nb::handle object) {
  if (PyObject* iterator = PyObject_GetIter(object.ptr())) return nb::steal(iterator);
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
    clear_python_refusal();
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not iterable", Py_TYPE(object.ptr())->tp_name);
  }
  throw nb::python_error();
}

nb::object caused_by(nb::object error, nb::handle cause) noexcept {
  if (!cause.is_valid() || !error.is_valid() || !PyExceptionInstance_Check(error.ptr()))
    return error;
  // The module's errors chain a few labels; the bound only guards against a cycle.
  nb::object last = error;
  for (int depth = 0; depth < 64 && !last.is(cause); ++depth) {
    nb::object next = nb::steal(PyException_GetCause(last.ptr()));
    if (!next.is_valid()) {
      PyException_SetCause(last.ptr(), cause.inc_ref().ptr());
      break;
    }
    last = std::move(next);
  }
  return error;
}

namespace {

// Kept on its thread only from the refusal of an argument to the boundary of the same call.
KX_THREAD_LOCAL constinit PyObject* g_argument_cause = nullptr;

}  // namespace

void keep_argument_cause(nb::object cause) noexcept {
  Py_XSETREF(g_argument_cause, cause.release().ptr());
}

void chain_argument_cause(nb::handle error) noexcept {
  nb::object cause = nb::steal(std::exchange(g_argument_cause, nullptr));
  if (!cause.is_valid() || !PyExceptionInstance_Check(error.ptr()) ||
      !PyErr_GivenExceptionMatches(error.ptr(), PyExc_TypeError))
    return;
  if (nb::object given = nb::steal(PyException_GetCause(error.ptr())); given.is_valid()) return;
  PyException_SetCause(error.ptr(), cause.release().ptr());
}

namespace {

nb::object native_unguarded(const utils::KXError& error);

// What the caller gets when making an error failed with `raised`, in place of a plainer error:
// MemoryError for memory running out, the SystemError by which the interpreter reports one that it
// lost, as it came; an unset object for any other failure.
nb::object failed_making(nb::handle raised) noexcept {
  if (is_memory_error(raised)) return out_of_memory();
  if (is_system_error(raised)) return nb::borrow(raised);
  return {};
}

}  // namespace

nb::object native(const utils::KXError& error) noexcept {
  nb::gil_scoped_acquire gil;
  // A stopped run is no failure of the call: the caller sees the interruption itself. A signal
  // that came after the run's last poll counts too, and is taken here, before the error's own
  // Python code could run its handler.
  if (utils::is_interrupted(error) || interrupt::stopped_now()) return interrupt::pending();
  // Nor is memory running out in a run that returns its failure to keep its state whole.
  if (utils::is_out_of_memory(error)) return out_of_memory();
  try {
    return native_unguarded(error);
  } catch (const std::exception&) {  // std::bad_alloc while building the message
    return out_of_memory();
  }
}

namespace {

nb::object native_unguarded(const utils::KXError& error) {
  const auto [code, kind_name] = error.kind();
  const std::string message = error.to_string();
  nb::object exc;
  try {
    nb::dict keywords = memory::new_dict();
    keywords["code"] = py_text(code);
    keywords["operation"] = nb::none();
    keywords["path"] = nb::none();
    keywords["expected"] = nb::none();
    keywords["actual"] = nb::none();
    exc = support("_make_error")(py_text(message), **keywords);
  } catch (const nb::python_error& raised) {
    // Only a signal handler raises what is no Exception (KeyboardInterrupt): the caller gets
    // that, as the interruption it is, in place of this error.
    if (passes_through(raised.value())) return nb::borrow(raised.value());
    if (nb::object instead = failed_making(raised.value()); instead.is_valid()) return instead;
    exc = plain_error(message);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception&) {
    exc = plain_error(message);
  }
  if (!exc.is_valid()) return out_of_memory();
  try {
    nb::setattr(exc, "native_type", py_text(kind_name));
    std::vector<std::string_view> contexts = error.contexts();
    nb::list items = memory::new_list();
    for (std::string_view c : contexts) items.append(py_text(c));
    nb::setattr(exc, "contexts", nb::tuple(items));
    const utils::KXError& inner = error.innermost();
    if (inner.variant() == utils::ErrorKind::InvalidTypeErr) {
      nb::setattr(exc, "expected", py_text(inner.text()));
      nb::setattr(exc, "actual", py_text(inner.got()));
    }
    switch (error.variant()) {
      case utils::ErrorKind::IoErr:
        set_cause(exc, memory::owned(
                           PyObject_CallOneArg(PyExc_OSError, py_text(error.text()).ptr())));
        break;
      case utils::ErrorKind::DateParsingErr:
        set_cause(exc, memory::owned(
                           PyObject_CallOneArg(PyExc_ValueError, py_text(error.text()).ptr())));
        break;
      case utils::ErrorKind::Context: {
        nb::object cause = native(*error.source());
        if (!cause.is_valid()) return out_of_memory();
        if (nb::object instead = failed_making(cause); instead.is_valid()) return instead;
        set_cause(exc, std::move(cause));
        break;
      }
      default: break;
    }
    if (PyErr_Occurred()) PyErr_Clear();
  } catch (const nb::python_error& raised) {
    // The error whole or what failed_making gives: never one that lacks part of what it says.
    if (nb::object instead = failed_making(raised.value()); instead.is_valid()) return instead;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception&) {
  }
  return exc;
}

}  // namespace

nb::object state_error(std::string_view message) {
  return native(utils::KXError::evaluation(std::string(message)));
}

nb::object invalid_value(std::string_view message) {
  return native(utils::KXError::invalid_value(std::string(message)));
}

nb::object not_found(std::string message) {
  return native(utils::KXError::not_found(std::move(message)));
}

nb::object invalid_type(nb::handle object, std::string_view expected,
                        std::optional<std::string_view> path) {
  std::string actual;
  PyObject* name =
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())), "__name__");
  if (name && PyUnicode_Check(name)) {
    const char* text = PyUnicode_AsUTF8(name);
    if (text) actual = text;
  }
  Py_XDECREF(name);
  // A metaclass's __name__ is the caller's code.
  clear_exception();
  nb::object error = native(utils::KXError::invalid_type(std::string(expected), std::move(actual)));
  return context(std::move(error), std::nullopt, path);
}

nb::object context(nb::object error, std::optional<std::string_view> operation,
                   std::optional<std::string_view> path) noexcept {
  // An interruption or an exit is no failure of the operation, and memory running out is no
  // fault of its input: neither is ever labelled (a label would need memory too).
  if (passed_on(error)) return error;
  try {
    if (PyObject_IsInstance(error.ptr(), base_class().ptr()) == 1) {
      bool same_operation =
          !operation || text_equals(nb::getattr(error, "operation", nb::none()), *operation);
      bool same_path = !path || text_equals(nb::getattr(error, "path", nb::none()), *path);
      if (same_operation && same_path) return error;
    }
    clear_exception();
    nb::object labelled = support("_with_context")(error, none_or(operation), none_or(path));
    set_cause(labelled, error);
    return labelled;
  } catch (const nb::python_error& raised) {
    // A signal handler that raised while the label was made, or memory that ran out: the caller
    // gets that instead.
    if (passed_on(raised.value()))
      return nb::borrow(raised.value());
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception&) {
  }
  if (PyErr_Occurred()) PyErr_Clear();
  return error;
}

void initialize(nb::module_ module) {
  nb::handle base = base_class();
  export_name(module, "KestrixError", base);
  nb::dict namespace_ = nb::borrow<nb::dict>(module.attr("__dict__"));

  static const char* const kSubclasses[] = {"UnresolvedProductErr", "KestrixTypeError",
                                            "KestrixValueError",    "KestrixStateError",
                                            "KestrixIOError",       "KestrixNotImplementedError"};
  if (nb::hasattr(base, "_support_namespace")) {
    // A later execution in the same process: reuse the classes and functions of the first one.
    nb::object first = nb::getattr(base, "_support_namespace");
    for (const char* name : kSubclasses) export_name(module, name, first[name]);
    install_constructors(module);
    first["_install_error_boundaries"](namespace_);
    return;
  }

  namespace_["_interned_keywords"] = nb::cpp_function(
      [](nb::handle keywords) { return binding::interned_keywords(keywords); },
      nb::arg("keywords"));
  namespace_["_chain_argument_cause"] =
      nb::cpp_function([](nb::handle error) { chain_argument_cause(error); }, nb::arg("error"));
  run_source(kErrorSupportSource, "<string>", namespace_);

  nb::object entries = module.attr("_initialize")(base);
  if (!PyDict_Check(entries.ptr())) {
    PyErr_SetString(PyExc_TypeError, "the error support must return a dict");
    throw nb::python_error();
  }
  for (auto [name, value] : nb::borrow<nb::dict>(entries)) namespace_[name] = value;

  nb::object staticmethod = nb::module_::import_("builtins").attr("staticmethod");
  for (const char* name :
       {"_make_error", "_with_context", "_pass_on", "_constructor_signature", "_constructor"}) {
    nb::setattr(base, name, staticmethod(module.attr(name)));
  }
  nb::setattr(base, "_support_namespace", namespace_);

  install_constructors(module);
  module.attr("_install_error_boundaries")(namespace_);
}

}  // namespace kestrix::bindings::common::errors
