// The native route: product rows in their fixed order.
#include "core/dispatch.hpp"

#include <memory>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "core/context.hpp"
#include "instruments/fixedincome/bondproduct.hpp"
#include "instruments/fixedincome/depositproduct.hpp"
#include "instruments/fixedincome/loanproduct.hpp"
#include "instruments/fixedincome/steppedbondproduct.hpp"
#include "instruments/fixedincome/noteproduct.hpp"
#include "pricers/cashflows/discountedcashflowpricer.hpp"
#include "pricers/fixedincome/loanpricer.hpp"

namespace kestrix::bindings::pricing::context {

namespace errors = common::errors;

namespace {

// A fresh discounted-cashflow pricer for the trade under the given policy.
template <class NativeTrade>
::kestrix::core::EvaluationResults price_cashflows(const NativeTrade& trade,
                                                   std::span<const ::kestrix::core::Request> requests,
                                                   const ::kestrix::core::MarketView& view,
                                                   std::unique_ptr<::kestrix::core::DiscountPolicy> policy) {
  pricers::DiscountedCashflowPricer<NativeTrade> pricer;
  pricer.set_discount_policy(std::move(policy));
  return errors::unwrap(pricer.evaluate(trade, requests, view));
}

}  // namespace

::kestrix::core::FixedIncomeDiscountPolicy bond_discount_policy(const PricingContext& context,
                                                                bool prefer_instrument_index) {
  if (context.fixed_income_policy) return context.fixed_income_policy->build();
  const auto& csa = context.native.csa_policy();
  return ::kestrix::core::FixedIncomeDiscountPolicy(prefer_instrument_index)
      .with_discount_curve_index(csa.collateral_currency(), csa.collateral_index());
}

::kestrix::core::FixedIncomeDiscountPolicy build_loan_discount_policy(const PricingContext& context) {
  return bond_discount_policy(context, false);
}

std::optional<::kestrix::core::EvaluationResults> evaluate_native(const PricingContext& context,
                                                                  const extension::Trade& trade,
                                                                  std::span<const ::kestrix::core::Request> requests,
                                                                  const ::kestrix::core::MarketView& view) {
  if (auto loan = loan::extract(trade.instrument)) {
    auto native = errors::unwrap(loan::build_native_loan_trade(*loan, trade.position));
    pricers::LoanPricer pricer;
    if (const auto* configuration = context.native.pricer_configuration(::kestrix::core::InstrumentType::Loan)) {
      pricer = errors::unwrap(pricers::LoanPricer::from_configuration(*configuration));
    }
    pricer.set_discount_policy(std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(build_loan_discount_policy(context)));
    return errors::unwrap(pricer.evaluate(native, requests, view));
  }
  if (auto swap = products::extract<products::SwapRecord>(trade.instrument)) {
    auto native = errors::unwrap(products::build_trade_dual(*swap, trade.position));
    return errors::unwrap(price_swap(native, requests, view, context.native.csa_policy()));
  }
  if (auto bond = products::extract_fixed_rate_bond(trade.instrument)) {
    static_cast<void>(errors::unwrap(products::build_trade_dual(*bond, trade.position)));
    errors::raise(errors::native(utils::KXError::not_implemented("FixedRateBond pricing needs the bond pricer")));
  }
  if (auto stepped = products::extract_stepped_coupon_bond(trade.instrument)) {
    static_cast<void>(errors::unwrap(products::build_trade_dual(*stepped, trade.position)));
    const auto* configuration =
        context.native.pricer_configuration(::kestrix::core::InstrumentType::SteppedCouponBond);
    if (!configuration) {
      errors::raise(errors::native(utils::KXError::not_found("SteppedCouponBond requires a pricer configuration")));
    }
    using Kind = ::kestrix::core::PricerImplementation::Kind;
    const Kind kind = configuration->pricer.kind();
    if (kind != Kind::TreeBased && kind != Kind::BackwardFourierEvolution) {
      errors::raise(errors::native(utils::KXError::invalid_value(
          fmt::format("Configured pricer {} cannot price a stepped-coupon bond", configuration->pricer.debug()))));
    }
    errors::raise(errors::native(utils::KXError::not_implemented(
        fmt::format("SteppedCouponBond pricing needs the {} engine", ::kestrix::core::name(kind)))));
  }
  if (auto note = products::extract_note(trade.instrument)) {
    auto native = errors::unwrap(products::build_trade_dual(*note, trade.position));
    return price_cashflows(native, requests, view,
                           std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(bond_discount_policy(context, true)));
  }
  if (auto deposit = products::extract_deposit(trade.instrument)) {
    auto native = errors::unwrap(products::build_trade_dual(*deposit, trade.position));
    return price_cashflows(native, requests, view,
                           std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(bond_discount_policy(context, true)));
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
