// The native route: product rows in their fixed order.
#include "core/dispatch.hpp"

#include <memory>

#include "common/errors.hpp"
#include "core/context.hpp"
#include "pricers/cashflows/discountedcashflowpricer.hpp"

namespace kestrix::bindings::pricing::context {

namespace errors = common::errors;

std::optional<::kestrix::core::EvaluationResults> evaluate_native(const PricingContext& context,
                                                                  const extension::Trade& trade,
                                                                  std::span<const ::kestrix::core::Request> requests,
                                                                  const ::kestrix::core::MarketView& view) {
  if (auto swap = products::extract<products::SwapRecord>(trade.instrument)) {
    auto native = errors::unwrap(products::build_trade_dual(*swap, trade.position));
    return errors::unwrap(price_swap(native, requests, view, context.native.csa_policy()));
  }
  return std::nullopt;
}

utils::Result<::kestrix::core::EvaluationResults> price_swap(const instruments::SwapTrade<ad::Dual>& trade,
                                                             std::span<const ::kestrix::core::Request> requests,
                                                             const ::kestrix::core::MarketView& view,
                                                             const ::kestrix::core::SingleCurveCSADiscountPolicy& policy) {
  pricers::DiscountedCashflowPricer<instruments::SwapTrade<ad::Dual>> pricer;
  pricer.set_discount_policy(std::make_unique<::kestrix::core::SingleCurveCSADiscountPolicy>(policy));
  return pricer.evaluate(trade, requests, view);
}

}  // namespace kestrix::bindings::pricing::context
