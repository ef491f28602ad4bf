// How Python classes show their content: a record as a plain dict, and a constructor-like text.
#pragma once

#include <string>

#include <nanobind/nanobind.h>

#include "common/conversion.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings::common::representation {

namespace nb = nanobind;

// The dict of a record's JSON value: object keys in ascending order; a bare variant name becomes
// a one-key dict holding None.
nb::object json_to_dict(const utils::record::Value& written);

template <class T>
nb::object to_dict(const T& record) {
  return json_to_dict(utils::record::write(record));
}

// The mapping protocol of a record-backed class reads `object.to_dict()`. Its self is taken as
// given (a subclass's to_dict is its own): one without to_dict fails as Python's AttributeError
// says, and so does one that Python refuses to look it up on (errors::required_attribute).
nb::object record_form(nb::handle object);
// keys(): the keys of the record form, as a list.
nb::list record_keys(nb::handle object);
// __getitem__: the item `key` of the record form.
nb::object record_item(nb::handle object, nb::handle key);

// "Type(key=value, ...)" from the object's to_dict(); a dict holding only {Type: {...}} shows the
// inner dict.
nb::object class_repr(nb::handle object);

}  // namespace kestrix::bindings::common::representation
