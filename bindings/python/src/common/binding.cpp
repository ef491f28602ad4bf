// The binding layer's thread and borrow checks.
#include "common/binding.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/memory.hpp"

namespace kestrix::bindings::common::binding {

// Records the constructing thread, against which check_thread compares the calling thread.
Binding::Binding() : thread(PyThread_get_thread_ident()) {}

// The class derives from BaseException, so a Python `except Exception` does not catch it. If
// creation fails, cls stays null, so a later call tries again.
nb::handle panic_exception() {
  // Created once per process and kept for its whole life.
  static PyObject* cls = nullptr;
  if (!cls) {
    cls = PyErr_NewExceptionWithDoc("kestrix.PanicException",
                                    "A thread-bound object was used from another thread.",
                                    PyExc_BaseException, nullptr);
    if (!cls) throw nb::python_error();
  }
  return cls;
}

// Sets the panic exception as the pending Python error, and the thrown python_error carries that
// error back to the caller.
void check_thread(const Binding& binding, const char* full_name) {
  if (binding.thread == PyThread_get_thread_ident()) return;
  const std::string text = fmt::format("{} is unsendable, but sent to another thread", full_name);
  PyErr_SetString(panic_exception().ptr(), text.c_str());
  throw nb::python_error();
}

void raise_runtime_error(const char* message) {
  PyErr_SetString(PyExc_RuntimeError, message);
  throw nb::python_error();
}

void raise_type_error(const char* message) {
  PyErr_SetString(PyExc_TypeError, message);
  throw nb::python_error();
}

void raise_value_error(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  throw nb::python_error();
}

namespace {

// Instantiates cls with the message as a Python string, attaches cause through errors::caused_by,
// and raises the result.
[[noreturn]] void raise_caused(PyObject* cls, const char* message, nb::handle cause) {
  nb::object error = nb::steal(PyObject_CallOneArg(cls, errors::py_text(message).ptr()));
  errors::raise(errors::caused_by(std::move(error), cause));
}

}  // namespace

void raise_type_error(const char* message, nb::handle cause) {
  // Without a valid cause, the one-argument overload is used. It throws, so control never reaches
  // raise_caused.
  if (!cause.is_valid()) raise_type_error(message);
  raise_caused(PyExc_TypeError, message, cause);
}

void raise_value_error(const char* message, nb::handle cause) {
  if (!cause.is_valid()) raise_value_error(message);
  raise_caused(PyExc_ValueError, message, cause);
}

// borrows counts active readers when positive and marks a single writer with -1. A read is refused
// only while a writer holds the binding.
Read::Read(const Binding& binding) : binding_(&binding) {
  if (binding.borrows < 0) raise_runtime_error("Already mutably borrowed");
  ++binding.borrows;
}

Read::~Read() { release(); }

// Nulling the pointer makes release idempotent, so the destructor after an explicit release does
// not decrement a second time.
void Read::release() noexcept {
  if (binding_) --binding_->borrows;
  binding_ = nullptr;
}

// A write needs no other borrow of either kind and then excludes all others. The destructor sets
// the count straight back to 0.
Write::Write(const Binding& binding) : binding_(&binding) {
  if (binding.borrows != 0) raise_runtime_error("Already borrowed");
  binding.borrows = -1;
}

Write::~Write() { binding_->borrows = 0; }

namespace {

[[noreturn]] void not_a_sequence(const char* argument) {
  const std::string text = fmt::format("argument '{}': expected a sequence", argument);
  raise_type_error(text.c_str());
}

// Whether the class of `object` defines __len__ as a sequence.
bool has_length(nb::handle object) {
  const PySequenceMethods* methods = Py_TYPE(object.ptr())->tp_as_sequence;
  return methods && methods->sq_length;
}

}  // namespace

std::vector<nb::object> sequence_items(nb::handle object, const char* argument) {
  // A str passes PySequence_Check, so it is refused by name first rather than split into
  // characters.
  if (PyUnicode_Check(object.ptr())) {
    const std::string text = fmt::format("argument '{}': Can't extract `str` to `Vec`", argument);
    raise_type_error(text.c_str());
  }
  if (!PySequence_Check(object.ptr())) {
    PyErr_Clear();
    not_a_sequence(argument);
  }
  const Py_ssize_t n = PySequence_Size(object.ptr());
  // A negative size means an error. The caller's own __len__ error is rethrown as it stands, and
  // any other failure is cleared and reported as "expected a sequence".
  if (n < 0) {
    // What the caller's own __len__ raised fails the call, and an object without one is refused
    // as Python refuses it; a value that Python itself cannot count (a range too long, a NumPy
    // scalar array) is no readable sequence.
    if (errors::hook_failure(has_length(object)) != errors::HookFailure::Python)
      throw nb::python_error();
    errors::clear_exception();
    not_a_sequence(argument);
  }
  std::vector<nb::object> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference, which steal hands to the vector without adding
    // another.
    PyObject* item = PySequence_GetItem(object.ptr(), i);
    if (!item) {
      // As for the count: what the caller's own __getitem__ raised fails the call, and a sequence
      // that Python cannot read whole (a __len__ beyond its items) is no readable sequence.
      errors::clear_python_refusal();
      not_a_sequence(argument);
    }
    items.push_back(nb::steal(item));
  }
  return items;
}

bool is_numpy_bool(nb::handle object) {
  const PyTypeObject* type = Py_TYPE(object.ptr());
  // NumPy's types are static; a class made in Python is a heap type, whatever name it takes.
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) return false;
  const std::string_view name = type->tp_name;
  return name == "numpy.bool" || name == "numpy.bool_";
}

bool extract_bool(nb::handle object, const char* argument) {
  // True and False are singletons, so an identity test against Py_True is enough.
  if (PyBool_Check(object.ptr())) return object.ptr() == Py_True;
  if (is_numpy_bool(object)) {
    const int truth = PyObject_IsTrue(object.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
  }
  const std::string text = fmt::format("argument '{}': '{}' object cannot be converted to 'bool'",
                                       argument, Py_TYPE(object.ptr())->tp_name);
  raise_type_error(text.c_str());
}

double extract_float(nb::handle object, const char* argument) {
  nb::object cause;
  // str and bytes are refused outright, with no cause attached, before any numeric conversion is
  // tried.
  if (!PyUnicode_Check(object.ptr()) && !PyBytes_Check(object.ptr())) {
    if (const std::optional<double> x = number(object, cause)) return *x;
  }
  const std::string text = fmt::format("argument '{}': '{}' object cannot be converted to 'float'",
                                       argument, Py_TYPE(object.ptr())->tp_name);
  // cause holds what number() recorded, so a failing float or index hook of the object becomes the
  // TypeError's cause.
  raise_type_error(text.c_str(), cause);
}

std::uint64_t extract_unsigned(nb::handle object, const char* argument, std::uint64_t max) {
  if (!PyLong_Check(object.ptr())) {
    const std::string text =
        fmt::format("argument '{}': '{}' object cannot be interpreted as an integer", argument,
                    Py_TYPE(object.ptr())->tp_name);
    raise_type_error(text.c_str());
  }
  const unsigned long long read = PyLong_AsUnsignedLongLong(object.ptr());
  // The conversion reports a negative value or one beyond 64 bits as -1 with an error set. The
  // second test rejects values within 64 bits but above max; for example, with max 255, the value
  // 300 raises ValueError.
  if ((read == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || read > max) {
    // Python's OverflowError, of a negative int or one beyond 64 bits, says no more than this.
    errors::clear_exception();
    const std::string text =
        fmt::format("argument '{}': out of range integral type conversion attempted", argument);
    raise_value_error(text.c_str());
  }
  return read;
}

std::optional<double> number(nb::handle object, nb::object& cause) {
  const double x = PyFloat_AsDouble(object.ptr());
  // -1.0 is also a valid result, so it counts as failure only when an error is pending. A float
  // -1.0 is therefore accepted.
  if (!(x == -1.0 && PyErr_Occurred())) return x;
  const PyNumberMethods* hooks = Py_TYPE(object.ptr())->tp_as_number;
  // The type's nb_float and nb_index slots are checked, and whatever errors::hook_exception
  // returns for that becomes the cause.
  cause = errors::hook_exception(hooks && (hooks->nb_float || hooks->nb_index));
  return std::nullopt;
}

Py_ssize_t sequence_length(nb::handle object, nb::object& cause) {
  // On failure the function returns -1, with cause set the same way as in number().
  const Py_ssize_t n = PySequence_Size(object.ptr());
  if (n >= 0) return n;
  cause = errors::hook_exception(has_length(object));
  return -1;
}

void wrong_class(nb::handle value, const char* argument, const char* expected) {
  const std::string text = fmt::format("argument '{}': '{}' object cannot be converted to '{}'",
                                       argument, Py_TYPE(value.ptr())->tp_name, expected);
  raise_type_error(text.c_str());
}

void require_class(nb::handle trade_type) {
  // Any object that is not a type is refused, and the message names the expected type as "PyType".
  if (!PyType_Check(trade_type.ptr())) wrong_class(trade_type, "trade_type", "PyType");
}

nb::object interned_keywords(nb::handle keywords) {
  PyObject* dict = keywords.ptr();
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t position = 0;
  bool interned = true;
  // Stops at the first exact str key that is not interned. Keys of other types and str subclasses
  // never stop the scan.
  while (interned && PyDict_Next(dict, &position, &key, &value))
    interned = !PyUnicode_CheckExact(key) || PyUnicode_CHECK_INTERNED(key);
  // When every key is already acceptable, the same dict is returned with a new reference and no
  // copy is made.
  if (interned) return nb::borrow(keywords);
  nb::dict copy = memory::new_dict();
  // The position must be reset to restart PyDict_Next from the first entry.
  position = 0;
  while (PyDict_Next(dict, &position, &key, &value)) {
    nb::object name = nb::borrow(key);
    if (PyUnicode_CheckExact(key)) {
      // InternInPlace may swap the pointer for an existing interned string, so it must own the
      // reference: it is released out of name and stolen back afterwards.
      PyObject* text = name.release().ptr();
      PyUnicode_InternInPlace(&text);
      name = nb::steal(text);
    }
    if (PyDict_SetItem(copy.ptr(), name.ptr(), value) < 0) throw nb::python_error();
  }
  return copy;
}

}  // namespace kestrix::bindings::common::binding
