// kestrix.CurveConfiguration, kestrix.CreditCurveConfiguration and kestrix.PricerConfiguration:
// one family, each row differing only by its record and label.
#include "rates/configurations.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/calendar_enums.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "market/quote_enums.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace representation = common::representation;

namespace market::stores {

// Primary template is declared only. Each record type gets a specialization giving its Python
// class name, the label used in read and error messages, and the docstring, so using a record
// without a specialization fails to compile.
template <class Record>
struct Row;

template <>
struct Row<::kestrix::rates::CurveConfiguration> {
  static constexpr const char* kName = "CurveConfiguration";
  static constexpr const char* kLabel = "curve configuration";
  static constexpr const char* kDoc = "Wrapper around the library's `KxCurveConfiguration`.";
};
template <>
struct Row<::kestrix::rates::CreditCurveConfiguration> {
  static constexpr const char* kName = "CreditCurveConfiguration";
  static constexpr const char* kLabel = "credit curve configuration";
  static constexpr const char* kDoc = "Wrapper around the library's `KxCreditCurveConfiguration`.";
};
template <>
struct Row<::kestrix::core::PricerConfiguration> {
  static constexpr const char* kName = "PricerConfiguration";
  static constexpr const char* kLabel = "pricer configuration";
  static constexpr const char* kDoc = "Wrapper around the library's `KxPricerConfiguration`.";
};

// The volatility and simulation rows follow the same three-constant pattern. They feed the same
// templates below through their own explicit instantiations.
template <>
struct Row<::kestrix::volatility::VolatilitySurfaceConfiguration> {
  static constexpr const char* kName = "VolatilitySurfaceConfiguration";
  static constexpr const char* kLabel = "volatility surface configuration";
  static constexpr const char* kDoc =
      "Wrapper around the library's `KxVolatilitySurfaceConfiguration`.";
};
template <>
struct Row<::kestrix::volatility::VolatilityCubeConfiguration> {
  static constexpr const char* kName = "VolatilityCubeConfiguration";
  static constexpr const char* kLabel = "volatility cube configuration";
  static constexpr const char* kDoc =
      "Wrapper around the library's `KxVolatilityCubeConfiguration`.";
};
template <>
struct Row<::kestrix::models::SimulationConfiguration> {
  static constexpr const char* kName = "SimulationConfiguration";
  static constexpr const char* kLabel = "simulation configuration";
  static constexpr const char* kDoc = "Wrapper around the library's `KxSimulationConfiguration`.";
};

// Copies out the record of each item that sequence_items yields, in order. Every item must be a
// constructed wrapper of this same Record; one wrong item aborts the whole call, and no partial
// vector is returned.
template <class Record>
std::vector<Record> extract_configurations(nb::handle sequence, const char* argument) {
  std::vector<Record> out;
  for (const nb::object& item : common::binding::sequence_items(sequence, argument)) {
    // The inst_ready test refuses an instance whose initialisation has not completed, so the cast
    // below never reads an unconstructed record. Such an item gets the same message as a wrong
    // type, for example "argument 'curves': 'dict' object cannot be converted to
    // 'CurveConfiguration'".
    if (!nb::isinstance<Configuration<Record>>(item) || !nb::inst_ready(item)) {
      const std::string text =
          fmt::format("argument '{}': '{}' object cannot be converted to '{}'", argument,
                      Py_TYPE(item.ptr())->tp_name, Row<Record>::kName);
      common::binding::raise_type_error(text.c_str());
    }
    // The record is copied into the vector, and the Python object keeps its own value.
    out.push_back(nb::cast<const Configuration<Record>&>(item).value);
  }
  return out;
}

// Builds one new wrapper object per record, in vector order, through object_list. An empty vector
// gives an empty list.
template <class Record>
nb::list configurations_to_python(const std::vector<Record>& records) {
  return common::memory::object_list(
      records, [](const Record& r) { return nb::cast(Configuration<Record>{r}); });
}

// The header declares these templates without bodies, so every Record used by other files needs an
// explicit instantiation here. Without one, those files would fail to link.
template std::vector<::kestrix::rates::CurveConfiguration> extract_configurations(nb::handle,
                                                                                  const char*);
template std::vector<::kestrix::rates::CreditCurveConfiguration> extract_configurations(
    nb::handle, const char*);
template std::vector<::kestrix::core::PricerConfiguration> extract_configurations(nb::handle,
                                                                                  const char*);
template nb::list configurations_to_python(
    const std::vector<::kestrix::rates::CurveConfiguration>&);
template nb::list configurations_to_python(
    const std::vector<::kestrix::rates::CreditCurveConfiguration>&);
template nb::list configurations_to_python(
    const std::vector<::kestrix::core::PricerConfiguration>&);
template std::vector<::kestrix::volatility::VolatilitySurfaceConfiguration> extract_configurations(
    nb::handle, const char*);
template nb::list configurations_to_python(
    const std::vector<::kestrix::volatility::VolatilitySurfaceConfiguration>&);
template std::vector<::kestrix::volatility::VolatilityCubeConfiguration> extract_configurations(
    nb::handle, const char*);
template nb::list configurations_to_python(
    const std::vector<::kestrix::volatility::VolatilityCubeConfiguration>&);
template std::vector<::kestrix::models::SimulationConfiguration> extract_configurations(
    nb::handle, const char*);
template nb::list configurations_to_python(
    const std::vector<::kestrix::models::SimulationConfiguration>&);

}  // namespace market::stores

namespace {

using utils::record::Kind;
using utils::record::Value;

// The records of from_dict_list: an array, a one-key object holding an array, or one record, each
// read as JSON is (a flag takes a boolean only). A failure is reported as from_dict reports it, at
// its path inside the input: "[1].enable_extrapolation", "key[1].quotes", or from the record.
template <class Record>
nb::list from_dict_list(nb::handle obj) {
  using Row = market::stores::Row<Record>;
  using utils::record::PathScope;
  conversion::HookFailures failures;
  // The normalised input is kept only so that raise_read_failure can describe it. The tree is what
  // the records are read from.
  auto [normalised, tree] = conversion::normalised_tree(obj, Row::kLabel);
  // Json origin makes the reader apply JSON typing, so a flag accepts only a boolean.
  utils::record::Reader reader(utils::record::Origin::Json);
  const Value* list = nullptr;
  // While engaged, this scope puts the lone member's key on the reader's path, so errors read like
  // "key[1].quotes". A non-text key appears as "?".
  std::optional<PathScope> key;
  // Only two shapes count as lists: a bare array, or an object with exactly one member whose value
  // is an array. An object with two members, or with one non-array member, falls through and is
  // read as a single record.
  if (tree.kind == Kind::Array) {
    list = &tree;
  } else if (tree.kind == Kind::Object && tree.members.size() == 1 &&
             tree.members[0].value.kind == Kind::Array) {
    const utils::record::Member& only = tree.members[0];
    key.emplace(reader, only.key_is_text ? std::string_view(only.key) : std::string_view("?"));
    list = &only.value;
  }
  // For a three-item array the count is 3, and for a single record it is 1. An empty array gives 0
  // and an empty list.
  const std::size_t count = list ? list->items.size() : 1;
  common::memory::reserve_objects(count);
  nb::list out = common::memory::new_list();
  for (std::size_t i = 0; i < count; ++i) {
    // The scope is created inside the loop, so each index is popped before the next one is pushed.
    // The path shows "[i]" only when a list is being read.
    std::optional<PathScope> index;
    if (list) index.emplace(reader, i);
    Record record{};
    // Each item is read into a value-initialised record. The first failure raises with the
    // reader's error, which carries the current key and index path, and discards all records read
    // so far.
    if (!utils::record::Codec<Record>::read(reader, list ? list->items[i] : tree, record))
      conversion::raise_read_failure(normalised, reader.take_error(), Row::kLabel);
    out.append(nb::cast(market::stores::Configuration<Record>{std::move(record)}));
  }
  return out;
}

// Registers the members shared by every configuration class, then hands the class to `extras`.
// Returns the class object.
template <class Record, class Extras>
nb::object define_configuration(nb::module_& scope, Extras&& extras) {
  using Row = market::stores::Row<Record>;
  using C = market::stores::Configuration<Record>;
  nb::class_<C> c(scope, Row::kName, Row::kDoc);
  c.def("to_dict", [](const C& self) { return representation::to_dict(self.value); });
  // Reads one record with this row's label. It does not reshape its input the way from_dict_list
  // does.
  c.def_static(
      "from_dict", [](nb::handle obj) { return C{conversion::from_py<Record>(obj, Row::kLabel)}; },
      nb::arg("obj"));
  c.def_static("from_dict_list", &from_dict_list<Record>, nb::arg("obj"));
  c.def("__repr__", [](nb::handle self) { return representation::class_repr(self); });
  // Extras run after the shared members, so a family member can add its own constructor or
  // factories. The empty lambdas used below add nothing.
  extras(c);
  return c;
}

}  // namespace

nb::object define_curve_configuration(nb::module_& scope) {
  using C = market::stores::CurveConfiguration;
  return define_configuration<::kestrix::rates::CurveConfiguration>(scope, [](nb::class_<C>& c) {
    // Arguments are read in a fixed order: quotes, enable_extrapolation, market_index,
    // day_counter, then interpolator. That order decides which error surfaces first when several
    // arguments are wrong.
    c.def(
        "__init__",
        [](C* self, nb::handle market_index, nb::handle quotes, nb::handle day_counter,
           nb::handle interpolator, nb::handle enable_extrapolation) {
          ::kestrix::rates::CurveConfiguration record;
          // None leaves the record's quotes as constructed. Otherwise each item must be a Python
          // str, and any other item type raises a TypeError.
          if (!quotes.is_none()) {
            for (const nb::object& q : common::binding::sequence_items(quotes, "quotes")) {
              if (!PyUnicode_Check(q.ptr()))
                common::binding::raise_type_error("argument 'quotes': expected str items");
              record.quotes.emplace_back(common::utf8_view(q));
            }
          }
          record.enable_extrapolation =
              common::binding::extract_bool(enable_extrapolation, "enable_extrapolation");
          record.market_index = conversion::extract_market_index(market_index);
          // A None day counter or interpolator keeps the record's own default rather than passing
          // None on.
          if (!day_counter.is_none())
            record.day_counter = conversion::extract_day_counter(day_counter);
          if (!interpolator.is_none())
            record.interpolator = conversion::extract_interpolator(interpolator);
          // Constructs the wrapper in place in the storage nanobind provides for __init__.
          new (self) C{std::move(record)};
        },
        nb::arg("market_index").none(), nb::arg("quotes").none() = nb::none(),
        nb::arg("day_counter").none() = nb::none(), nb::arg("interpolator").none() = nb::none(),
        nb::arg("enable_extrapolation").none() = nb::bool_(true));
    // All three indices are converted, in the order market, base, spread, before the record's
    // composite factory combines them.
    c.def_static(
        "composite",
        [](nb::handle market_index, nb::handle base_index, nb::handle spread_index) {
          auto m = conversion::extract_market_index(market_index);
          auto b = conversion::extract_market_index(base_index);
          auto s = conversion::extract_market_index(spread_index);
          return C{::kestrix::rates::CurveConfiguration::composite(std::move(m), std::move(b),
                                                                   std::move(s))};
        },
        nb::arg("market_index").none(), nb::arg("base_index").none(),
        nb::arg("spread_index").none());
  });
}

nb::object define_credit_curve_configuration(nb::module_& scope) {
  // These rows have no extras, so the shown code gives them only to_dict, from_dict,
  // from_dict_list and __repr__, with no __init__.
  return define_configuration<::kestrix::rates::CreditCurveConfiguration>(scope, [](auto&) {});
}

nb::object define_volatility_surface_configuration(nb::module_& scope) {
  return define_configuration<::kestrix::volatility::VolatilitySurfaceConfiguration>(scope,
                                                                                     [](auto&) {});
}

nb::object define_volatility_cube_configuration(nb::module_& scope) {
  return define_configuration<::kestrix::volatility::VolatilityCubeConfiguration>(scope,
                                                                                  [](auto&) {});
}

nb::object define_simulation_configuration(nb::module_& scope) {
  return define_configuration<::kestrix::models::SimulationConfiguration>(scope, [](auto&) {});
}

nb::object define_pricer_configuration(nb::module_& scope) {
  using C = market::stores::PricerConfiguration;
  return define_configuration<::kestrix::core::PricerConfiguration>(scope, [](nb::class_<C>& c) {
    // Builds a loan pricer configuration. The flag is read before the index, so a bad flag is
    // reported first.
    c.def_static(
        "loan",
        [](nb::handle refinancing_benchmark_index, nb::handle rebuild_amortization_for_fair_rate) {
          ::kestrix::core::LoanPricerParameters parameters;
          parameters.rebuild_amortization_for_fair_rate = common::binding::extract_bool(
              rebuild_amortization_for_fair_rate, "rebuild_amortization_for_fair_rate");
          // None leaves refinancing_benchmark_index at its default in LoanPricerParameters.
          if (!refinancing_benchmark_index.is_none()) {
            parameters.refinancing_benchmark_index =
                conversion::extract_market_index(refinancing_benchmark_index);
          }
          ::kestrix::core::PricerConfiguration record;
          // The instrument type and the pricer implementation are both set to loan, so the two
          // fields agree.
          record.instrument_type = ::kestrix::core::InstrumentType::Loan;
          record.pricer = ::kestrix::core::PricerImplementation::loan(std::move(parameters));
          return C{std::move(record)};
        },
        nb::arg("refinancing_benchmark_index").none() = nb::none(),
        nb::arg("rebuild_amortization_for_fair_rate").none() = nb::bool_(false));
  });
}

}  // namespace kestrix::bindings
