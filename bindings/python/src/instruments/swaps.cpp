// kestrix.BasisSwap, kestrix.CrossCurrencySwap and kestrix.FixFloatCrossCurrencySwap: rows of the
// product table, each with its constructor's read order and its native trade build.
#include "instruments/swaps.hpp"

#include "common/calendar_enums.hpp"
#include "common/dates.hpp"
#include "common/market_enums.hpp"
#include "common/time_enums.hpp"
#include "instruments/producttable.hpp"
#include "instruments/rates/makebasisswap.hpp"
#include "instruments/rates/makefixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/makefloatfloatcrosscurrencyswap.hpp"
#include "rates/interestrate.hpp"
#include "xva/makecontigentclaim.hpp"

// Eleven keys, each matching its member name. Pay and receive legs each have their own index,
// spread and frequency, but they share one notional and one currency.
template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::BasisSwapRecord> {
  using R = kestrix::bindings::pricing::products::BasisSwapRecord;
  static constexpr std::string_view name = "BasisSwap";
  // The reader is not told to reject keys outside the tuple. All three traits in this file use the
  // same setting.
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),
                 field("start_date", &R::start_date),
                 field("maturity_date", &R::maturity_date),
                 field("notional", &R::notional),
                 field("currency", &R::currency),
                 field("pay_market_index", &R::pay_market_index),
                 field("receive_market_index", &R::receive_market_index),
                 field("pay_spread", &R::pay_spread),
                 field("receive_spread", &R::receive_spread),
                 field("pay_leg_frequency", &R::pay_leg_frequency),
                 field("receive_leg_frequency", &R::receive_leg_frequency)};
};

// Every leg-level value comes as a domestic_/foreign_ pair: notional, currency, market index,
// spread and leg frequency.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::CrossCurrencySwapRecord> {
  using R = kestrix::bindings::pricing::products::CrossCurrencySwapRecord;
  static constexpr std::string_view name = "CrossCurrencySwap";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),
                 field("start_date", &R::start_date),
                 field("maturity_date", &R::maturity_date),
                 field("domestic_notional", &R::domestic_notional),
                 field("foreign_notional", &R::foreign_notional),
                 field("domestic_currency", &R::domestic_currency),
                 field("foreign_currency", &R::foreign_currency),
                 field("domestic_market_index", &R::domestic_market_index),
                 field("foreign_market_index", &R::foreign_market_index),
                 field("domestic_spread", &R::domestic_spread),
                 field("foreign_spread", &R::foreign_spread),
                 field("domestic_leg_frequency", &R::domestic_leg_frequency),
                 field("foreign_leg_frequency", &R::foreign_leg_frequency)};
};

// There is a single floating_index and a single spread instead of a pair. native_trade puts
// floating_index on the foreign leg as its market index.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::FixFloatCrossCurrencySwapRecord> {
  using R = kestrix::bindings::pricing::products::FixFloatCrossCurrencySwapRecord;
  static constexpr std::string_view name = "FixFloatCrossCurrencySwap";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),
                 field("start_date", &R::start_date),
                 field("maturity_date", &R::maturity_date),
                 field("domestic_notional", &R::domestic_notional),
                 field("foreign_notional", &R::foreign_notional),
                 field("fixed_rate", &R::fixed_rate),
                 field("domestic_currency", &R::domestic_currency),
                 field("foreign_currency", &R::foreign_currency),
                 field("floating_index", &R::floating_index),
                 field("spread", &R::spread),
                 field("day_counter", &R::day_counter),
                 field("compounding", &R::compounding),
                 field("rate_frequency", &R::rate_frequency),
                 field("domestic_leg_frequency", &R::domestic_leg_frequency),
                 field("foreign_leg_frequency", &R::foreign_leg_frequency)};
};

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace binding = common::binding;
namespace products = pricing::products;

namespace pricing::products {

namespace {

// Returns a new Python float 0.0 on each call. It serves as the fallback for both
// CrossCurrencySwap spreads, so an omitted spread is read as 0.0.
nb::object zero() { return nb::float_(0.0); }

}  // namespace

// Read order by rank: notional (1), pay_spread (2) and receive_spread (3), then the dates (4 to
// 5), currency (6), the two indices (7 to 8) and the two leg frequencies (9 to 10).
template <>
struct ProductRow<BasisSwapRecord> {
  using R = BasisSwapRecord;
  static constexpr const char* kName = "BasisSwap";
  static constexpr const char* kFullName = "kestrix::instruments::products::BasisSwap";
  static constexpr const char* kDoc = "A float-vs-float single-currency basis swap.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 7;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 4},
      {&R::maturity_date, 5},
      {&R::notional, 1},
      {&R::currency, 6},
      {&R::pay_market_index, 7},
      {&R::receive_market_index, 8},
      {&R::pay_spread, 2},
      {&R::receive_spread, 3},
      {&R::pay_leg_frequency, 9},
      {&R::receive_leg_frequency, 10},
  });
};

template <>
struct ProductRow<CrossCurrencySwapRecord> {
  using R = CrossCurrencySwapRecord;
  static constexpr const char* kName = "CrossCurrencySwap";
  static constexpr const char* kFullName = "kestrix::instruments::products::CrossCurrencySwap";
  // With LegNotionals, the position carries one notional per leg. native_trade below reads them as
  // position.domestic_notional and position.foreign_notional.
  static constexpr extension::PositionFields kPosition{extension::PositionAmounts::LegNotionals};
  static constexpr const char* kDoc = "A float-vs-float cross-currency swap.";
  static constexpr const char* kUndocumented =
      "identifier start_date maturity_date domestic_currency foreign_currency "
      "domestic_market_index foreign_market_index";
  static constexpr std::size_t kRequired = 9;
  // The spreads are plain floats defaulting to zero: None is a wrong argument type, not an
  // absent spread.
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 5},
      {&R::maturity_date, 6},
      {&R::domestic_notional, 1},
      {&R::foreign_notional, 2},
      {&R::domestic_currency, 7},
      {&R::foreign_currency, 8},
      {&R::domestic_market_index, 9},
      {&R::foreign_market_index, 10},
      {.member = &R::domestic_spread, .rank = 3, .fallback = zero},
      {.member = &R::foreign_spread, .rank = 4, .fallback = zero},
      {&R::domestic_leg_frequency, 11},
      {&R::foreign_leg_frequency, 12},
  });
};

// Read order by rank: the two notionals (1 to 2), fixed_rate (3) and spread (4), then the dates (5
// to 6), the currencies (7 to 8), floating_index (9), the three rate-definition members (10 to 12)
// and the leg frequencies (13 to 14).
template <>
struct ProductRow<FixFloatCrossCurrencySwapRecord> {
  using R = FixFloatCrossCurrencySwapRecord;
  static constexpr const char* kName = "FixFloatCrossCurrencySwap";
  static constexpr const char* kFullName =
      "kestrix::instruments::products::FixFloatCrossCurrencySwap";
  static constexpr extension::PositionFields kPosition{extension::PositionAmounts::LegNotionals};
  static constexpr const char* kDoc = "A fixed-vs-float cross-currency swap.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 9;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 5},
      {&R::maturity_date, 6},
      {&R::domestic_notional, 1},
      {&R::foreign_notional, 2},
      {&R::fixed_rate, 3},
      {&R::domestic_currency, 7},
      {&R::foreign_currency, 8},
      {&R::floating_index, 9},
      {&R::spread, 4},
      {&R::day_counter, 10},
      {&R::compounding, 11},
      {&R::rate_frequency, 12},
      {&R::domestic_leg_frequency, 13},
      {&R::foreign_leg_frequency, 14},
  });
};

// Explicit instantiations of extract for the three swap records, placed after their ProductRow
// specializations so that each one is declared before use.
template std::optional<BasisSwapRecord> extract(nb::handle);
template std::optional<CrossCurrencySwapRecord> extract(nb::handle);
template std::optional<FixFloatCrossCurrencySwapRecord> extract(nb::handle);

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::BasisSwapTrade<Num>> native_trade(const BasisSwapRecord& swap,
                                                             const extension::Position& position) {
  // Num picks only the maker's number type. The record fields copied in are plain doubles and
  // enums for either choice.
  instruments::MakeBasisSwap<Num> maker;
  // The same resolved notional goes to both the maker and the trade. For example, with no position
  // notional and a record notional of 10,000,000, both get 10,000,000.
  const double notional = position.notional.value_or(swap.notional);
  maker.identifier = swap.identifier;
  maker.notional = notional;
  maker.start_date = swap.start_date;
  maker.maturity_date = swap.maturity_date;
  maker.currency = swap.currency;
  maker.pay_market_index = swap.pay_market_index;
  maker.receive_market_index = swap.receive_market_index;
  maker.pay_leg_frequency = swap.pay_leg_frequency;
  maker.receive_leg_frequency = swap.receive_leg_frequency;
  // position.side is set on the maker as well as on the trade, so the built swap and the trade
  // carry the same side.
  maker.side = position.side;
  maker.pay_spread = swap.pay_spread;
  maker.receive_spread = swap.receive_spread;
  // The trade is formed only from the value KX_TRY takes out of build()'s Result.
  KX_TRY(built, maker.build());
  return instruments::BasisSwapTrade<Num>{std::move(built), notional, position.trade_date,
                                          position.side};
}

}  // namespace

// The pricing entry uses ad::Dual. claims below builds the double version from the same record and
// position, so both resolve the same notional and side.
utils::Result<instruments::BasisSwapTrade<ad::Dual>> build_trade_dual(
    const BasisSwapRecord& swap, const extension::Position& position) {
  return native_trade<ad::Dual>(swap, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const BasisSwapRecord& swap, const extension::Position& position) {
  // A full double trade is built first, then only its swap legs and the record's identifier go to
  // into_contingent_claims. If the build fails, its error returns before any conversion.
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade.swap.legs, swap.identifier);
}

namespace {

template <class Num>
utils::Result<instruments::FloatFloatCrossCurrencySwapTrade<Num>> native_trade(
    const CrossCurrencySwapRecord& swap, const extension::Position& position) {
  instruments::MakeFloatFloatCrossCurrencySwap<Num> maker;
  // Each leg falls back on its own. A position domestic notional of 1,000,000 with no foreign
  // notional gives a domestic value of 1,000,000 and a foreign value equal to the record's
  // foreign_notional.
  const double domestic = position.domestic_notional.value_or(swap.domestic_notional);
  const double foreign = position.foreign_notional.value_or(swap.foreign_notional);
  maker.identifier = swap.identifier;
  maker.start_date = swap.start_date;
  maker.maturity_date = swap.maturity_date;
  maker.domestic_notional = domestic;
  maker.foreign_notional = foreign;
  maker.domestic_spread = swap.domestic_spread;
  maker.foreign_spread = swap.foreign_spread;
  maker.domestic_currency = swap.domestic_currency;
  maker.foreign_currency = swap.foreign_currency;
  maker.domestic_market_index = swap.domestic_market_index;
  maker.foreign_market_index = swap.foreign_market_index;
  maker.domestic_leg_frequency = swap.domestic_leg_frequency;
  maker.foreign_leg_frequency = swap.foreign_leg_frequency;
  // As with the basis swap, the side goes to both the maker and the trade.
  maker.side = position.side;
  KX_TRY(built, maker.build());
  // Both resolved leg notionals are carried on the trade in domestic-then-foreign order, matching
  // the maker's values.
  return instruments::FloatFloatCrossCurrencySwapTrade<Num>{std::move(built), domestic, foreign,
                                                            position.trade_date, position.side};
}

}  // namespace

utils::Result<instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>> build_trade_dual(
    const CrossCurrencySwapRecord& swap, const extension::Position& position) {
  return native_trade<ad::Dual>(swap, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const CrossCurrencySwapRecord& swap, const extension::Position& position) {
  // The conversion matches the basis swap's: double trade, then legs and identifier only.
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade.swap.legs, swap.identifier);
}

namespace {

template <class Num>
utils::Result<instruments::FixFloatCrossCurrencySwapTrade<Num>> native_trade(
    const FixFloatCrossCurrencySwapRecord& swap, const extension::Position& position) {
  instruments::MakeFixFloatCrossCurrencySwap<Num> maker;
  // The legs resolve separately, just as in the float-float swap, and both values are reused on
  // the trade below.
  const double domestic = position.domestic_notional.value_or(swap.domestic_notional);
  const double foreign = position.foreign_notional.value_or(swap.foreign_notional);
  maker.identifier = swap.identifier;
  maker.domestic_notional = domestic;
  maker.foreign_notional = foreign;
  maker.fixed_rate = swap.fixed_rate;
  // The rate definition is made from three record members before the dates and currencies are set.
  // If it fails, that error returns and build() is never reached.
  KX_TRY(definition,
         rates::RateDefinition::make(swap.day_counter, swap.compounding, swap.rate_frequency));
  maker.rate_definition = definition;
  maker.start_date = swap.start_date;
  maker.maturity_date = swap.maturity_date;
  maker.domestic_currency = swap.domestic_currency;
  maker.foreign_currency = swap.foreign_currency;
  // floating_index becomes the foreign leg's market index. This maker is given no domestic market
  // index.
  maker.foreign_market_index = swap.floating_index;
  maker.domestic_leg_frequency = swap.domestic_leg_frequency;
  maker.foreign_leg_frequency = swap.foreign_leg_frequency;
  maker.side = position.side;
  // The single record spread is set on the maker as is. Unlike the float-float swap's spreads, it
  // has no zero fallback in the row.
  maker.spread = swap.spread;
  KX_TRY(built, maker.build());
  // The trade carries both resolved leg notionals, in the same order as the float-float trade.
  return instruments::FixFloatCrossCurrencySwapTrade<Num>{std::move(built), domestic, foreign,
                                                          position.trade_date, position.side};
}

}  // namespace

utils::Result<instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>> build_trade_dual(
    const FixFloatCrossCurrencySwapRecord& swap, const extension::Position& position) {
  // This wrapper only fixes Num to ad::Dual. Everything else is shared with the double path
  // through native_trade.
  return native_trade<ad::Dual>(swap, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixFloatCrossCurrencySwapRecord& swap, const extension::Position& position) {
  // The fixed-float swap is built in doubles here, so any rate-definition or build error stops
  // claims as well.
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade.swap.legs, swap.identifier);
}

}  // namespace pricing::products

// Each define_* function passes its record type to define_product, which uses that record's
// ProductRow specialization defined above.
nb::object define_basis_swap(nb::module_& scope) {
  return products::define_product<products::BasisSwapRecord>(scope);
}

nb::object define_cross_currency_swap(nb::module_& scope) {
  return products::define_product<products::CrossCurrencySwapRecord>(scope);
}

nb::object define_fix_float_cross_currency_swap(nb::module_& scope) {
  return products::define_product<products::FixFloatCrossCurrencySwapRecord>(scope);
}

}  // namespace kestrix::bindings
