// kestrix.CapFloor, kestrix.CapletFloorlet, kestrix.RateFutures and kestrix.EuropeanSwaption: rows
// of the product protocol.
#include "instruments/rateoptions.hpp"

#include "common/dates.hpp"
#include "common/market_enums.hpp"
#include "common/option_enums.hpp"
#include "common/strike.hpp"
#include "common/time_enums.hpp"
#include "instruments/protocol.hpp"
#include "instruments/rates/makecapfloor.hpp"
#include "instruments/rates/makeeuropeanswaption.hpp"
#include "instruments/rates/makeratefutures.hpp"
#include "common/calendar_enums.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar_binding.hpp"
#include <cmath>

template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::CapFloorRecord> {
  using R = kestrix::bindings::pricing::products::CapFloorRecord;
  static constexpr std::string_view name = "CapFloor";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{
      field("identifier", &R::identifier),       field("start_date", &R::start_date),
      field("maturity_date", &R::maturity_date), field("strike", &R::strike),
      field("notional", &R::notional),           field("currency", &R::currency),
      field("market_index", &R::market_index),   field("cap_floor_type", &R::cap_floor_type),
      field("frequency", &R::frequency)};
};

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

template <>
struct ProductRow<CapFloorRecord> {
  static constexpr const char* kName = "CapFloor";
  static constexpr const char* kFullName = "kestrix::instruments::products::CapFloorPy";
  static constexpr const char* kDoc = "An interest-rate cap or floor.";
  static constexpr const char* kUndocumented = "identifier";
};

template <>
struct ProductRow<CapletFloorletRecord> {
  static constexpr const char* kName = "CapletFloorlet";
  static constexpr const char* kFullName = "kestrix::instruments::products::CapletFloorletPy";
  static constexpr const char* kDoc = "A single caplet or floorlet.";
  static constexpr const char* kUndocumented = "identifier";
};

template <>
struct ProductRow<RateFuturesRecord> {
  static constexpr const char* kName = "RateFutures";
  static constexpr const char* kFullName = "kestrix::instruments::products::RateFuturesPy";
  static constexpr const char* kDoc = "An exchange-traded interest-rate futures position.";
  static constexpr const char* kUndocumented = "identifier";
};

template <>
struct ProductRow<EuropeanSwaptionRecord> {
  static constexpr const char* kName = "EuropeanSwaption";
  static constexpr const char* kFullName = "kestrix::instruments::products::EuropeanSwaption";
  static constexpr const char* kDoc =
      "European option to enter a payer or receiver fixed/floating swap at expiry.";
  static constexpr const char* kUndocumented =
      "identifier notional strike swaption_type expiry_date maturity_date";
};

template std::optional<EuropeanSwaptionRecord> extract(nb::handle);
template std::optional<RateFuturesRecord> extract(nb::handle);
template std::optional<CapFloorRecord> extract(nb::handle);
template std::optional<CapletFloorletRecord> extract(nb::handle);

utils::Result<instruments::CapFloorTrade> build_trade(const CapFloorRecord& cap,
                                                      const extension::Position& position) {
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
  KX_TRY(built, maker.build());
  return instruments::CapFloorTrade{std::move(built), notional, position.trade_date, position.side};
}

utils::Result<instruments::CapletFloorletTrade> build_trade(const CapletFloorletRecord& c,
                                                            const extension::Position& position) {
  instruments::CapletFloorlet caplet(c.strike, c.identifier, c.market_index, c.fixing_date,
                                     c.start_accrual_date, c.end_accrual_date, c.payment_date,
                                     c.payoff_type, std::nullopt, c.currency);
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
  KX_TRY(built, maker.build());
  return instruments::RateFuturesTrade{std::move(built), position.num_contracts,
                                       position.trade_date, position.side};
}

utils::Result<instruments::EuropeanSwaptionTrade<ad::Dual>> build_trade_dual(
    const EuropeanSwaptionRecord& s, const extension::Position& position) {
  instruments::MakeSwaption<ad::Dual> maker;
  maker.identifier = s.identifier;
  maker.strike = s.strike;
  maker.notional = 1.0;
  maker.expiry_date = s.expiry_date;
  maker.maturity_date = s.maturity_date;
  maker.currency = s.currency;
  maker.market_index = s.market_index;
  KX_TRY(definition, rates::RateDefinition::make(s.day_counter, s.compounding, s.rate_frequency));
  maker.rate_definition = definition;
  maker.fixed_leg_frequency = s.fixed_leg_frequency;
  maker.floating_leg_frequency = s.floating_leg_frequency;
  maker.swaption_type = s.swaption_type;
  maker.calendar = s.calendar;
  KX_TRY(built, maker.build());
  return instruments::EuropeanSwaptionTrade<ad::Dual>{
      std::move(built), position.notional.value_or(s.notional), position.trade_date, position.side};
}

}  // namespace pricing::products

nb::object define_cap_floor(nb::module_& scope) {
  using R = products::CapFloorRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle start_date,
         nb::handle maturity_date, nb::handle strike, nb::handle notional, nb::handle currency,
         nb::handle market_index, nb::handle cap_floor_type, nb::handle frequency) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.strike = binding::extract_float(strike, "strike");
        r.notional = binding::extract_float(notional, "notional");
        r.start_date = conversion::extract_date(start_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        r.market_index = conversion::extract_market_index(market_index);
        r.currency = conversion::extract_currency(currency);
        r.cap_floor_type = conversion::extract_cap_floor_type(cap_floor_type);
        r.frequency = products::read_or(
            frequency, r.frequency, [](nb::handle o) { return conversion::extract_frequency(o); });
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("strike").none(), nb::arg("notional").none(), nb::arg("currency").none(),
      nb::arg("market_index").none(), nb::arg("cap_floor_type").none(),
      nb::arg("frequency").none() = nb::none());
  return c;
}

nb::object define_caplet_floorlet(nb::module_& scope) {
  using R = products::CapletFloorletRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle fixing_date,
         nb::handle start_accrual_date, nb::handle end_accrual_date, nb::handle payment_date,
         nb::handle strike, nb::handle currency, nb::handle market_index, nb::handle payoff_type) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.market_index = conversion::extract_market_index(market_index);
        r.currency = conversion::extract_currency(currency);
        r.fixing_date = conversion::extract_date(fixing_date);
        r.start_accrual_date = conversion::extract_date(start_accrual_date);
        r.end_accrual_date = conversion::extract_date(end_accrual_date);
        r.payment_date = conversion::extract_date(payment_date);
        r.payoff_type = conversion::extract_caplet_floorlet_type(payoff_type);
        r.strike = conversion::extract_strike(strike);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("fixing_date").none(),
      nb::arg("start_accrual_date").none(), nb::arg("end_accrual_date").none(),
      nb::arg("payment_date").none(), nb::arg("strike").none(), nb::arg("currency").none(),
      nb::arg("market_index").none(), nb::arg("payoff_type").none());
  return c;
}

nb::object define_rate_futures(nb::module_& scope) {
  using R = products::RateFuturesRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle start_date,
         nb::handle end_date, nb::handle futures_price, nb::handle market_index,
         nb::handle contract_size) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.futures_price = binding::extract_float(futures_price, "futures_price");
        r.contract_size = products::read_optional_float(contract_size, "contract_size");
        r.market_index = conversion::extract_market_index(market_index);
        r.start_date = conversion::extract_date(start_date);
        r.end_date = conversion::extract_date(end_date);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("end_date").none(),
      nb::arg("futures_price").none(), nb::arg("market_index").none(),
      nb::arg("contract_size").none() = nb::none());
  return c;
}

nb::object define_european_swaption(nb::module_& scope) {
  using R = products::EuropeanSwaptionRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle expiry_date,
         nb::handle maturity_date, nb::handle strike, nb::handle notional, nb::handle currency,
         nb::handle market_index, nb::handle swaption_type, nb::handle day_counter,
         nb::handle compounding, nb::handle rate_frequency, nb::handle fixed_leg_frequency,
         nb::handle floating_leg_frequency, nb::handle calendar) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.strike = binding::extract_float(strike, "strike");
        r.notional = binding::extract_float(notional, "notional");
        r.expiry_date = conversion::extract_date(expiry_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        // Negative zero passes; NaN fails.
        if (!std::isfinite(r.strike) || !std::isfinite(r.notional) || r.notional < 0.0 ||
            !(r.expiry_date < r.maturity_date)) {
          binding::raise_value_error(
              "swaption requires finite strike, non-negative finite notional, and maturity after "
              "expiry");
        }
        r.currency = conversion::extract_currency(currency);
        r.market_index = conversion::extract_market_index(market_index);
        auto frequency = [](nb::handle o) { return conversion::extract_frequency(o); };
        r.swaption_type = products::read_or(swaption_type, r.swaption_type, [](nb::handle o) {
          return conversion::extract_swaption_type(o);
        });
        r.day_counter = products::read_or(day_counter, r.day_counter, [](nb::handle o) {
          return conversion::extract_day_counter(o);
        });
        r.compounding = products::read_or(compounding, r.compounding, [](nb::handle o) {
          return conversion::extract_compounding(o);
        });
        r.rate_frequency = products::read_or(rate_frequency, r.rate_frequency, frequency);
        r.fixed_leg_frequency =
            products::read_or(fixed_leg_frequency, r.fixed_leg_frequency, frequency);
        r.floating_leg_frequency =
            products::read_or(floating_leg_frequency, r.floating_leg_frequency, frequency);
        if (!calendar.is_none()) r.calendar = conversion::extract_calendar(calendar);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("expiry_date").none(), nb::arg("maturity_date").none(),
      nb::arg("strike").none(), nb::arg("notional").none(), nb::arg("currency").none(),
      nb::arg("market_index").none(), nb::arg("swaption_type").none() = nb::none(),
      nb::arg("day_counter").none() = nb::none(), nb::arg("compounding").none() = nb::none(),
      nb::arg("rate_frequency").none() = nb::none(),
      nb::arg("fixed_leg_frequency").none() = nb::none(),
      nb::arg("floating_leg_frequency").none() = nb::none(),
      nb::arg("calendar").none() = nb::none());
  return c;
}

}  // namespace kestrix::bindings
