// Thread binding and read/write borrows of the module's mutable classes, with the binding
// layer's own texts. A bound class holds a `Binding`; each call checks the thread first, then
// takes a borrow for the length of the call.
//
//   void set_x(Context& self, ...) {
//     binding::check_thread(self.binding, "kestrix::pricing::context::PricingContext");
//     binding::Write borrow(self.binding);
//     ...
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/errors.hpp"

namespace kestrix::bindings::common::binding {

namespace nb = nanobind;

struct Binding {
  unsigned long thread = 0;  // the creating thread
  // 0 free, > 0 the number of read borrows, -1 borrowed for writing.
  mutable std::int64_t borrows = 0;

  Binding();
  // A copy is a new object: bound to the copying thread, with no borrows.
  Binding(const Binding&) : Binding() {}
  Binding& operator=(const Binding&) noexcept { return *this; }
};

// The exception for a thread-bound object used from another thread: it derives from
// BaseException, so error guards that catch Exception pass it on.
nb::handle panic_exception();

// Raises "{full_name} is unsendable, but sent to another thread" when called off the creating
// thread.
void check_thread(const Binding& binding, const char* full_name);

// A read borrow; RuntimeError "Already mutably borrowed" during a write.
class Read {
 public:
  explicit Read(const Binding& binding);
  ~Read();
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
  // Gives the borrow up early (before calling back into Python).
  void release() noexcept;

 private:
  const Binding* binding_;
};

// A write borrow; RuntimeError "Already borrowed" while any borrow is held.
class Write {
 public:
  explicit Write(const Binding& binding);
  ~Write();
  Write(const Write&) = delete;
  Write& operator=(const Write&) = delete;

 private:
  const Binding* binding_;
};

// Raises Python's RuntimeError with `message` (the binding layer's own failures).
[[noreturn]] void raise_runtime_error(const char* message);
[[noreturn]] void raise_type_error(const char* message);
[[noreturn]] void raise_value_error(const char* message);
// The two with `cause`, the caller's exception that made the argument unreadable, as its cause.
[[noreturn]] void raise_type_error(const char* message, nb::handle cause);
[[noreturn]] void raise_value_error(const char* message, nb::handle cause);

// A sequence argument of any kind but text: the items in order, or the layer's "Can't extract
// `str` to `Vec`" type error for text and its "expected a sequence" for what is no sequence or one
// that Python cannot count. What the caller's own __len__ raised fails the call as raised.
std::vector<nb::object> sequence_items(nb::handle object, const char* argument);

// Whether `object` is a NumPy boolean scalar: of a static type (as NumPy's are, and no class made
// in Python is) named numpy.bool (numpy.bool_ before NumPy 2), found without importing NumPy. The
// one test of both a flag argument and a flag of a record.
bool is_numpy_bool(nb::handle object);

// The exact-`bool` argument (a NumPy boolean scalar is also accepted), else a type error naming
// `argument`.
bool extract_bool(nb::handle object, const char* argument);

// A float argument: anything with a float conversion, else a type error naming `argument`.
double extract_float(nb::handle object, const char* argument);

// A non-negative int argument of at most `max` (an int subclass too; no __index__), else a type
// error naming `argument` for what is no int, and a value error for one out of that range: the
// caller's value refused, never an OverflowError of the module's.
std::uint64_t extract_unsigned(nb::handle object, const char* argument, std::uint64_t max);

// The number `object` reads as (a float, or what its __float__ or __index__ gives), or nullopt.
// What that hook raised is handed to `cause`; an object with no hook has no cause.
std::optional<double> number(nb::handle object, nb::object& cause);

// The length of a sequence, or -1. What its __len__ raised is handed to `cause`; a sequence with
// no __len__ has no cause.
Py_ssize_t sequence_length(nb::handle object, nb::object& cause);

// The keyword arguments of a call, for a bound function: the dict itself when each name is
// interned already, else a copy with the names interned. The binding layer matches keywords by
// identity, and keeps the interned copy of each name it meets in a list that it grows without
// surviving a failed allocation; interned here, the names need no copies, and running out of memory
// while they are made is MemoryError.
nb::object interned_keywords(nb::handle keywords);

// The layer's type error for an argument of the wrong class: "argument 'ARGUMENT': 'TYPE' object
// cannot be converted to 'EXPECTED'".
[[noreturn]] void wrong_class(nb::handle value, const char* argument, const char* expected);

// A Python type object as the `trade_type` argument, else the wrong-class type error.
void require_class(nb::handle trade_type);

// A whole-number parameter of a bound function (`Integer<std::int32_t> year`, then `year.value`):
// read as the layer reads a T parameter, an int or any object with __index__, with the same
// signature and errors, except that what __index__ raises to stop the call
// (errors::passes_through) ends it as raised instead of reading as an argument of the wrong type,
// and any other exception it raises becomes the cause of that error (errors::keep_argument_cause).
template <class T>
struct Integer {
  T value;
};

// The bound object of class Py, else the wrong-class type error.
template <class Py>
const Py& expect(nb::handle value, const char* argument, const char* expected) {
  if (!nb::isinstance<Py>(value) || !nb::inst_ready(value)) wrong_class(value, argument, expected);
  return nb::cast<const Py&>(value);
}

}  // namespace kestrix::bindings::common::binding

namespace nanobind::detail {

template <class T>
struct type_caster<kestrix::bindings::common::binding::Integer<T>> {
  NB_TYPE_CASTER(kestrix::bindings::common::binding::Integer<T>, const_name("int"))

  template <class Flags>
  bool from_python(handle src, Flags flags, cleanup_list* cleanup) {
    make_caster<T> number;
    object index;
    handle read = src;
    // The layer's own reading would clear whatever __index__ raised: it is called here instead,
    // and the layer reads the int it gave.
    if (!PyLong_Check(src.ptr()) && (flags & static_cast<Flags>(cast_flags::convert)) &&
        PyIndex_Check(src.ptr())) {
      index = steal(PyNumber_Index(src.ptr()));
      if (!index.is_valid()) {
        namespace errors = kestrix::bindings::common::errors;
        errors::keep_argument_cause(errors::hook_exception());
        return false;
      }
      read = index;
    }
    if (!number.from_python(read, flags, cleanup)) return false;
    value.value = number.value;
    return true;
  }
};

}  // namespace nanobind::detail

namespace kestrix::bindings::common::binding {

// Garbage-collector support for a bound class T that holds Python references: the instance
// dict and the references that `gc_visit(const T&, visitproc, void*)` names are visited, and
// `gc_clear(T&)` drops them when a cycle is broken.
template <class T>
int gc_traverse(PyObject* self, visitproc visit, void* arg) {
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  return gc_visit(*nb::inst_ptr<T>(self), visit, arg);
}

template <class T>
int gc_clear_instance(PyObject* self) {
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
  if (nb::inst_ready(self)) gc_clear(*nb::inst_ptr<T>(self));
  return 0;
}

template <class T>
PyType_Slot* gc_slots() {
  static PyType_Slot slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&gc_traverse<T>)},
                                {Py_tp_clear, reinterpret_cast<void*>(&gc_clear_instance<T>)},
                                {0, nullptr}};
  return slots;
}

}  // namespace kestrix::bindings::common::binding
