// The product class protocol and kestrix.Swap.
#include "instruments/products.hpp"
#include "instruments/protocol.hpp"

#include <string>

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
#include "instruments/rates/makeswap.hpp"
#include "rates/interestrate.hpp"
#include "time/types.hpp"
#include "xva/makecontigentclaim.hpp"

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

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
using pricing::products::Product;
using pricing::products::Swap;
using pricing::products::SwapRecord;

namespace {

constexpr const char* kSwapUndocumented =
    "identifier start_date maturity_date notional fixed_rate currency market_index";

}  // namespace

namespace pricing::products {

template <>
struct ProductRow<SwapRecord> {
  static constexpr const char* kName = "Swap";
  static constexpr const char* kFullName = "kestrix::instruments::products::Swap";
  static constexpr const char* kDoc = "A vanilla fixed-vs-floating interest rate swap.";
  static constexpr const char* kUndocumented = kSwapUndocumented;
};

template std::optional<SwapRecord> extract(nb::handle);

namespace {

// The native trade on either number: the AD number for pricing, plain doubles for claims.
template <class Num>
utils::Result<instruments::SwapTrade<Num>> native_trade(const SwapRecord& swap,
                                                        const extension::Position& position) {
  instruments::MakeSwap<Num> maker;
  const double notional = position.notional.value_or(swap.notional);
  maker.identifier = swap.identifier;
  maker.fixed_rate = swap.fixed_rate;
  maker.notional = notional;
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
  if (swap.spread) maker.spread = *swap.spread;
  KX_TRY(built, maker.build());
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
  KX_TRY(trade, native_trade<double>(swap, position));
  return ::kestrix::xva::into_contingent_claims(trade);
}

}  // namespace pricing::products

nb::object define_swap(nb::module_& scope) {
  auto c = pricing::products::def_product_class<SwapRecord>(scope);
  c.def(
      "__init__",
      [](Swap* self, nb::handle identifier, nb::handle start_date, nb::handle maturity_date,
         nb::handle notional, nb::handle fixed_rate, nb::handle currency, nb::handle market_index,
         nb::handle spread, nb::handle day_counter, nb::handle compounding,
         nb::handle rate_frequency, nb::handle fixed_leg_frequency,
         nb::handle floating_leg_frequency) {
        SwapRecord r;
        if (!PyUnicode_Check(identifier.ptr()))
          binding::raise_type_error("argument 'identifier': expected str");
        r.identifier = common::utf8(identifier);
        r.notional = binding::extract_float(notional, "notional");
        r.fixed_rate = binding::extract_float(fixed_rate, "fixed_rate");
        if (!spread.is_none()) r.spread = binding::extract_float(spread, "spread");
        r.start_date = conversion::extract_date(start_date);
        r.maturity_date = conversion::extract_date(maturity_date);
        r.currency = conversion::extract_currency(currency);
        r.market_index = conversion::extract_market_index(market_index);
        if (!day_counter.is_none()) r.day_counter = conversion::extract_day_counter(day_counter);
        if (!compounding.is_none()) r.compounding = conversion::extract_compounding(compounding);
        if (!rate_frequency.is_none())
          r.rate_frequency = conversion::extract_frequency(rate_frequency);
        if (!fixed_leg_frequency.is_none())
          r.fixed_leg_frequency = conversion::extract_frequency(fixed_leg_frequency);
        if (!floating_leg_frequency.is_none()) {
          r.floating_leg_frequency = conversion::extract_frequency(floating_leg_frequency);
        }
        new (self) Swap();
        self->identifier = r.identifier;
        self->value = std::move(r);
      },
      nb::arg("identifier").none(), nb::arg("start_date").none(), nb::arg("maturity_date").none(),
      nb::arg("notional").none(), nb::arg("fixed_rate").none(), nb::arg("currency").none(),
      nb::arg("market_index").none(), nb::arg("spread").none() = nb::none(),
      nb::arg("day_counter").none() = nb::none(), nb::arg("compounding").none() = nb::none(),
      nb::arg("rate_frequency").none() = nb::none(),
      nb::arg("fixed_leg_frequency").none() = nb::none(),
      nb::arg("floating_leg_frequency").none() = nb::none());
  return c;
}

}  // namespace kestrix::bindings
