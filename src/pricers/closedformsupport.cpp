// Shared steps of the closed-form pricers.
#include "pricers/closedformsupport.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrix::pricers::detail {

// The state's value is empty until a valuation has recorded one, so there is no node to sweep from
// yet; callers such as the CDS sensitivities value first when it is empty.
utils::Result<void> sweep_from(const core::PricerState& state) {
  if (!state.value) return std::unexpected(utils::KXError::node_not_indexed());
  return state.value->backward_to_mark();
}

void add_discount_curve(std::vector<core::ConstructedElementRequest>& list,
                        const indices::MarketIndex& index) {
  // A request counts only when it is a discount curve and also names this index. A credit curve on
  // the same index does not count, so the market data request names each discount curve once.
  const bool named = std::ranges::any_of(list, [&](const core::ConstructedElementRequest& r) {
    return r.kind == core::ConstructedElementRequest::Kind::DiscountCurve &&
           r.market_index == index;
  });
  if (!named) list.push_back(core::ConstructedElementRequest::discount_curve(index));
}

utils::Result<ad::Dual> to_base_currency(const core::PricerState& state, ad::Dual value,
                                         currencies::Currency currency) {
  // Without market data there is no base currency to compare against, so this fails before any
  // rate is read.
  if (!state.market_data)
    return std::unexpected(utils::KXError::not_found("MarketDataResponse not available."));
  // When the currency is already the base currency, the value returns untouched: no rate is read
  // and no node is added.
  if (state.market_data->base_currency == currency) return value;
  // A failed rate lookup is returned as is. Otherwise the value is multiplied by the rate, for
  // example 100 times a rate of 1.1 gives 110.
  KX_TRY(rate, state.get_exchange_rate(currency, state.market_data->base_currency));
  ad::Dual converted = value * rate;
  return converted;
}

utils::Result<void> expiry_passed() {
  return std::unexpected(utils::KXError::invalid_value("time to expiry must be positive"));
}

utils::Result<void> require_black_surface(const volatility::VolatilitySurface& surface,
                                          const indices::MarketIndex& index) {
  // Only a Normal surface is refused; every other volatility type passes.
  if (surface.volatility_type() == volatility::VolatilityType::Normal) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Black pricing requires a Black volatility surface, got Normal for {}",
                    index.to_string())));
  }
  return {};
}

double resolve_strike(const volatility::Strike& strike, double forward, RelativeStrike relative) {
  switch (strike.kind()) {
    case volatility::Strike::Kind::Absolute: return strike.value();
    case volatility::Strike::Kind::Atm: return forward;
    // With a forward of 0.03 and x = 0.1, Scaled gives 0.03 × 1.1 = 0.033. With a forward of 100
    // and x = 5, Shifted gives 105.
    case volatility::Strike::Kind::Relative:
      return relative == RelativeStrike::Scaled ? forward * (1.0 + strike.value())
                                                : forward + strike.value();
  }
  // This is reached only when the kind is none of the three cases above.
  return forward;
}

}  // namespace kestrix::pricers::detail
