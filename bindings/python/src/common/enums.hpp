// The enumeration classes of the module: one Python class per native enumeration, whose values
// are the positions of their variants in the Python class (not always the native numbers).
//
// A class is described by a traits struct:
//
//   struct Frequency {
//     using Native = time::Frequency;
//     static constexpr const char* kName = "Frequency";
//     static constexpr const char* kDoc = "Payment / coupon frequency.";
//     static constexpr const char* kParseDoc = "Parses a frequency from its name.";  // or nullptr
//     static constexpr std::array<std::string_view, 13> kVariants{...};            // Python order
//     static Native to_native(std::uint8_t position);
//     static std::uint8_t from_native(Native value);
//   };
//
// and made by `define<Traits>(scope)` inside the class factory of lib/classes.cpp; extra methods
// are added by passing a callable that receives the nb::class_. Converters take a value or its
// name through `extract<Traits>`; getters hand back `to_python<Traits>(native)`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "common/compare.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "utils/ascii.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"
#include "utils/siphash.hpp"

namespace kestrix::bindings::common::enums {

namespace nb = nanobind;

// One value of an enumeration class: the position of its variant.
template <class Traits>
struct Value {
  std::uint8_t position = 0;
};

namespace detail {

// "invalid {class} '{text}' (expected one of: {names})".
std::string invalid_name_detail(std::string_view class_name, std::string_view text,
                                const std::string_view* names, std::size_t count);
// The stable hash of a position: SipHash-1-3 with zero keys of its eight little-endian bytes,
// -1 replaced by -2.
std::int64_t position_hash(std::uint8_t position) noexcept;

}  // namespace detail

// The position named by `text` (any ASCII letter case, nothing trimmed), or InvalidValueErr.
template <class Traits>
utils::Result<std::uint8_t> parse(std::string_view text) {
  // A class that reads more than its variant names brings its own reader.
  if constexpr (requires { Traits::parse_name(text); }) return Traits::parse_name(text);
  for (std::size_t i = 0; i < Traits::kVariants.size(); ++i) {
    const std::string_view name = Traits::kVariants[i];
    if (utils::equals_ignoring_ascii_case(name, text)) return static_cast<std::uint8_t>(i);
  }
  return std::unexpected(utils::KXError::invalid_value(detail::invalid_name_detail(
      Traits::kName, text, Traits::kVariants.data(), Traits::kVariants.size())));
}

// The slots of the value objects, one per variant, filled once and kept for the process.
template <class Traits>
std::array<PyObject*, Traits::kVariants.size()>& slots() {
  static std::array<PyObject*, Traits::kVariants.size()> table{};
  return table;
}

// The one value object of a position.
template <class Traits>
nb::object value_object(std::uint8_t position) {
  PyObject*& slot = slots<Traits>()[position];
  if (!slot) slot = nb::cast(Value<Traits>{position}).release().ptr();
  return nb::borrow(slot);
}

template <class Traits>
nb::object to_python(typename Traits::Native native) {
  return value_object<Traits>(Traits::from_native(native));
}

template <class Traits>
std::string_view variant_name(std::uint8_t position) {
  return Traits::kVariants[position];
}

// A value of the class or its name; anything else is the invalid-type error with `expected`
// and the label `path`.
template <class Traits>
typename Traits::Native extract(nb::handle object, std::string_view expected,
                                std::string_view path) {
  // A value object made by __new__ alone holds no position and is refused like any other object.
  if (nb::isinstance<Value<Traits>>(object) && nb::inst_ready(object)) {
    return Traits::to_native(nb::cast<Value<Traits>>(object).position);
  }
  if (PyUnicode_Check(object.ptr())) {
    return Traits::to_native(errors::unwrap(parse<Traits>(utf8_view(object))));
  }
  errors::raise(errors::invalid_type(object, expected, path));
}

// The traits base of a class whose Python order is the native declaration order.
template <class NativeEnum>
struct NativeOrder {
  using Native = NativeEnum;
  static Native to_native(std::uint8_t position) { return static_cast<Native>(position); }
  static std::uint8_t from_native(Native value) { return static_cast<std::uint8_t>(value); }
};

// Whether the record table of E lists the variants in declaration order (row i holds the
// variant whose number, as NativeEnum, is i).
template <class E, class NativeEnum = E>
consteval bool record_table_in_native_order() {
  constexpr auto& variants = utils::record::EnumTraits<E>::variants;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (static_cast<std::size_t>(static_cast<NativeEnum>(variants[i].second)) != i) return false;
  }
  return true;
}

// The traits base of a class whose Python names and order are those of the record table of E,
// which follows the native declaration order: a name is written once, for the core and the
// module alike.
template <class E, class NativeEnum = E>
struct RecordOrder : NativeOrder<NativeEnum> {
  static_assert(record_table_in_native_order<E, NativeEnum>(),
                "record table not in declaration order");
  static constexpr auto kVariants = utils::record::variant_names<E>();
};

struct NoExtras {
  template <class Class>
  void operator()(Class&) const {}
};

// Creates the class in `scope`: no constructor, final, int/==/!=/hash/repr/str, `parse`, and one
// class attribute per variant. `extras` adds the class's own methods.
template <class Traits, class Extras = NoExtras>
nb::object define(nb::module_& scope, Extras&& extras = {}) {
  using V = Value<Traits>;
  nb::class_<V> c(scope, Traits::kName, nb::is_final());
  nb::setattr(c, "__doc__", errors::py_text(Traits::kDoc));
  c.def("__int__", [](const V& v) { return static_cast<int>(v.position); });
  c.def("__repr__", [](const V& v) {
    std::string text = Traits::kName;
    text += '.';
    text += Traits::kVariants[v.position];
    return text;
  });
  c.def("__str__", [](const V& v) { return std::string(Traits::kVariants[v.position]); });
  c.def("__hash__", [](const V& v) { return detail::position_hash(v.position); });
  compare::def_equality(c, &V::position);
  auto parse_value = [](std::string_view s) {
    return value_object<Traits>(errors::unwrap(parse<Traits>(s)));
  };
  if (Traits::kParseDoc) {
    c.def_static("parse", parse_value, nb::arg("s"), nb::sig("def parse(s)"), Traits::kParseDoc);
  } else {
    c.def_static("parse", parse_value, nb::arg("s"), nb::sig("def parse(s)"));
  }
  extras(c);
  for (std::size_t i = 0; i < Traits::kVariants.size(); ++i) {
    const std::string name(Traits::kVariants[i]);
    nb::setattr(c, name.c_str(), value_object<Traits>(static_cast<std::uint8_t>(i)));
  }
  return c;
}

}  // namespace kestrix::bindings::common::enums
