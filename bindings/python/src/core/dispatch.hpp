// The native route of an evaluation: the product classes tried in a fixed order, each building
// its native trade and running its native pricer against the market view.
#pragma once

#include <span>

#include <nanobind/nanobind.h>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/extension.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/request.hpp"
#include "instruments/products.hpp"

namespace kestrix::bindings::pricing::context {

struct PricingContext;

// The native result for the trade's instrument, or none when no product class fits it.
std::optional<::kestrix::core::EvaluationResults> evaluate_native(
    const PricingContext& context, const extension::Trade& trade,
    std::span<const ::kestrix::core::Request> requests, const ::kestrix::core::MarketView& view);

// The discounted-cashflow pricer under the CSA policy, for any trade it routes.
template <class Trade>
utils::Result<::kestrix::core::EvaluationResults> price_cashflows(
    const Trade& trade, std::span<const ::kestrix::core::Request> requests,
    const ::kestrix::core::MarketView& view,
    const ::kestrix::core::SingleCurveCSADiscountPolicy& policy);
// The fixed-income policy of bonds, notes and deposits: the context's own when it has one, else
// the CSA collateral index for the collateral currency.
::kestrix::core::FixedIncomeDiscountPolicy bond_discount_policy(const PricingContext& context,
                                                                bool prefer_instrument_index);
// The loan's policy: the bond policy without preferring an instrument index.
::kestrix::core::FixedIncomeDiscountPolicy build_loan_discount_policy(
    const PricingContext& context);

// The swap's native pricer.
utils::Result<::kestrix::core::EvaluationResults> price_swap(
    const instruments::SwapTrade<ad::Dual>& trade,
    std::span<const ::kestrix::core::Request> requests, const ::kestrix::core::MarketView& view,
    const ::kestrix::core::SingleCurveCSADiscountPolicy& policy);

}  // namespace kestrix::bindings::pricing::context
