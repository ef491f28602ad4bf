// kestrix.BasisSwap, kestrix.CrossCurrencySwap and kestrix.FixFloatCrossCurrencySwap: rows of the
// product protocol, each with its constructor's read order and its native trade build.
#include "instruments/swaps.hpp"

#include "common/calendar_enums.hpp"
#include "common/dates.hpp"
#include "common/market_enums.hpp"
#include "common/time_enums.hpp"
#include "instruments/protocol.hpp"
#include "instruments/rates/makebasisswap.hpp"
#include "instruments/rates/makefixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/makefloatfloatcrosscurrencyswap.hpp"
#include "rates/interestrate.hpp"
#include "xva/makecontigentclaim.hpp"

template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::BasisSwapRecord> {
  using R = kestrix::bindings::pricing::products::BasisSwapRecord;
  static constexpr std::string_view name = "BasisSwap";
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

template <>
struct ProductRow<BasisSwapRecord> {
  static constexpr const char* kName = "BasisSwap";
  static constexpr const char* kFullName = "kestrix::instruments::products::BasisSwap";
  static constexpr const char* kDoc = "A float-vs-float single-currency basis swap.";
  static constexpr const char* kUndocumented = "identifier";
};

template <>
struct ProductRow<CrossCurrencySwapRecord> {
  static constexpr const char* kName = "CrossCurrencySwap";
  static constexpr const char* kFullName = "kestrix::instruments::products::CrossCurrencySwap";
  static constexpr const char* kDoc = "A float-vs-float cross-currency swap.";
  static constexpr const char* kUndocumented =
      "identifier start_date maturity_date domestic_currency foreign_currency "
      "domestic_market_index "
      "foreign_market_index";
};

template <>
struct ProductRow<FixFloatCrossCurrencySwapRecord> {
  static constexpr const char* kName = "FixFloatCrossCurrencySwap";
  static constexpr const char* kFullName =
      "kestrix::instruments::products::FixFloatCrossCurrencySwap";
  static constexpr const char* kDoc = "A fixed-vs-float cross-currency swap.";
  static constexpr const char* kUndocumented = "identifier";
};

template std::optional<BasisSwapRecord> extract(nb::handle);
template std::optional<CrossCurrencySwapRecord> extract(nb::handle);
template std::optional<FixFloatCrossCurrencySwapRecord> extract(nb::handle);

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::BasisSwapTrade<Num>> native_trade(const BasisSwapRecord& swap,
                                                             const extension::Position& position) {
  instruments::MakeBasisSwap<Num> maker;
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
  maker.side = position.side;
  maker.pay_spread = swap.pay_spread;
  maker.receive_spread = swap.receive_spread;
  KX_TRY(built, maker.build());
  return instruments::BasisSwapTrade<Num>{std::move(built), notional, position.trade_date,
                                          position.side};
}

}  // namespace

utils::Result<instruments::BasisSwapTrade<ad::Dual>> build_trade_dual(
    const BasisSwapRecord& swap, const extension::Position& position) {
  return native_trade<ad::Dual>(swap, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const BasisSwapRecord& swap, const extension::Position& position) {
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade.swap.legs, swap.identifier);
}

namespace {

template <class Num>
utils::Result<instruments::FloatFloatCrossCurrencySwapTrade<Num>> native_trade(
    const CrossCurrencySwapRecord& swap, const extension::Position& position) {
  instruments::MakeFloatFloatCrossCurrencySwap<Num> maker;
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
  maker.side = position.side;
  KX_TRY(built, maker.build());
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
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade.swap.legs, swap.identifier);
}

namespace {

template <class Num>
utils::Result<instruments::FixFloatCrossCurrencySwapTrade<Num>> native_trade(
    const FixFloatCrossCurrencySwapRecord& swap, const extension::Position& position) {
  instruments::MakeFixFloatCrossCurrencySwap<Num> maker;
  const double domestic = position.domestic_notional.value_or(swap.domestic_notional);
  const double foreign = position.foreign_notional.value_or(swap.foreign_notional);
  maker.identifier = swap.identifier;
  maker.domestic_notional = domestic;
  maker.foreign_notional = foreign;
  maker.fixed_rate = swap.fixed_rate;
  KX_TRY(definition,
         rates::RateDefinition::make(swap.day_counter, swap.compounding, swap.rate_frequency));
  maker.rate_definition = definition;
  maker.start_date = swap.start_date;
  maker.maturity_date = swap.maturity_date;
  maker.domestic_currency = swap.domestic_currency;
  maker.foreign_currency = swap.foreign_currency;
  maker.foreign_market_index = swap.floating_index;
  maker.domestic_leg_frequency = swap.domestic_leg_frequency;
  maker.foreign_leg_frequency = swap.foreign_leg_frequency;
  maker.side = position.side;
  maker.spread = swap.spread;
  KX_TRY(built, maker.build());
  return instruments::FixFloatCrossCurrencySwapTrade<Num>{std::move(built), domestic, foreign,
                                                          position.trade_date, position.side};
}

}  // namespace

utils::Result<instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>> build_trade_dual(
    const FixFloatCrossCurrencySwapRecord& swap, const extension::Position& position) {
  return native_trade<ad::Dual>(swap, position);
}

utils::Result<std::vector<::kestrix::xva::ContingentClaim>> claims(
    const FixFloatCrossCurrencySwapRecord& swap, const extension::Position& position) {
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade.swap.legs, swap.identifier);
}

}  // namespace pricing::products

namespace {

auto frequency_reader = [](nb::handle o) { return conversion::extract_frequency(o); };

}  // namespace

nb::object define_basis_swap(nb::module_& scope) {
  using R = products::BasisSwapRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle start_date,
         nb::handle maturity_date, nb::handle notional, nb::handle currency,
         nb::handle pay_market_index, nb::handle receive_market_index, nb::handle pay_spread,
         nb::handle receive_spread, nb::handle pay_leg_frequency,
         nb::handle receive_leg_frequency) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.notional = binding::extract_float(notional, "notional");
        r.pay_spread = products::read_optional_float(pay_spread, "pay_spread");
        r.receive_spread = products::read_optional_float(receive_spread, "receive_spread");
        r.start_date = conversion::extract_date(start_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        r.currency = conversion::extract_currency(currency);
        r.pay_market_index = conversion::extract_market_index(pay_market_index);
        r.receive_market_index = conversion::extract_market_index(receive_market_index);
        r.pay_leg_frequency =
            products::read_or(pay_leg_frequency, r.pay_leg_frequency, frequency_reader);
        r.receive_leg_frequency =
            products::read_or(receive_leg_frequency, r.receive_leg_frequency, frequency_reader);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("notional").none(), nb::arg("currency").none(), nb::arg("pay_market_index").none(),
      nb::arg("receive_market_index").none(), nb::arg("pay_spread").none() = nb::none(),
      nb::arg("receive_spread").none() = nb::none(),
      nb::arg("pay_leg_frequency").none() = nb::none(),
      nb::arg("receive_leg_frequency").none() = nb::none());
  return c;
}

nb::object define_cross_currency_swap(nb::module_& scope) {
  using R = products::CrossCurrencySwapRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle start_date,
         nb::handle maturity_date, nb::handle domestic_notional, nb::handle foreign_notional,
         nb::handle domestic_currency, nb::handle foreign_currency,
         nb::handle domestic_market_index, nb::handle foreign_market_index,
         nb::handle domestic_spread, nb::handle foreign_spread, nb::handle domestic_leg_frequency,
         nb::handle foreign_leg_frequency) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.domestic_notional = binding::extract_float(domestic_notional, "domestic_notional");
        r.foreign_notional = binding::extract_float(foreign_notional, "foreign_notional");
        // The spreads are plain floats: None is a wrong argument type, not an absent spread.
        r.domestic_spread = binding::extract_float(domestic_spread, "domestic_spread");
        r.foreign_spread = binding::extract_float(foreign_spread, "foreign_spread");
        r.start_date = conversion::extract_date(start_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        r.domestic_currency = conversion::extract_currency(domestic_currency);
        r.foreign_currency = conversion::extract_currency(foreign_currency);
        r.domestic_market_index = conversion::extract_market_index(domestic_market_index);
        r.foreign_market_index = conversion::extract_market_index(foreign_market_index);
        r.domestic_leg_frequency =
            products::read_or(domestic_leg_frequency, r.domestic_leg_frequency, frequency_reader);
        r.foreign_leg_frequency =
            products::read_or(foreign_leg_frequency, r.foreign_leg_frequency, frequency_reader);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("domestic_notional").none(), nb::arg("foreign_notional").none(),
      nb::arg("domestic_currency").none(), nb::arg("foreign_currency").none(),
      nb::arg("domestic_market_index").none(), nb::arg("foreign_market_index").none(),
      nb::arg("domestic_spread").none() = nb::float_(0.0),
      nb::arg("foreign_spread").none() = nb::float_(0.0),
      nb::arg("domestic_leg_frequency").none() = nb::none(),
      nb::arg("foreign_leg_frequency").none() = nb::none());
  return c;
}

nb::object define_fix_float_cross_currency_swap(nb::module_& scope) {
  using R = products::FixFloatCrossCurrencySwapRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle start_date,
         nb::handle maturity_date, nb::handle domestic_notional, nb::handle foreign_notional,
         nb::handle fixed_rate, nb::handle domestic_currency, nb::handle foreign_currency,
         nb::handle floating_index, nb::handle spread, nb::handle day_counter,
         nb::handle compounding, nb::handle rate_frequency, nb::handle domestic_leg_frequency,
         nb::handle foreign_leg_frequency) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.domestic_notional = binding::extract_float(domestic_notional, "domestic_notional");
        r.foreign_notional = binding::extract_float(foreign_notional, "foreign_notional");
        r.fixed_rate = binding::extract_float(fixed_rate, "fixed_rate");
        r.spread = products::read_optional_float(spread, "spread");
        r.start_date = conversion::extract_date(start_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        r.domestic_currency = conversion::extract_currency(domestic_currency);
        r.foreign_currency = conversion::extract_currency(foreign_currency);
        r.floating_index = conversion::extract_market_index(floating_index);
        r.day_counter = products::read_or(day_counter, r.day_counter, [](nb::handle o) {
          return conversion::extract_day_counter(o);
        });
        r.compounding = products::read_or(compounding, r.compounding, [](nb::handle o) {
          return conversion::extract_compounding(o);
        });
        r.rate_frequency = products::read_or(rate_frequency, r.rate_frequency, frequency_reader);
        r.domestic_leg_frequency =
            products::read_or(domestic_leg_frequency, r.domestic_leg_frequency, frequency_reader);
        r.foreign_leg_frequency =
            products::read_or(foreign_leg_frequency, r.foreign_leg_frequency, frequency_reader);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("domestic_notional").none(), nb::arg("foreign_notional").none(),
      nb::arg("fixed_rate").none(), nb::arg("domestic_currency").none(),
      nb::arg("foreign_currency").none(), nb::arg("floating_index").none(),
      nb::arg("spread").none() = nb::none(), nb::arg("day_counter").none() = nb::none(),
      nb::arg("compounding").none() = nb::none(), nb::arg("rate_frequency").none() = nb::none(),
      nb::arg("domestic_leg_frequency").none() = nb::none(),
      nb::arg("foreign_leg_frequency").none() = nb::none());
  return c;
}

}  // namespace kestrix::bindings
