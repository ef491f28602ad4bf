// kestrix.FxForward, kestrix.FxOption, kestrix.EquityForward and kestrix.EquityOption: rows of the
// product table.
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
#include "instruments/producttable.hpp"

// Field keys for FxForwardRecord's reader, in declaration order. Each of the four records in this
// file has one such entry.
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

// FxOption's keys: the six members of its record, in declaration order.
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

// EquityForward's keys, again in the record's declaration order.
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

// EquityOption's keys; the strike here is a volatility::Strike, not a plain number.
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

namespace {

// Checked before any other argument is read.
void check_strike(EquityForwardRecord& r, nb::handle) {
  // std::isfinite refuses NaN and both infinities, while zero and negative strikes pass. The check
  // reads r.strike, so it must run after the strike is read, which its check_rank of 2 against the
  // strike's rank of 1 provides.
  if (!std::isfinite(r.strike)) binding::raise_value_error("strike must be finite");
}

}  // namespace

// Ranks order the fields apart from the declaration order. The two price terms come right after
// the identifier, and the delivery date and currencies come after them.
template <>
struct ProductRow<FxForwardRecord> {
  using R = FxForwardRecord;
  static constexpr const char* kName = "FxForward";
  static constexpr const char* kFullName = "kestrix::instruments::products::FxForwardPy";
  static constexpr const char* kDoc = "A deliverable or non-deliverable FX forward.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 4;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::delivery_date, 3},
      {&R::base_currency, 4},
      {&R::quote_currency, 5},
      {&R::forward_price, 1},
      {&R::forward_points, 2},
      {&R::day_counter, 6},
      {&R::fixing_date, 7},
      {&R::settlement_currency, 8},
  });
};

// FxOption's row; the strike ranks before the expiry date, option type and currencies.
template <>
struct ProductRow<FxOptionRecord> {
  using R = FxOptionRecord;
  static constexpr const char* kName = "FxOption";
  static constexpr const char* kFullName = "kestrix::instruments::products::FxOptionPy";
  static constexpr const char* kDoc = "A European FX option.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 6;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::expiry_date, 2},
      {&R::strike, 1},
      {&R::option_type, 3},
      {&R::base_currency, 4},
      {&R::quote_currency, 5},
  });
};

// EquityForward's row. The strike is its only field with a check, run at rank 2, between the
// strike (1) and market_index (3).
template <>
struct ProductRow<EquityForwardRecord> {
  using R = EquityForwardRecord;
  static constexpr const char* kName = "EquityForward";
  static constexpr const char* kFullName = "kestrix::instruments::products::EquityForward";
  static constexpr const char* kDoc =
      "Equity forward contract; its position size belongs to `Trade`.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 5;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::market_index, 3},
      {&R::delivery_date, 4},
      {.member = &R::strike, .rank = 1, .check = check_strike, .check_rank = 2},
      {&R::currency, 5},
      {&R::day_counter, 6},
  });
};

// EquityOption's row; here the ranks follow the declaration order and every field is a plain
// entry.
template <>
struct ProductRow<EquityOptionRecord> {
  using R = EquityOptionRecord;
  static constexpr const char* kName = "EquityOption";
  static constexpr const char* kFullName = "kestrix::instruments::products::EquityOption";
  static constexpr const char* kDoc = "A European equity option.";
  static constexpr const char* kUndocumented = "identifier";
  static constexpr std::size_t kRequired = 5;
  static constexpr auto kFields = std::to_array<ProductField<R>>({
      {&R::identifier, 0},
      {&R::market_index, 1},
      {&R::expiry_date, 2},
      {&R::strike, 3},
      {&R::option_type, 4},
  });
};

// Explicit instantiations of the generic extract, one for each record whose row is defined above.
template std::optional<FxForwardRecord> extract(nb::handle);
template std::optional<FxOptionRecord> extract(nb::handle);
template std::optional<EquityForwardRecord> extract(nb::handle);
template std::optional<EquityOptionRecord> extract(nb::handle);

utils::Result<instruments::FxForwardTrade> build_trade(const FxForwardRecord& f,
                                                       const extension::Position& position) {
  // Copies each term to the maker. forward_price, forward_points and day_counter pass through as
  // optionals, so the maker sees which of them were given.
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
    // Only the pair together makes the forward non-deliverable. A fixing date given without a
    // settlement currency is read but has no effect here.
    maker.settlement = instruments::NonDeliverable{*f.settlement_currency, *f.fixing_date};
  }
  KX_TRY(built, maker.build());
  // The position size is the Trade's notional, or 1.0 when it has none; the forward's own terms
  // carry no size.
  return instruments::FxForwardTrade{std::move(built), position.notional.value_or(1.0),
                                     position.trade_date, position.side};
}

utils::Result<instruments::FxEuropeanOptionTrade> build_trade(const FxOptionRecord& o,
                                                              const extension::Position& position) {
  instruments::MakeFxEuropeanOption maker;
  maker.identifier = o.identifier;
  maker.expiry_date = o.expiry_date;
  // The record's plain number is taken as an absolute strike.
  maker.strike = volatility::Strike::absolute(o.strike);
  maker.option_type = o.option_type;
  maker.base_currency = o.base_currency;
  maker.quote_currency = o.quote_currency;
  // The pair is built from the same two currencies, base first, so it cannot disagree with
  // base_currency and quote_currency.
  maker.fx_pair = indices::FxPair{o.base_currency, o.quote_currency};
  // A maker error is returned as it is, before any trade exists.
  KX_TRY(built, maker.build());
  return instruments::FxEuropeanOptionTrade{std::move(built), position.notional.value_or(1.0),
                                            position.trade_date, position.side};
}

utils::Result<instruments::EquityForwardTrade> build_trade(const EquityForwardRecord& f,
                                                           const extension::Position& position) {
  // Copies the six record terms. Their day counter defaults to Actual360 in the record when the
  // caller gives none.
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
  // The option is built by its constructor rather than a maker, so this overload has no error path
  // of its own. The size follows the same 1.0 default as the others.
  return instruments::EquityEuropeanOptionTrade{std::move(option), position.notional.value_or(1.0),
                                                position.trade_date, position.side};
}

}  // namespace pricing::products

// Each define_ function registers one class through define_product and returns that class object.
nb::object define_fx_forward(nb::module_& scope) {
  return products::define_product<products::FxForwardRecord>(scope);
}

nb::object define_fx_option(nb::module_& scope) {
  return products::define_product<products::FxOptionRecord>(scope);
}

nb::object define_equity_forward(nb::module_& scope) {
  return products::define_product<products::EquityForwardRecord>(scope);
}

nb::object define_equity_option(nb::module_& scope) {
  return products::define_product<products::EquityOptionRecord>(scope);
}

}  // namespace kestrix::bindings
