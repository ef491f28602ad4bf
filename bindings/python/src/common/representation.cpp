// Dicts and constructor-like texts of records.
#include "common/representation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nanobind/stl/string.h>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/memory.hpp"

namespace kestrix::bindings::common::representation {

namespace record = utils::record;

namespace {

// The dict a JSON round trip of the record would give back, built straight from the tree:
// object keys in byte order with the last of repeated keys winning, non-finite numbers and
// anything JSON cannot hold as None.
nb::object json_python(const record::Value& v) {
  switch (v.kind) {
    case record::Kind::Bool: return nb::bool_(v.boolean);
    case record::Kind::Int: return nb::int_(v.integer);
    case record::Kind::UInt: return memory::owned(PyLong_FromUnsignedLongLong(v.unsigned_integer));
    case record::Kind::Float:
      if (!std::isfinite(v.number)) return nb::none();
      return nb::float_(v.number);
    case record::Kind::String: return errors::py_text(v.text);
    case record::Kind::Array: {
      interrupt::tick(v.items.size());
      nb::list out = memory::new_list(v.items.size());
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                        json_python(v.items[i]).release().ptr());
      }
      return out;
    }
    case record::Kind::Object: {
      interrupt::tick(v.members.size());
      std::vector<const record::Member*> order;
      order.reserve(v.members.size());
      for (const record::Member& m : v.members) order.push_back(&m);
      // Stable: a repeated key is written again later in its run and keeps the last value.
      std::stable_sort(
          order.begin(), order.end(),
          [](const record::Member* a, const record::Member* b) { return a->key < b->key; });
      nb::dict out = memory::new_dict();
      for (const record::Member* m : order) {
        nb::object key = errors::py_text(m->key);
        nb::object item = json_python(m->value);
        if (PyDict_SetItem(out.ptr(), key.ptr(), item.ptr()) != 0) throw nb::python_error();
      }
      return out;
    }
    default: return nb::none();
  }
}

}  // namespace

nb::object json_to_dict(const record::Value& written) {
  if (written.kind == record::Kind::String) {
    nb::dict wrapped = memory::new_dict();
    wrapped[errors::py_text(written.text)] = nb::none();
    return wrapped;
  }
  return json_python(written);
}

namespace {

void append(nb::list& parts, nb::handle text) {
  if (PyList_Append(parts.ptr(), text.ptr()) != 0) throw nb::python_error();
}

// The texts of Python's repr of `value`, appended to `parts`. Dicts, lists and tuples (exactly
// those types) are spelled out here, every other object by its own repr: the text is Python's,
// but a record nested as deep as the readers take (a payoff expression at its bound) is shown
// without meeting Python's recursion limit. A container met again inside itself is shown as
// Python shows it, "[...]".
void append_repr(nb::handle value, nb::list& parts) {
  PyObject* o = value.ptr();
  const bool dict = PyDict_CheckExact(o), list = PyList_CheckExact(o);
  if (!dict && !list && !PyTuple_CheckExact(o)) return append(parts, nb::repr(value));
  conversion::DepthGuard depth;
  const char* brackets = dict ? "{}" : list ? "[]" : "()";
  if (const int entered = Py_ReprEnter(o); entered != 0) {
    if (entered < 0) throw nb::python_error();
    return append(parts, errors::py_text(dict ? "{...}" : list ? "[...]" : "(...)"));
  }
  struct Leave {
    PyObject* o;
    ~Leave() { Py_ReprLeave(o); }
  } leave{o};
  append(parts, errors::py_text({brackets, 1}));
  if (dict) {
    Py_ssize_t position = 0;
    PyObject *k = nullptr, *v = nullptr;
    for (bool first = true; PyDict_Next(o, &position, &k, &v); first = false) {
      // Owned while repr runs: it may change the dict.
      nb::object key = nb::borrow(k), item = nb::borrow(v);
      if (!first) append(parts, errors::py_text(", "));
      append_repr(key, parts);
      append(parts, errors::py_text(": "));
      append_repr(item, parts);
    }
  } else {
    // Items by position, each owned while repr runs: a list may change meanwhile.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
      nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(o, i));
      if (i > 0) append(parts, errors::py_text(", "));
      append_repr(item, parts);
    }
    if (!list && PyTuple_GET_SIZE(o) == 1) append(parts, errors::py_text(","));
  }
  append(parts, errors::py_text({brackets + 1, 1}));
}

}  // namespace

nb::object record_form(nb::handle object) {
  return errors::required_attribute(object, "to_dict")();
}

nb::list record_keys(nb::handle object) {
  return memory::owned<nb::list>(PySequence_List(record_form(object).ptr()));
}

nb::object record_item(nb::handle object, nb::handle key) { return record_form(object)[key]; }

nb::object class_repr(nb::handle object) {
  nb::object content = record_form(object);
  if (!PyDict_Check(content.ptr())) {
    PyErr_SetString(PyExc_TypeError, "to_dict() must return a dict");
    throw nb::python_error();
  }
  // Built from Python texts throughout: a key or a value may hold text without a UTF-8 form.
  nb::object type = nb::getattr(object.type(), "__name__");
  nb::dict entries = nb::borrow<nb::dict>(content);
  if (entries.size() == 1) {
    for (auto [key, value] : entries) {
      if (PyUnicode_Check(key.ptr()) && key.equal(type) && PyDict_Check(value.ptr()))
        entries = nb::borrow<nb::dict>(value);
    }
  }
  nb::list parts = memory::new_list();
  append(parts, nb::str(type));
  append(parts, errors::py_text("("));
  bool first = true;
  for (auto [k, v] : entries) {
    // Owned while str() and repr() run: they may change the dict.
    nb::object key = nb::borrow(k), value = nb::borrow(v);
    if (!first) append(parts, errors::py_text(", "));
    first = false;
    append(parts, nb::str(key));
    append(parts, errors::py_text("="));
    append_repr(value, parts);
  }
  append(parts, errors::py_text(")"));
  return errors::py_text("").attr("join")(parts);
}

}  // namespace kestrix::bindings::common::representation
