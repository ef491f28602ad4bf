// Product classes described by rows: a row names the class and lists its constructor arguments
// in signature order, each with its reader, its getter and its place in the reading order. One
// definition turns a row into the class: constructor, read-only properties and the shared
// protocol (to_dict, from_dict, keys, item access, repr). A new product is a record, a row and
// its native build.
//
//   struct DepositRow {
//     using Record = DepositRecord;
//     static constexpr const char* kName = "FixedRateDeposit";
//     static constexpr const char* kFullName = "kestrix::instruments::products::FixedRateDeposit";
//     static constexpr const char* kDoc = "A fixed-rate deposit.";
//     static constexpr const char* kSignature = "def __init__(self, identifier, ...)";
//     static constexpr std::size_t kRequired = 6;  // the leading required arguments
//     static const std::array<ProductField<Record>, 10>& fields();
//   };
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "common/errors.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "core/extension.hpp"
#include "instruments/products.hpp"

namespace kestrix::bindings::pricing::products {

namespace nb = nanobind;

// One constructor argument of a product: `read` stores a given (not None) value; without it the
// record's default stays. `rank` orders the reads; `doc` is the property's doc (none: no doc).
template <class Record>
struct ProductField {
  const char* name;
  int rank;
  void (*read)(Record&, nb::handle);
  nb::object (*get)(const Record&);
  const char* doc = nullptr;
  // A second look at the argument later in the reading order (the argument as given, None
  // included), for a field whose shape is checked early and whose content is checked late.
  void (*check)(Record&, nb::handle) = nullptr;
  int check_rank = 0;
};

// The text argument every product names itself by.
inline std::string identifier_argument(nb::handle identifier) {
  if (!PyUnicode_Check(identifier.ptr()))
    common::binding::raise_type_error("argument 'identifier': expected str");
  return common::utf8(identifier);
}

namespace detail {

template <class Row>
void construct(Product<typename Row::Record>* self, const nb::handle* values) {
  using Record = typename Row::Record;
  const auto& fields = Row::fields();
  struct Step {
    int rank;
    std::size_t field;
    bool check;
  };
  std::array<Step, 2 * std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>> steps{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    steps[count++] = {fields[i].rank, i, false};
    if (fields[i].check) steps[count++] = {fields[i].check_rank, i, true};
  }
  std::stable_sort(steps.begin(), steps.begin() + count,
                   [](const Step& a, const Step& b) { return a.rank < b.rank; });
  Record record;
  for (std::size_t k = 0; k < count; ++k) {
    const Step& step = steps[k];
    const nb::handle value = values[step.field];
    if (step.check) {
      fields[step.field].check(record, value);
    } else if (step.field < Row::kRequired || !value.is_none()) {
      fields[step.field].read(record, value);
    }
  }
  new (self) Product<Record>();
  self->identifier = record.identifier;
  self->value = std::move(record);
}

template <std::size_t I, class Row>
auto argument() {
  const char* name = Row::fields()[I].name;
  if constexpr (I < Row::kRequired) {
    return nb::arg(name).none();
  } else {
    return nb::arg(name).none() = nb::none();
  }
}

template <std::size_t I>
using Handle = nb::handle;

template <class Row, std::size_t... I>
void def_init(nb::class_<Product<typename Row::Record>, extension::Instrument>& c,
              std::index_sequence<I...>) {
  using P = Product<typename Row::Record>;
  c.def(
      "__init__",
      [](P* self, Handle<I>... values) {
        const nb::handle all[] = {values...};
        construct<Row>(self, all);
      },
      argument<I, Row>()..., nb::sig(Row::kSignature));
}

}  // namespace detail

// A copy of the record when `object` is a product of the row's class (subclasses included); none
// otherwise. Checks the creating thread.
template <class Row>
std::optional<typename Row::Record> extract_row(nb::handle object) {
  using P = Product<typename Row::Record>;
  if (!nb::isinstance<P>(object) || !nb::inst_ready(object)) return std::nullopt;
  const P& p = nb::cast<const P&>(object);
  common::binding::check_thread(p.binding, Row::kFullName);
  return p.value;
}

template <class Row>
constexpr const char* to_dict_doc() {
  if constexpr (requires { Row::kToDictDoc; }) {
    return Row::kToDictDoc;
  } else {
    return "Returns JSON-compatible constructor fields.";
  }
}

// The class of a row: constructor, properties and the product protocol.
template <class Row>
nb::object define_product(nb::module_& scope) {
  using Record = typename Row::Record;
  using P = Product<Record>;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Row::fields())>>;
  nb::class_<P, extension::Instrument> c(scope, Row::kName, nb::dynamic_attr(), Row::kDoc);
  detail::def_init<Row>(c, std::make_index_sequence<n>{});
  for (const ProductField<Record>& f : Row::fields()) {
    auto get = f.get;
    auto read = [get](const P& self) {
      common::binding::check_thread(self.binding, Row::kFullName);
      return get(self.value);
    };
    if (f.doc) {
      c.def_prop_ro(f.name, read, f.doc);
    } else {
      c.def_prop_ro(f.name, read);
    }
  }
  c.def(
      "to_dict",
      [](const P& self) {
        common::binding::check_thread(self.binding, Row::kFullName);
        return common::representation::to_dict(self.value);
      },
      nb::sig("def to_dict(self, /)"), to_dict_doc<Row>());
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
          common::errors::raise(
              common::errors::context(common::errors::invalid_type(obj, "dict"), operation));
        }
        nb::object callable = nb::borrow(cls);
        return nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), obj.ptr()));
      },
      nb::scope(c), nb::name("from_dict"), nb::arg("cls"), nb::arg("obj").none(),
      nb::sig("def from_dict(cls, obj)"));
  nb::object wrapped = nb::module_::import_("builtins").attr("classmethod")(builder);
  nb::setattr(wrapped, "__doc__",
              nb::str("Builds a product using the same fields and defaults as its constructor."));
  nb::setattr(c, "from_dict", wrapped);
  return c;
}

}  // namespace kestrix::bindings::pricing::products
