// The product classes as rows of one table. A row lists a class's constructor arguments in
// signature order, each with its place in the reading order; one definition turns the row into
// the class: constructor and text signature, read-only properties and the shared protocol
// (to_dict, from_dict, keys, item access, repr, thread-checked extraction). A row names each
// field by its record member, so the field names are the record's own, and it must list the
// record's fields in the record's order (checked when the class is compiled). A field reads and
// shows its record member by the member's type unless the row names its own reader or getter.
// A new product is a record with its field table, a row and its native build.
//
//   template <>
//   struct ProductRow<DepositRecord> {
//     using R = DepositRecord;
//     static constexpr const char* kName = "FixedRateDeposit";
//     static constexpr const char* kFullName = "kestrix::instruments::products::FixedRateDeposit";
//     static constexpr const char* kDoc = "A fixed-rate deposit.";
//     static constexpr const char* kUndocumented = "identifier";  // optional, see below
//     static constexpr std::size_t kRequired = 6;  // the leading required arguments
//     static constexpr auto kFields = std::to_array<ProductField<R>>({
//         {&R::identifier, 0},
//         {&R::start_date, 3},
//         ...
//     });
//   };
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "core/extension.hpp"
#include "instruments/fields.hpp"
#include "instruments/products.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings::pricing::products {

namespace nb = nanobind;

// Per product record: the class's name, its full name for the thread error, doc, required count
// and field table. `kUndocumented` (optional) gives every field not listed there the standard
// property doc; without it only fields with a doc of their own carry one. `kToDictDoc` is
// optional too, and so is `kPosition`, what its trades read of a position (a notional and no bond
// field when absent).
template <class Record>
struct ProductRow;

// A record member as a row names it: its name and place in the record's field table. A member
// the table lacks is a compile error.
template <class Record>
struct RecordMember {
  std::size_t index = 0;
  const char* name = nullptr;

  template <class M>
  consteval RecordMember(M Record::*member) {
    std::size_t j = 0;
    auto match = [&](const auto& f) {
      if constexpr (std::is_same_v<decltype(f.member), M Record::*>) {
        if (f.member == member) {
          index = j;
          name = f.name.data();
        }
      }
      ++j;
    };
    std::apply([&](const auto&... f) { (match(f), ...); },
               utils::record::RecordTraits<Record>::fields);
    if (name == nullptr) throw "the record has no field for this member";
  }
};

// One constructor argument. `read` stores a given value (None skips an optional argument and the
// record's default stays); `rank` orders the reads; `doc` is the property's doc. A null `read` or
// `get` is the member's by type. `check` takes a second look at the argument (None included) at
// `check_rank`, for a field whose shape is read early and whose content is checked late.
// `fallback` is an argument default other than None: such an argument is always read, so None is
// a wrong type. `shown` is the default the text signature shows, when it differs from None.
template <class Record>
struct ProductField {
  RecordMember<Record> member;
  int rank;
  void (*read)(Record&, nb::handle) = nullptr;
  nb::object (*get)(const Record&) = nullptr;
  const char* doc = nullptr;
  void (*check)(Record&, nb::handle) = nullptr;
  int check_rank = 0;
  nb::object (*fallback)() = nullptr;
  const char* shown = nullptr;
};

// A copy of the record when `object` is a product of the record's class (subclasses included);
// none otherwise. Checks the creating thread.
template <class Record>
std::optional<Record> extract(nb::handle object) {
  using P = Product<Record>;
  // The class is looked up once: an evaluation asks the rows in turn until one matches, and a
  // lookup by type costs more than the subclass test itself.
  static const nb::handle product_class = nb::type<P>();
  const bool matches = product_class.is_valid()
                           ? PyType_IsSubtype(Py_TYPE(object.ptr()),
                                              reinterpret_cast<PyTypeObject*>(product_class.ptr()))
                           : nb::isinstance<P>(object);
  if (!matches || !nb::inst_ready(object)) return std::nullopt;
  const P& p = nb::cast<const P&>(object);
  common::binding::check_thread(p.binding, ProductRow<Record>::kFullName);
  return p.value;
}

namespace detail {

template <class Record>
using FieldTable = std::remove_cvref_t<decltype(ProductRow<Record>::kFields)>;

template <class Record>
constexpr std::size_t field_count = std::tuple_size_v<FieldTable<Record>>;

template <class Record, std::size_t J>
constexpr auto record_field = std::get<J>(utils::record::RecordTraits<Record>::fields);

// The row's fields are the record's, in its order: field J of the row is member J of the record.
template <class Record>
consteval bool row_follows_record() {
  const FieldTable<Record>& row = ProductRow<Record>::kFields;
  if (row.size() != std::tuple_size_v<decltype(utils::record::RecordTraits<Record>::fields)>)
    return false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i].member.index != i) return false;
  }
  return true;
}

template <class Record, std::size_t J>
void read_member(Record& r, nb::handle v) {
  constexpr auto f = record_field<Record, J>;
  fields::read(r.*(f.member), v, f.name.data());
}

template <class Record, std::size_t J>
nb::object member_object(const Record& r) {
  constexpr auto f = record_field<Record, J>;
  return fields::object(r.*(f.member));
}

// The row's fields with every reader and getter filled in from the record's members; a member
// whose type has none needs the row's own.
template <class Record>
const FieldTable<Record>& resolved_fields() {
  static_assert(row_follows_record<Record>(),
                "a product row lists every field of its record, in the record's order");
  static const FieldTable<Record> table = [] {
    FieldTable<Record> t = ProductRow<Record>::kFields;
    [&t]<std::size_t... J>(std::index_sequence<J...>) {
      (
          [&t] {
            constexpr auto f = record_field<Record, J>;
            constexpr const ProductField<Record>& given = ProductRow<Record>::kFields[J];
            using M = std::remove_cvref_t<decltype(std::declval<Record&>().*(f.member))>;
            if constexpr (requires(M & m, nb::handle v) { fields::read(m, v, ""); }) {
              if (!given.read) t[J].read = &read_member<Record, J>;
            } else {
              static_assert(given.read != nullptr, "a product field without a reader");
            }
            if constexpr (requires(const M& m) { fields::object(m); }) {
              if (!given.get) t[J].get = &member_object<Record, J>;
            } else {
              static_assert(given.get != nullptr, "a product field without a getter");
            }
          }(),
          ...);
    }
    (std::make_index_sequence<field_count<Record>>{});
    return t;
  }();
  return table;
}

template <class Record>
void construct(Product<Record>* self, const nb::handle* values) {
  const auto& fields = resolved_fields<Record>();
  struct Step {
    int rank;
    std::size_t field;
    bool check;
  };
  std::array<Step, 2 * field_count<Record>> steps{};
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
    const auto& field = fields[step.field];
    const nb::handle value = values[step.field];
    if (step.check) {
      field.check(record, value);
    } else if (step.field < ProductRow<Record>::kRequired || field.fallback || !value.is_none()) {
      field.read(record, value);
    }
  }
  new (self) Product<Record>();
  self->identifier = record.identifier;
  self->value = std::move(record);
}

// "def __init__(self, a, b, c=None, ...)", from the table.
template <class Record>
const char* init_signature() {
  static const std::string text = [] {
    using Row = ProductRow<Record>;
    std::string s = "def __init__(self";
    for (std::size_t i = 0; i < Row::kFields.size(); ++i) {
      const auto& f = Row::kFields[i];
      s += ", ";
      s += f.member.name;
      if (i < Row::kRequired) continue;
      s += '=';
      if (f.shown) {
        s += f.shown;
      } else if (f.fallback) {
        s += common::cast_text(nb::repr(f.fallback()));
      } else {
        s += "None";
      }
    }
    return s + ")";
  }();
  return text.c_str();
}

template <std::size_t I, class Record>
auto argument() {
  const auto& f = ProductRow<Record>::kFields[I];
  return nb::arg(f.member.name).none() = f.fallback ? f.fallback() : nb::none();
}

template <std::size_t I>
using Handle = nb::handle;

template <class Record, std::size_t... I>
void def_init(nb::class_<Product<Record>, extension::Instrument>& c, std::index_sequence<I...>) {
  constexpr std::size_t required = ProductRow<Record>::kRequired;
  auto arg = []<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if constexpr (K < required) {
      return nb::arg(ProductRow<Record>::kFields[K].member.name).none();
    } else {
      return argument<K, Record>();
    }
  };
  c.def(
      "__init__",
      [](Product<Record>* self, Handle<I>... values) {
        const nb::handle all[] = {values...};
        construct<Record>(self, all);
      },
      arg(std::integral_constant<std::size_t, I>{})..., nb::sig(init_signature<Record>()));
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

// The property doc of a field: its own, else the standard one unless the row leaves it out.
template <class Record>
std::optional<std::string> property_doc(const ProductField<Record>& f) {
  if (f.doc) return std::string(f.doc);
  if constexpr (requires { ProductRow<Record>::kUndocumented; }) {
    if (!listed(f.member.name, ProductRow<Record>::kUndocumented)) {
      return "Read-only contractual `" + std::string(f.member.name) +
             "` input. Collections are returned as copies.";
    }
  }
  return std::nullopt;
}

template <class Record>
constexpr const char* to_dict_doc() {
  if constexpr (requires { ProductRow<Record>::kToDictDoc; }) {
    return ProductRow<Record>::kToDictDoc;
  } else {
    return "Returns JSON-compatible constructor fields.";
  }
}

// The constructor arguments that `from_dict` and a maker's build (through constructor_arguments)
// hand the class: the dict, or a copy in which each flag of the record given as other than a bool
// or None is the bool it reads as. A flag of a record read from Python is a bool, NumPy's bool or
// the integer 0 or 1, anything else refused at the field; a constructor argument takes a bool only.
template <class Record>
nb::object flags_read(nb::handle obj) {
  nb::object arguments = nb::borrow(obj);
  auto read = [&](const auto& f) {
    using M = std::remove_cvref_t<decltype(std::declval<Record&>().*(f.member))>;
    if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::optional<bool>>) {
      const nb::object key = common::errors::py_text(f.name);
      PyObject* found = PyDict_GetItemWithError(arguments.ptr(), key.ptr());
      if (found == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        return;
      }
      if (found == Py_None || PyBool_Check(found)) return;
      // Owned while it is read: the caller's code it runs may take it out of the dict.
      const nb::object given = nb::borrow(found);
      std::string location = std::string(ProductRow<Record>::kName) + '.';
      location += f.name;
      const bool on = common::conversion::field_from_py<bool>(given, location);
      if (arguments.is(obj)) arguments = common::memory::owned(PyDict_Copy(obj.ptr()));
      if (PyDict_SetItem(arguments.ptr(), key.ptr(), on ? Py_True : Py_False) != 0)
        throw nb::python_error();
    }
  };
  std::apply([&](const auto&... f) { (read(f), ...); },
             utils::record::RecordTraits<Record>::fields);
  return arguments;
}

}  // namespace detail

// The mapping protocol a product class shares with every record-backed class: keys, item access
// and repr read `to_dict()`; `from_dict` is a class method (Python subclasses build instances of
// themselves) calling the constructor with the dict's items, the record's flags read as a record
// reads them.
template <class Record, class Class>
void def_mapping_protocol(Class& c, const char* from_dict_doc) {
  c.def(
      "keys",
      [](nb::handle self) {
        return common::representation::record_keys(self);
      },
      nb::sig("def keys(self, /)"), "Keys in the serialized dictionary; supports dict(obj).");
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return common::representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  nb::object builder = nb::cpp_function(
      [](nb::handle cls, nb::handle obj) {
        // The class as the caller hands it to the function (any object, a weak proxy too): one that
        // Python refuses to ask its name is refused as one without it.
        const std::string operation =
            common::cast_text(common::errors::required_attribute(cls, "__name__")) + ".from_dict";
        if (!PyDict_Check(obj.ptr())) {
          common::errors::raise(
              common::errors::context(common::errors::invalid_type(obj, "dict"), operation));
        }
        nb::object arguments = detail::flags_read<Record>(obj);
        nb::object callable = nb::borrow(cls);
        return nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), arguments.ptr()));
      },
      nb::scope(c), nb::name("from_dict"), nb::arg("cls"), nb::arg("obj").none(),
      nb::sig("def from_dict(cls, obj)"), from_dict_doc);
  nb::setattr(c, "from_dict", nb::module_::import_("builtins").attr("classmethod")(builder));
}

// The class of a row: constructor, properties and the product protocol.
template <class Record>
nb::object define_product(nb::module_& scope) {
  using Row = ProductRow<Record>;
  using P = Product<Record>;
  nb::class_<P, extension::Instrument> c(scope, Row::kName, nb::dynamic_attr(), Row::kDoc);
  detail::def_init<Record>(c, std::make_index_sequence<detail::field_count<Record>>{});
  for (const ProductField<Record>& f : detail::resolved_fields<Record>()) {
    auto get = f.get;
    auto read = [get](const P& self) {
      common::binding::check_thread(self.binding, Row::kFullName);
      return get(self.value);
    };
    if (const auto doc = detail::property_doc(f)) {
      c.def_prop_ro(f.member.name, read, doc->c_str());
    } else {
      c.def_prop_ro(f.member.name, read);
    }
  }
  c.def(
      "to_dict",
      [](const P& self) {
        common::binding::check_thread(self.binding, Row::kFullName);
        return common::representation::to_dict(self.value);
      },
      nb::sig("def to_dict(self, /)"), detail::to_dict_doc<Record>());
  def_mapping_protocol<Record>(
      c, "Builds a product using the same fields and defaults as its constructor.");
  add_arguments_read(c, &detail::flags_read<Record>);
  if constexpr (requires { Row::kPosition; }) {
    extension::declare_position_fields(c, Row::kName, Row::kPosition);
  } else {
    extension::declare_position_fields(c, Row::kName, {});
  }
  return c;
}

}  // namespace kestrix::bindings::pricing::products
