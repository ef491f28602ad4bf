// kestrix.Swap: its row of the product table and its native trade build.
#include "instruments/products.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/representation.hpp"
#include "common/text.hpp"
#include "common/time_enums.hpp"
#include "instruments/producttable.hpp"
#include "instruments/rates/makeswap.hpp"
#include "rates/interestrate.hpp"
#include "time/types.hpp"
#include "xva/makecontigentclaim.hpp"

// The record's field table, which RecordMember searches to turn each row member into an index and
// name, and which flags_read walks. The row below must list these thirteen fields in this same
// order, or row_follows_record fails the build.
template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::SwapRecord> {
  using R = kestrix::bindings::pricing::products::SwapRecord;
  static constexpr std::string_view name = "Swap";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),
                 field("start_date", &R::start_date),
                 field("maturity_date", &R::maturity_date),
                 field("notional", &R::notional),
                 field("fixed_rate", &R::fixed_rate),
                 field("currency", &R::currency),
                 field("market_index", &R::market_index),
                 field("spread", &R::spread),
                 field("day_counter", &R::day_counter),
                 field("compounding", &R::compounding),
                 field("rate_frequency", &R::rate_frequency),
                 field("fixed_leg_frequency", &R::fixed_leg_frequency),
                 field("floating_leg_frequency", &R::floating_leg_frequency)};
};

namespace kestrix::bindings {

namespace nb = nanobind;

namespace pricing::products {

// The Swap row: kFields follows the record order, which is also the constructor signature order.
// The second number is the read rank, so the constructor reads identifier, then notional,
// fixed_rate and spread, then the dates. If both notional and start_date are bad, the notional
// error (rank 1) is raised before the start_date one (rank 4).
template <>
struct ProductRow<SwapRecord> {
  using R = SwapRecord;
  static constexpr const char* kName = "Swap";
  static constexpr const char* kFullName = "kestrix::instruments::products::Swap";
  static constexpr const char* kDoc = "A vanilla fixed-vs-floating interest rate swap.";
  // These are exactly the seven required arguments. They get no property doc, while every later
  // field gets the standard read-only doc.
  static constexpr const char* kUndocumented =
      "identifier start_date maturity_date notional fixed_rate currency market_index";
  // The first seven fields (identifier through market_index) are read even when None is passed. A
  // later argument given as None keeps the record's default, such as SOFR or Actual360.
  static constexpr std::size_t kRequired = 7;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 4},
      {&R::maturity_date, 5},
      {&R::notional, 1},
      {&R::fixed_rate, 2},
      {&R::currency, 6},
      {&R::market_index, 7},
      {&R::spread, 3},
      {&R::day_counter, 8},
      {&R::compounding, 9},
      {&R::rate_frequency, 10},
      {&R::fixed_leg_frequency, 11},
      {&R::floating_leg_frequency, 12},
  });
};

// Instantiates the extract template from producttable.hpp for the Swap record.
template std::optional<SwapRecord> extract(nb::handle);

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::SwapTrade<Num>> native_trade(const SwapRecord& swap,
                                                        const extension::Position& position) {
  instruments::MakeSwap<Num> maker;
  // The position's notional, when present, replaces the swap's. The same value is given to both
  // the maker and the returned trade.
  const double notional = position.notional.value_or(swap.notional);
  maker.identifier = swap.identifier;
  maker.fixed_rate = swap.fixed_rate;
  maker.notional = notional;
  // The rate definition is built from the three rate fields before anything else can fail. An
  // invalid combination of these fields ends the build at this point.
  KX_TRY(definition,
         rates::RateDefinition::make(swap.day_counter, swap.compounding, swap.rate_frequency));
  maker.rate_definition = definition;
  maker.start_date = swap.start_date;
  maker.maturity_date = swap.maturity_date;
  maker.market_index = swap.market_index;
  maker.currency = swap.currency;
  maker.fixed_leg_frequency = swap.fixed_leg_frequency;
  maker.floating_leg_frequency = swap.floating_leg_frequency;
  maker.side = position.side;
  // With no spread given, the maker keeps its own default spread.
  if (swap.spread) maker.spread = *swap.spread;
  KX_TRY(built, maker.build());
  // The built swap is paired with the resolved notional and the position's trade date and side.
  return instruments::SwapTrade<Num>{std::move(built), notional, position.trade_date,
                                     position.side};
}

}  // namespace

utils::Result<instruments::SwapTrade<ad::Dual>> build_trade_dual(
    const SwapRecord& swap, const extension::Position& position) {
  return native_trade<ad::Dual>(swap, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const SwapRecord& swap, const extension::Position& position) {
  // Claims are built from the plain-double trade, not the AD one.
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade);
}

namespace {

// Registered once per class and kept for the process, as the classes are.
std::vector<std::pair<PyObject*, ArgumentsRead>>& arguments_reads() {
  // A function-local static list of class and reader pairs, filled by define_product. Entries are
  // never removed.
  static std::vector<std::pair<PyObject*, ArgumentsRead>> reads;
  return reads;
}

}  // namespace

void add_arguments_read(nb::handle cls, ArgumentsRead read) {
  // The added reference keeps the class alive, so the raw pointer stored in the list stays valid.
  arguments_reads().emplace_back(cls.inc_ref().ptr(), read);
}

nb::object constructor_arguments(nb::handle cls, nb::handle arguments) {
  // A cls that is not a type skips the lookup and gets the arguments back unchanged.
  if (PyType_Check(cls.ptr())) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Registered classes are tried in registration order, and the first one that cls derives from
    // supplies the reader. A Python subclass of Swap therefore uses Swap's flag reader.
    for (const auto& [product_class, read] : arguments_reads()) {
      if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(product_class)))
        return read(arguments);
    }
  }
  // Returns the same dict as a new reference, not a copy.
  return nb::borrow(arguments);
}

}  // namespace pricing::products

nb::object define_swap(nb::module_& scope) {
  // Builds the class from the row and registers its flag reader for constructor_arguments.
  return pricing::products::define_product<pricing::products::SwapRecord>(scope);
}

}  // namespace kestrix::bindings
