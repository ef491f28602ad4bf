// Room for the objects a query is about to hand to Python, and the checked makers of the Python
// objects the binding layer builds (texts are errors::py_text's): running out of memory while
// one is made is MemoryError, never a null object used later.
//
//   nb::dict out = memory::new_dict();
//   nb::object n = memory::owned(PyLong_FromUnsignedLongLong(x));  // or the failure raised
#pragma once

#include <cstddef>
#include <iterator>

#include <nanobind/nanobind.h>

namespace kestrix::bindings::common::memory {

namespace nb = nanobind;

// Takes and gives back the memory that n new objects of the module's classes need, so that
// running out of memory is Python's MemoryError here. The binding library records every object
// it makes in a table that it grows inside a function that may not throw: an allocation failure
// there would stop the process, so a query that makes many objects asks first.
void reserve_objects(std::size_t n);

// The new reference a Python C API call returned, owned; a null one (the call failed, MemoryError
// when memory ran out) throws the pending exception to the binding layer. The binding library's
// own dict() and list() do not check what they make.
template <class T = nb::object>
T owned(PyObject* made) {
  if (!made) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    throw nb::python_error();
  }
  return nb::steal<T>(made);
}

// An empty dict.
inline nb::dict new_dict() { return owned<nb::dict>(PyDict_New()); }

// A list of `size` items, each to be set (PyList_SET_ITEM) before the list is used; empty by
// default.
inline nb::list new_list(std::size_t size = 0) {
  return owned<nb::list>(PyList_New(static_cast<Py_ssize_t>(size)));
}

// The list of `make(item)` for each of `items`, room for the module's objects reserved first.
template <class Items, class Make>
nb::list object_list(const Items& items, Make&& make) {
  reserve_objects(std::size(items));
  nb::list out = new_list();
  for (const auto& item : items) out.append(make(item));
  return out;
}

}  // namespace kestrix::bindings::common::memory
