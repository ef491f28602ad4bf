// kestrix.CapFloor, kestrix.CapletFloorlet, kestrix.RateFutures and kestrix.EuropeanSwaption: rows
// of the product table.
#include "instruments/rateoptions.hpp"

#include "common/dates.hpp"
#include "common/market_enums.hpp"
#include "common/option_enums.hpp"
#include "common/strike.hpp"
#include "common/time_enums.hpp"
#include "instruments/producttable.hpp"
#include "instruments/rates/makecapfloor.hpp"
#include "instruments/rates/makeeuropeanswaption.hpp"
#include "instruments/rates/makeratefutures.hpp"
#include "common/calendar_enums.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar_binding.hpp"
#include <cmath>

// Maps each CapFloorRecord member to the string key the record reader uses for it. In every entry
// the key text matches the member name, so renaming a member means changing both halves of its
// field() pair.
template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::CapFloorRecord> {
  using R = kestrix::bindings::pricing::products::CapFloorRecord;
  static constexpr std::string_view name = "CapFloor";
  // With false here, the reader is not told to reject keys outside the fields tuple. All four
  // traits in this file use the same setting.
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{
      field("identifier", &R::identifier),       field("start_date", &R::start_date),
      field("maturity_date", &R::maturity_date), field("strike", &R::strike),
      field("notional", &R::notional),           field("currency", &R::currency),
      field("market_index", &R::market_index),   field("cap_floor_type", &R::cap_floor_type),
      field("frequency", &R::frequency)};
};

// The caplet record has no notional key. Its trade size comes only from the position's notional,
// or from 1.0 when the position has none, as build_trade below shows.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::CapletFloorletRecord> {
  using R = kestrix::bindings::pricing::products::CapletFloorletRecord;
  static constexpr std::string_view name = "CapletFloorlet";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("identifier", &R::identifier),
                                            field("fixing_date", &R::fixing_date),
                                            field("start_accrual_date", &R::start_accrual_date),
                                            field("end_accrual_date", &R::end_accrual_date),
                                            field("payment_date", &R::payment_date),
                                            field("strike", &R::strike),
                                            field("currency", &R::currency),
                                            field("market_index", &R::market_index),
                                            field("payoff_type", &R::payoff_type)};
};

// contract_size is a std::optional<double> on the record. This key therefore fills an optional
// member, which build_trade passes to MakeRateFutures unchanged.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::RateFuturesRecord> {
  using R = kestrix::bindings::pricing::products::RateFuturesRecord;
  static constexpr std::string_view name = "RateFutures";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{
      field("identifier", &R::identifier),     field("start_date", &R::start_date),
      field("end_date", &R::end_date),         field("futures_price", &R::futures_price),
      field("market_index", &R::market_index), field("contract_size", &R::contract_size)};
};

// Fourteen keys, the most of the four records. day_counter, compounding and rate_frequency are not
// set on the maker one by one; build_trade_dual joins them through rates::RateDefinition::make.
template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::EuropeanSwaptionRecord> {
  using R = kestrix::bindings::pricing::products::EuropeanSwaptionRecord;
  static constexpr std::string_view name = "EuropeanSwaption";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),
                 field("expiry_date", &R::expiry_date),
                 field("maturity_date", &R::maturity_date),
                 field("strike", &R::strike),
                 field("notional", &R::notional),
                 field("currency", &R::currency),
                 field("market_index", &R::market_index),
                 field("swaption_type", &R::swaption_type),
                 field("day_counter", &R::day_counter),
                 field("compounding", &R::compounding),
                 field("rate_frequency", &R::rate_frequency),
                 field("fixed_leg_frequency", &R::fixed_leg_frequency),
                 field("floating_leg_frequency", &R::floating_leg_frequency),
                 field("calendar", &R::calendar)};
};

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace binding = common::binding;
namespace products = pricing::products;

namespace pricing::products {

namespace {

// Read once the numbers and both dates are in. Negative zero passes; NaN fails.
void check_terms(EuropeanSwaptionRecord& r, nb::handle) {
  // Any one failed test rejects the record. Expiry equal to maturity fails, because !(a < b) is
  // then true. A notional of -1.0 fails the sign test, while -0.0 compares equal to 0.0 and
  // passes. A NaN strike fails std::isfinite. The nb::handle argument is not read.
  if (!std::isfinite(r.strike) || !std::isfinite(r.notional) || r.notional < 0.0 ||
      !(r.expiry_date < r.maturity_date)) {
    // The single message covers all four conditions, so it does not say which one failed.
    binding::raise_value_error(
        "swaption requires finite strike, non-negative finite notional, and maturity after "
        "expiry");
  }
}

}  // namespace

// Each kFields entry pairs a record member with a rank, and the ranks set the read order. Here
// strike (1) and notional (2) are read before start_date (3) and maturity_date (4), so the read
// order differs from the record's declaration order.
template <>
struct ProductRow<CapFloorRecord> {
  using R = CapFloorRecord;
  static constexpr const char* kName = "CapFloor";
  static constexpr const char* kFullName = "kestrix::instruments::products::CapFloorPy";
  static constexpr const char* kDoc = "An interest-rate cap or floor.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 8;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 3},
      {&R::maturity_date, 4},
      {&R::strike, 1},
      {&R::notional, 2},
      {&R::currency, 6},
      {&R::market_index, 5},
      {&R::cap_floor_type, 7},
      {&R::frequency, 8},
  });
};

// The ranks put market_index at 1 and currency at 2, then the four dates at 3 to 6, payoff_type at
// 7 and strike last at 8, even though strike is declared before currency.
template <>
struct ProductRow<CapletFloorletRecord> {
  using R = CapletFloorletRecord;
  static constexpr const char* kName = "CapletFloorlet";
  static constexpr const char* kFullName = "kestrix::instruments::products::CapletFloorletPy";
  static constexpr const char* kDoc = "A single caplet or floorlet.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 9;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::fixing_date, 3},
      {&R::start_accrual_date, 4},
      {&R::end_accrual_date, 5},
      {&R::payment_date, 6},
      {&R::strike, 8},
      {&R::currency, 2},
      {&R::market_index, 1},
      {&R::payoff_type, 7},
  });
};

template <>
struct ProductRow<RateFuturesRecord> {
  using R = RateFuturesRecord;
  static constexpr const char* kName = "RateFutures";
  static constexpr const char* kFullName = "kestrix::instruments::products::RateFuturesPy";
  // This is the only row in this file that sets kPosition, with Contracts. It matches build_trade
  // for futures, which reads position.num_contracts and not a notional.
  static constexpr extension::PositionFields kPosition{extension::PositionAmounts::Contracts};
  static constexpr const char* kDoc = "An exchange-traded interest-rate futures position.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 5;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::start_date, 4},
      {&R::end_date, 5},
      {&R::futures_price, 1},
      {&R::market_index, 3},
      {&R::contract_size, 2},
  });
};

template <>
struct ProductRow<EuropeanSwaptionRecord> {
  using R = EuropeanSwaptionRecord;
  static constexpr const char* kName = "EuropeanSwaption";
  static constexpr const char* kFullName = "kestrix::instruments::products::EuropeanSwaption";
  static constexpr const char* kDoc =
      "European option to enter a payer or receiver fixed/floating swap at expiry.";
  static constexpr const char* kUndocumented =
      "identifier notional strike swaption_type expiry_date maturity_date";
  static constexpr std::size_t kRequired = 7;
  // Only maturity_date has a check attached. Its check_rank of 5 comes after strike (1), notional
  // (2), expiry_date (3) and maturity_date (4), which are every value check_terms reads. It comes
  // before currency at 6.
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::expiry_date, 3},
      {.member = &R::maturity_date, .rank = 4, .check = check_terms, .check_rank = 5},
      {&R::strike, 1},
      {&R::notional, 2},
      {&R::currency, 6},
      {&R::market_index, 7},
      {&R::swaption_type, 8},
      {&R::day_counter, 9},
      {&R::compounding, 10},
      {&R::rate_frequency, 11},
      {&R::fixed_leg_frequency, 12},
      {&R::floating_leg_frequency, 13},
      {&R::calendar, 14},
  });
};

// Explicit instantiations of extract for the four records, placed after the ProductRow
// specializations above. Each specialization must be declared before any use that would
// instantiate it.
template std::optional<EuropeanSwaptionRecord> extract(nb::handle);
template std::optional<RateFuturesRecord> extract(nb::handle);
template std::optional<CapFloorRecord> extract(nb::handle);
template std::optional<CapletFloorletRecord> extract(nb::handle);

utils::Result<instruments::CapFloorTrade> build_trade(const CapFloorRecord& cap,
                                                      const extension::Position& position) {
  // The same resolved value goes to both the maker and the trade. For example, a position notional
  // of 5,000,000 over a record notional of 1,000,000 builds and carries 5,000,000 in both.
  const double notional = position.notional.value_or(cap.notional);
  instruments::MakeCapFloor maker;
  maker.identifier = cap.identifier;
  maker.strike = cap.strike;
  maker.notional = notional;
  maker.start_date = cap.start_date;
  maker.maturity_date = cap.maturity_date;
  maker.market_index = cap.market_index;
  maker.currency = cap.currency;
  maker.cap_floor_type = cap.cap_floor_type;
  maker.frequency = cap.frequency;
  // maker.build() returns a Result. The trade below is formed only from the value KX_TRY takes out
  // of it.
  KX_TRY(built, maker.build());
  return instruments::CapFloorTrade{std::move(built), notional, position.trade_date, position.side};
}

utils::Result<instruments::CapletFloorletTrade> build_trade(const CapletFloorletRecord& c,
                                                            const extension::Position& position) {
  // The arguments are positional, with strike first, identifier second and currency last. The
  // ninth argument is passed as std::nullopt. Changing the record's field order leaves this call
  // alone, but reordering these arguments does not.
  instruments::CapletFloorlet caplet(c.strike, c.identifier, c.market_index, c.fixing_date,
                                     c.start_accrual_date, c.end_accrual_date, c.payment_date,
                                     c.payoff_type, std::nullopt, c.currency);
  // There is no builder and no KX_TRY step. The result is formed straight from the constructed
  // caplet, with a notional of 1.0 when the position gives none.
  return instruments::CapletFloorletTrade{std::move(caplet), position.notional.value_or(1.0),
                                          position.trade_date, position.side};
}

utils::Result<instruments::RateFuturesTrade> build_trade(const RateFuturesRecord& f,
                                                         const extension::Position& position) {
  instruments::MakeRateFutures maker;
  maker.identifier = f.identifier;
  maker.market_index = f.market_index;
  maker.futures_price = f.futures_price;
  maker.start_date = f.start_date;
  maker.end_date = f.end_date;
  maker.contract_size = f.contract_size;
  // The trade is formed only from the value KX_TRY takes out of build()'s Result.
  KX_TRY(built, maker.build());
  // position.num_contracts passes through as it is, and the record has no size of its own to fall
  // back on.
  return instruments::RateFuturesTrade{std::move(built), position.num_contracts,
                                       position.trade_date, position.side};
}

utils::Result<instruments::EuropeanSwaptionTrade<ad::Dual>> build_trade_dual(
    const EuropeanSwaptionRecord& s, const extension::Position& position) {
  instruments::MakeSwaption<ad::Dual> maker;
  maker.identifier = s.identifier;
  maker.strike = s.strike;
  // Fixed at 1.0 whatever the record's notional field says. The record's notional only reaches the
  // trade below.
  maker.notional = 1.0;
  maker.expiry_date = s.expiry_date;
  maker.maturity_date = s.maturity_date;
  maker.currency = s.currency;
  maker.market_index = s.market_index;
  // The rate definition is made before maker.build(). If RateDefinition::make fails, that error is
  // what returns and the maker is never built.
  KX_TRY(definition, rates::RateDefinition::make(s.day_counter, s.compounding, s.rate_frequency));
  maker.rate_definition = definition;
  maker.fixed_leg_frequency = s.fixed_leg_frequency;
  maker.floating_leg_frequency = s.floating_leg_frequency;
  maker.swaption_type = s.swaption_type;
  maker.calendar = s.calendar;
  KX_TRY(built, maker.build());
  // With no position notional and s.notional of 2,000,000, the trade carries 2,000,000 over a swap
  // built with unit notional.
  return instruments::EuropeanSwaptionTrade<ad::Dual>{
      std::move(built), position.notional.value_or(s.notional), position.trade_date, position.side};
}

}  // namespace pricing::products

// Each define_* function hands its record type to define_product, which works from that record's
// ProductRow specialization defined above in this file.
nb::object define_cap_floor(nb::module_& scope) {
  return products::define_product<products::CapFloorRecord>(scope);
}

nb::object define_caplet_floorlet(nb::module_& scope) {
  return products::define_product<products::CapletFloorletRecord>(scope);
}

nb::object define_rate_futures(nb::module_& scope) {
  return products::define_product<products::RateFuturesRecord>(scope);
}

nb::object define_european_swaption(nb::module_& scope) {
  return products::define_product<products::EuropeanSwaptionRecord>(scope);
}

}  // namespace kestrix::bindings
