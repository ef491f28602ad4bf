// The rich comparisons of the binding classes, read off one member of the class (the native
// value, or an enumeration's position). Another object's type gives NotImplemented, so that
// Python tries the reflected method and == falls back to identity; an object of the class that
// was never constructed (made by __new__ alone) is refused with the module's exception.
#pragma once

#include <functional>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kestrix::bindings::common::compare {

namespace nb = nanobind;

// The native object behind an operand of an operator method of class Py; an object of
// another type, or of the class but holding nothing yet, fails as the extractors fail on it.
template <class Py>
const Py& ready(nb::handle object) {
  if (!nb::isinstance<Py>(object) || !nb::inst_ready(object)) {
    const std::string name = cast_text(nb::type<Py>().attr("__name__"));
    errors::raise(errors::invalid_type(object, "an initialised " + name));
  }
  return nb::cast<const Py&>(object);
}

// A comparison method: `op` on the members of two objects of the class `Py`.
template <class Py, class Member, class Op>
auto by_member(Member Py::*member, Op op) {
  return [member, op](nb::handle self, nb::handle other) -> nb::object {
    if (!nb::isinstance<Py>(self) || !nb::isinstance<Py>(other)) {
      return nb::borrow(Py_NotImplemented);
    }
    return nb::bool_(op(ready<Py>(self).*member, ready<Py>(other).*member));
  };
}

// __eq__ and __ne__.
template <class Py, class... Options, class Member>
void def_equality(nb::class_<Py, Options...>& c, Member Py::*member) {
  c.def("__eq__", by_member(member, std::equal_to<>()), nb::arg("other").none());
  c.def("__ne__", by_member(member, std::not_equal_to<>()), nb::arg("other").none());
}

// __eq__, __ne__, __lt__, __le__, __gt__ and __ge__.
template <class Py, class... Options, class Member>
void def_ordering(nb::class_<Py, Options...>& c, Member Py::*member) {
  def_equality(c, member);
  c.def("__lt__", by_member(member, std::less<>()), nb::arg("other").none());
  c.def("__le__", by_member(member, std::less_equal<>()), nb::arg("other").none());
  c.def("__gt__", by_member(member, std::greater<>()), nb::arg("other").none());
  c.def("__ge__", by_member(member, std::greater_equal<>()), nb::arg("other").none());
}

}  // namespace kestrix::bindings::common::compare
