// Dicts and constructor-like texts of records.
#include "common/representation.hpp"

#include <nlohmann/json.hpp>

#include <nanobind/stl/string.h>

namespace kestrix::bindings::common::representation {

namespace record = utils::record;

nb::object json_to_dict(const record::Value& written) {
  // Through the JSON value, whose objects keep their keys in byte order.
  record::Value sorted = record::from_json(record::to_sorted_json(written));
  if (sorted.kind == record::Kind::String) {
    record::Value wrapped = record::Value::object();
    wrapped.add(sorted.text, record::Value::null());
    sorted = std::move(wrapped);
  }
  return conversion::to_python(sorted);
}

std::string class_repr(nb::handle object) {
  nb::object content = object.attr("to_dict")();
  if (!PyDict_Check(content.ptr())) {
    PyErr_SetString(PyExc_TypeError, "to_dict() must return a dict");
    throw nb::python_error();
  }
  std::string type = nb::cast<std::string>(nb::getattr(object.type(), "__name__"));
  nb::dict entries = nb::borrow<nb::dict>(content);
  if (entries.size() == 1) {
    for (auto [key, value] : entries) {
      if (PyUnicode_Check(key.ptr()) && nb::cast<std::string>(key) == type &&
          PyDict_Check(value.ptr())) {
        entries = nb::borrow<nb::dict>(value);
      }
    }
  }
  std::string out = type + "(";
  bool first = true;
  for (auto [k, v] : entries) {
    // Owned while str() and repr() run: they may change the dict.
    nb::object key = nb::borrow(k), value = nb::borrow(v);
    if (!first) out += ", ";
    first = false;
    out += nb::cast<std::string>(nb::str(key));
    out += '=';
    out += nb::cast<std::string>(nb::repr(value));
  }
  out += ')';
  return out;
}

}  // namespace kestrix::bindings::common::representation
