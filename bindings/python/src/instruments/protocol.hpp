// The protocol every product class shares, written once over its record: thread-checked
// extraction, the record form (`to_dict`, `keys`, item access), `from_dict`, `repr`, and one
// read-only property per record field. A product class is a `ProductRow` specialisation (names
// and docs), a record with its field table, a constructor and a trade build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/option_enums.hpp"
#include "common/representation.hpp"
#include "common/strike.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "instruments/products.hpp"
#include "time/calendar_binding.hpp"
#include "time/types.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings::pricing::products {

namespace nb = nanobind;

// Per product class: kName, kFullName (the thread error's type name), kDoc, and kUndocumented,
// the properties that carry no doc.
template <class Record>
struct ProductRow;

template <class Record>
std::optional<Record> extract(nb::handle object) {
  if (!nb::isinstance<Product<Record>>(object) || !nb::inst_ready(object)) return std::nullopt;
  const Product<Record>& p = nb::cast<const Product<Record>&>(object);
  common::binding::check_thread(p.binding, ProductRow<Record>::kFullName);
  return p.value;
}

namespace detail {

// The Python form of one record field, as the product's property returns it.
inline nb::object field_object(const std::string& v) { return nb::str(v.c_str()); }
inline nb::object field_object(double v) { return nb::float_(v); }
inline nb::object field_object(bool v) { return nb::bool_(v); }
inline nb::object field_object(::kestrix::time::Date v) { return time::to_python(v); }
inline nb::object field_object(const currencies::Currency& v) {
  return common::enums::to_python<common::enums::Currency>(v);
}
inline nb::object field_object(const indices::MarketIndex& v) {
  return common::conversion::market_index_to_python(v);
}
inline nb::object field_object(::kestrix::time::Frequency v) {
  return common::enums::to_python<common::enums::Frequency>(v);
}
inline nb::object field_object(::kestrix::time::DayCounter v) {
  return common::enums::to_python<common::enums::DayCounter>(v);
}
inline nb::object field_object(rates::Compounding v) {
  return common::enums::to_python<common::enums::Compounding>(v);
}
inline nb::object field_object(::kestrix::instruments::CapFloorType v) {
  return common::enums::to_python<common::enums::CapFloorType>(v);
}
inline nb::object field_object(::kestrix::instruments::CapletFloorletType v) {
  return common::enums::to_python<common::enums::CapletFloorletType>(v);
}
inline nb::object field_object(::kestrix::instruments::OptionType v) {
  return common::enums::to_python<common::enums::OptionType>(v);
}
inline nb::object field_object(::kestrix::instruments::SwaptionType v) {
  return common::enums::to_python<common::enums::SwaptionType>(v);
}
inline nb::object field_object(const ::kestrix::time::Calendar& v) { return time::to_python(v); }
inline nb::object field_object(const ::kestrix::volatility::Strike& v) {
  return common::conversion::strike_to_python(v);
}
template <class T>
nb::object field_object(const std::optional<T>& v) {
  return v ? field_object(*v) : nb::none();
}

inline bool listed(std::string_view name, std::string_view names) {
  while (!names.empty()) {
    const auto space = names.find(' ');
    if (names.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    names.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace detail

template <class Record>
using ProductClass = nb::class_<Product<Record>, extension::Instrument>;

// One read-only property per field of the record's table, thread-checked, docs by the row.
template <class Record>
void def_record_properties(ProductClass<Record>& c) {
  using Row = ProductRow<Record>;
  std::apply(
      [&c](const auto&... f) {
        (
            [&c](const auto& fld) {
              const auto member = fld.member;
              auto read = [member](const Product<Record>& p) {
                common::binding::check_thread(p.binding, Row::kFullName);
                return detail::field_object(p.value.*member);
              };
              const std::string name(fld.name);
              if (detail::listed(fld.name, Row::kUndocumented)) {
                c.def_prop_ro(name.c_str(), read);
              } else {
                const std::string doc = "Read-only contractual `" + name +
                                        "` input. Collections are returned as copies.";
                c.def_prop_ro(name.c_str(), read, doc.c_str());
              }
            }(f),
            ...);
      },
      utils::record::RecordTraits<Record>::fields);
}

template <class Record>
void def_product_protocol(ProductClass<Record>& c) {
  using P = Product<Record>;
  namespace errors = common::errors;
  c.def(
      "to_dict",
      [](const P& self) {
        common::binding::check_thread(self.binding, ProductRow<Record>::kFullName);
        return common::representation::to_dict(self.value);
      },
      nb::sig("def to_dict(self, /)"), "Returns JSON-compatible constructor fields.");
  c.def(
      "keys",
      [](nb::handle self) {
        return nb::steal<nb::list>(PySequence_List(self.attr("to_dict")().ptr()));
      },
      nb::sig("def keys(self, /)"), "Keys in the serialized dictionary; supports dict(obj).");
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    nb::object d = self.attr("to_dict")();
    return d[key];
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  // A class method: Python subclasses build instances of themselves.
  nb::object builder = nb::cpp_function(
      [](nb::handle cls, nb::handle obj) {
        const std::string operation = nb::cast<std::string>(cls.attr("__name__")) + ".from_dict";
        if (!PyDict_Check(obj.ptr())) {
          errors::raise(errors::context(errors::invalid_type(obj, "dict"), operation));
        }
        nb::object callable = nb::borrow(cls);
        return nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), obj.ptr()));
      },
      nb::scope(c), nb::name("from_dict"), nb::arg("cls"), nb::arg("obj").none(),
      nb::sig("def from_dict(cls, obj)"));
  nb::object classmethod = nb::module_::import_("builtins").attr("classmethod");
  nb::object wrapped = classmethod(builder);
  nb::setattr(wrapped, "__doc__",
              nb::str("Builds a product using the same fields and defaults as its constructor."));
  nb::setattr(c, "from_dict", wrapped);
}

// A product class from its row: the class, its properties and the shared protocol; the caller
// adds the constructor.
template <class Record>
ProductClass<Record> def_product_class(nb::module_& scope) {
  using Row = ProductRow<Record>;
  ProductClass<Record> c(scope, Row::kName, nb::dynamic_attr(), Row::kDoc);
  def_record_properties<Record>(c);
  def_product_protocol<Record>(c);
  return c;
}

// Stores the record and the base identifier: the last step of every constructor.
template <class Record>
void emplace_product(Product<Record>* self, Record&& record) {
  new (self) Product<Record>();
  self->identifier = record.identifier;
  self->value = std::move(record);
}

// The readers of constructor arguments, as every product class reads them.
inline std::string read_text(nb::handle object, const char* argument) {
  if (!PyUnicode_Check(object.ptr())) {
    const std::string message = std::string("argument '") + argument + "': expected str";
    common::binding::raise_type_error(message.c_str());
  }
  return common::utf8(object);
}
inline std::optional<double> read_optional_float(nb::handle object, const char* argument) {
  if (object.is_none()) return std::nullopt;
  return common::binding::extract_float(object, argument);
}
// A frequency-like argument: the reader's value when given and not None, else the default.
template <class T, class Reader>
T read_or(nb::handle object, T fallback, Reader reader) {
  return object.is_none() ? fallback : reader(object);
}

}  // namespace kestrix::bindings::pricing::products
