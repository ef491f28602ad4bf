// kestrix.FxForward, kestrix.FxOption, kestrix.EquityForward and kestrix.EquityOption: rows of the
// product protocol.
#include "instruments/fxequity.hpp"

#include <cmath>

#include "common/calendar_enums.hpp"
#include "common/dates.hpp"
#include "common/market_enums.hpp"
#include "common/option_enums.hpp"
#include "common/strike.hpp"
#include "instruments/equity/makeequityforward.hpp"
#include "instruments/fx/makefxeuropeanoption.hpp"
#include "instruments/fx/makefxforward.hpp"
#include "instruments/protocol.hpp"

template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::FxForwardRecord> {
  using R = kestrix::bindings::pricing::products::FxForwardRecord;
  static constexpr std::string_view name = "FxForward";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("identifier", &R::identifier),
                                            field("delivery_date", &R::delivery_date),
                                            field("base_currency", &R::base_currency),
                                            field("quote_currency", &R::quote_currency),
                                            field("forward_price", &R::forward_price),
                                            field("forward_points", &R::forward_points),
                                            field("day_counter", &R::day_counter),
                                            field("fixing_date", &R::fixing_date),
                                            field("settlement_currency", &R::settlement_currency)};
};

template <>
struct kestrix::utils::record::RecordTraits<kestrix::bindings::pricing::products::FxOptionRecord> {
  using R = kestrix::bindings::pricing::products::FxOptionRecord;
  static constexpr std::string_view name = "FxOption";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("identifier", &R::identifier),
                                            field("expiry_date", &R::expiry_date),
                                            field("strike", &R::strike),
                                            field("option_type", &R::option_type),
                                            field("base_currency", &R::base_currency),
                                            field("quote_currency", &R::quote_currency)};
};

template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::EquityForwardRecord> {
  using R = kestrix::bindings::pricing::products::EquityForwardRecord;
  static constexpr std::string_view name = "EquityForward";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier),       field("market_index", &R::market_index),
                 field("delivery_date", &R::delivery_date), field("strike", &R::strike),
                 field("currency", &R::currency),           field("day_counter", &R::day_counter)};
};

template <>
struct kestrix::utils::record::RecordTraits<
    kestrix::bindings::pricing::products::EquityOptionRecord> {
  using R = kestrix::bindings::pricing::products::EquityOptionRecord;
  static constexpr std::string_view name = "EquityOption";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("identifier", &R::identifier), field("market_index", &R::market_index),
                 field("expiry_date", &R::expiry_date), field("strike", &R::strike),
                 field("option_type", &R::option_type)};
};

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace binding = common::binding;
namespace products = pricing::products;

namespace pricing::products {

template <>
struct ProductRow<FxForwardRecord> {
  static constexpr const char* kName = "FxForward";
  static constexpr const char* kFullName = "kestrix::instruments::products::FxForwardPy";
  static constexpr const char* kDoc = "A deliverable or non-deliverable FX forward.";
  static constexpr const char* kUndocumented = "identifier";
};

template <>
struct ProductRow<FxOptionRecord> {
  static constexpr const char* kName = "FxOption";
  static constexpr const char* kFullName = "kestrix::instruments::products::FxOptionPy";
  static constexpr const char* kDoc = "A European FX option.";
  static constexpr const char* kUndocumented = "identifier";
};

template <>
struct ProductRow<EquityForwardRecord> {
  static constexpr const char* kName = "EquityForward";
  static constexpr const char* kFullName = "kestrix::instruments::products::EquityForward";
  static constexpr const char* kDoc =
      "Equity forward contract; its position size belongs to `Trade`.";
  static constexpr const char* kUndocumented = "identifier";
};

template <>
struct ProductRow<EquityOptionRecord> {
  static constexpr const char* kName = "EquityOption";
  static constexpr const char* kFullName = "kestrix::instruments::products::EquityOption";
  static constexpr const char* kDoc = "A European equity option.";
  static constexpr const char* kUndocumented = "identifier";
};

template std::optional<FxForwardRecord> extract(nb::handle);
template std::optional<FxOptionRecord> extract(nb::handle);
template std::optional<EquityForwardRecord> extract(nb::handle);
template std::optional<EquityOptionRecord> extract(nb::handle);

utils::Result<instruments::FxForwardTrade> build_trade(const FxForwardRecord& f,
                                                       const extension::Position& position) {
  instruments::MakeFxForward maker;
  maker.identifier = f.identifier;
  maker.delivery_date = f.delivery_date;
  maker.base_currency = f.base_currency;
  maker.quote_currency = f.quote_currency;
  maker.forward_price = f.forward_price;
  maker.forward_points = f.forward_points;
  maker.day_counter = f.day_counter;
  // A lone non-deliverable term leaves the forward deliverable.
  if (f.fixing_date && f.settlement_currency) {
    maker.settlement = instruments::NonDeliverable{*f.settlement_currency, *f.fixing_date};
  }
  KX_TRY(built, maker.build());
  return instruments::FxForwardTrade{std::move(built), position.notional.value_or(1.0),
                                     position.trade_date, position.side};
}

utils::Result<instruments::FxEuropeanOptionTrade> build_trade(const FxOptionRecord& o,
                                                              const extension::Position& position) {
  instruments::MakeFxEuropeanOption maker;
  maker.identifier = o.identifier;
  maker.expiry_date = o.expiry_date;
  maker.strike = volatility::Strike::absolute(o.strike);
  maker.option_type = o.option_type;
  maker.base_currency = o.base_currency;
  maker.quote_currency = o.quote_currency;
  maker.fx_pair = indices::FxPair{o.base_currency, o.quote_currency};
  KX_TRY(built, maker.build());
  return instruments::FxEuropeanOptionTrade{std::move(built), position.notional.value_or(1.0),
                                            position.trade_date, position.side};
}

utils::Result<instruments::EquityForwardTrade> build_trade(const EquityForwardRecord& f,
                                                           const extension::Position& position) {
  instruments::MakeEquityForward maker;
  maker.identifier = f.identifier;
  maker.market_index = f.market_index;
  maker.delivery_date = f.delivery_date;
  maker.strike = f.strike;
  maker.currency = f.currency;
  maker.day_counter = f.day_counter;
  KX_TRY(built, maker.build());
  return instruments::EquityForwardTrade{std::move(built), position.notional.value_or(1.0),
                                         position.trade_date, position.side};
}

utils::Result<instruments::EquityEuropeanOptionTrade> build_trade(
    const EquityOptionRecord& o, const extension::Position& position) {
  // The class carries neither a day counter nor a currency: the native option takes Actual360
  // and USD.
  instruments::EquityEuropeanOption option(o.strike, o.identifier, o.market_index, o.expiry_date,
                                           o.option_type, ::kestrix::time::DayCounter::Actual360,
                                           currencies::Currency::USD);
  return instruments::EquityEuropeanOptionTrade{std::move(option), position.notional.value_or(1.0),
                                                position.trade_date, position.side};
}

}  // namespace pricing::products

namespace {

auto currency_reader = [](nb::handle o) { return conversion::extract_currency(o); };

}  // namespace

nb::object define_fx_forward(nb::module_& scope) {
  using R = products::FxForwardRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle delivery_date,
         nb::handle base_currency, nb::handle quote_currency, nb::handle forward_price,
         nb::handle forward_points, nb::handle day_counter, nb::handle fixing_date,
         nb::handle settlement_currency) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.forward_price = products::read_optional_float(forward_price, "forward_price");
        r.forward_points = products::read_optional_float(forward_points, "forward_points");
        r.delivery_date = conversion::extract_date(delivery_date);
        r.base_currency = conversion::extract_currency(base_currency);
        r.quote_currency = conversion::extract_currency(quote_currency);
        if (!day_counter.is_none()) r.day_counter = conversion::extract_day_counter(day_counter);
        if (!fixing_date.is_none()) r.fixing_date = conversion::extract_date(fixing_date);
        if (!settlement_currency.is_none())
          r.settlement_currency = currency_reader(settlement_currency);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("delivery_date").none(),
      nb::arg("base_currency").none(), nb::arg("quote_currency").none(),
      nb::arg("forward_price").none() = nb::none(), nb::arg("forward_points").none() = nb::none(),
      nb::arg("day_counter").none() = nb::none(), nb::arg("fixing_date").none() = nb::none(),
      nb::arg("settlement_currency").none() = nb::none());
  return c;
}

nb::object define_fx_option(nb::module_& scope) {
  using R = products::FxOptionRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle expiry_date,
         nb::handle strike, nb::handle option_type, nb::handle base_currency,
         nb::handle quote_currency) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.strike = binding::extract_float(strike, "strike");
        r.expiry_date = conversion::extract_date(expiry_date);
        r.option_type = conversion::extract_option_type(option_type);
        r.base_currency = conversion::extract_currency(base_currency);
        r.quote_currency = conversion::extract_currency(quote_currency);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("expiry_date").none(), nb::arg("strike").none(),
      nb::arg("option_type").none(), nb::arg("base_currency").none(),
      nb::arg("quote_currency").none());
  return c;
}

nb::object define_equity_forward(nb::module_& scope) {
  using R = products::EquityForwardRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle market_index,
         nb::handle delivery_date, nb::handle strike, nb::handle currency, nb::handle day_counter) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.strike = binding::extract_float(strike, "strike");
        // Checked before any other argument is read.
        if (!std::isfinite(r.strike)) binding::raise_value_error("strike must be finite");
        r.market_index = conversion::extract_market_index(market_index);
        r.delivery_date = conversion::extract_date(delivery_date);
        r.currency = conversion::extract_currency(currency);
        if (!day_counter.is_none()) r.day_counter = conversion::extract_day_counter(day_counter);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("market_index").none(), nb::arg("delivery_date").none(),
      nb::arg("strike").none(), nb::arg("currency").none(),
      nb::arg("day_counter").none() = nb::none());
  return c;
}

nb::object define_equity_option(nb::module_& scope) {
  using R = products::EquityOptionRecord;
  auto c = products::def_product_class<R>(scope);
  c.def(
      "__init__",
      [](products::Product<R>* self, nb::handle identifier, nb::handle market_index,
         nb::handle expiry_date, nb::handle strike, nb::handle option_type) {
        R r;
        r.identifier = products::read_text(identifier, "identifier");
        r.market_index = conversion::extract_market_index(market_index);
        r.expiry_date = conversion::extract_date(expiry_date);
        r.strike = conversion::extract_strike(strike);
        r.option_type = conversion::extract_option_type(option_type);
        products::emplace_product(self, std::move(r));
      },
      nb::arg("identifier").none(), nb::arg("market_index").none(), nb::arg("expiry_date").none(),
      nb::arg("strike").none(), nb::arg("option_type").none());
  return c;
}

}  // namespace kestrix::bindings
