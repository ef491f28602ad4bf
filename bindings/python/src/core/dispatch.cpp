// The native route: product rows in their fixed order.
#include "core/dispatch.hpp"

#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "core/context.hpp"
#include "instruments/credit.hpp"
#include "instruments/fxequity.hpp"
#include "instruments/rateoptions.hpp"
#include "instruments/swaps.hpp"
#include "pricers/cashflows/discountedcashflowpricer.hpp"
#include "pricers/credit/cdspricer.hpp"
#include "pricers/equity/blackeuropeanoptionpricer.hpp"
#include "pricers/equity/equityforwardpricer.hpp"
#include "pricers/fx/fxeuropeanoptionpricer.hpp"
#include "pricers/fx/fxforwardpricer.hpp"
#include "pricers/rates/closedformblackcapletpricer.hpp"
#include "pricers/rates/closedformblackcappricer.hpp"
#include "pricers/rates/closedformhullwhiteswaptionpricer.hpp"
#include "pricers/rates/ratefuturespricer.hpp"
#include "instruments/fixedincome/bondproduct.hpp"
#include "instruments/fixedincome/depositproduct.hpp"
#include "instruments/fixedincome/loanproduct.hpp"
#include "instruments/fixedincome/steppedbondproduct.hpp"
#include "instruments/fixedincome/noteproduct.hpp"
#include "pricers/cashflows/discountedcashflowpricer.hpp"
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"
#include "pricers/fixedincome/bondpricer.hpp"
#include "pricers/fixedincome/loanpricer.hpp"
#include "pricers/fixedincome/treebasedbondpricer.hpp"

namespace kestrix::bindings::pricing::context {

namespace errors = common::errors;

namespace {

// The trade's native form: the one built for it on the view's cache, else built now and kept
// there. The instrument and the position never change, so they alone decide it.
template <class Build>
auto resolved(const ::kestrix::core::MarketView& view, const extension::Trade& trade,
              Build&& build) {
  using Native = typename std::invoke_result_t<Build>::value_type;
  // The cache is keyed by the trade's token, so a second evaluation on the same view reuses the
  // first build, and build runs at most once per token and view. Native is the value type of
  // whatever build returns, and a failed build or lookup is raised through unwrap.
  return errors::unwrap(view.resolve_trade<Native>(trade.token, std::forward<Build>(build)));
}

// A row priced by the discounted-cashflow pricer under the context's CSA policy: the product's
// native trade, or none when the instrument is not of the row's class.
template <class Record>
std::optional<::kestrix::core::EvaluationResults> dcf_row(
    const PricingContext& context, const extension::Trade& trade,
    std::span<const ::kestrix::core::Request> requests, const ::kestrix::core::MarketView& view) {
  // extract comes back empty when the instrument is of another class; returning nullopt then lets
  // evaluate_native go on to its next row.
  auto record = products::extract<Record>(trade.instrument);
  if (!record) return std::nullopt;
  auto native =
      resolved(view, trade, [&] { return products::build_trade_dual(*record, trade.position); });
  // The CSA policy is passed by reference here, and the overload taking it copies it into the new
  // pricer, so the context's policy is never moved out.
  return errors::unwrap(price_cashflows(*native, requests, view, context.native.csa_policy()));
}

// A row priced by a closed-form pricer under the context's CSA policy.
template <class Record, class Pricer>
std::optional<::kestrix::core::EvaluationResults> closed_form_row(
    const PricingContext& context, const extension::Trade& trade,
    std::span<const ::kestrix::core::Request> requests, const ::kestrix::core::MarketView& view) {
  // Same shape as dcf_row, but the trade is built with build_trade rather than build_trade_dual,
  // and the pricer is named by the row.
  auto record = products::extract<Record>(trade.instrument);
  if (!record) return std::nullopt;
  auto native =
      resolved(view, trade, [&] { return products::build_trade(*record, trade.position); });
  Pricer pricer;
  // Futures answer a quote and discount nothing: their pricer takes no policy.
  if constexpr (requires { pricer.set_discount_policy(nullptr); }) {
    // Each evaluation gets its own pricer and its own copy of the CSA policy, owned through the
    // unique_ptr.
    pricer.set_discount_policy(std::make_unique<::kestrix::core::SingleCurveCSADiscountPolicy>(
        context.native.csa_policy()));
  }
  return errors::unwrap(pricer.evaluate(*native, requests, view));
}

// The swaption's Hull-White pricer comes from the context's configuration, which it requires.
std::optional<::kestrix::core::EvaluationResults> swaption_row(
    const PricingContext& context, const extension::Trade& trade,
    std::span<const ::kestrix::core::Request> requests, const ::kestrix::core::MarketView& view) {
  auto record = products::extract<products::EuropeanSwaptionRecord>(trade.instrument);
  if (!record) return std::nullopt;
  const auto* configuration =
      context.native.pricer_configuration(::kestrix::core::InstrumentType::EuropeanSwaption);
  // A missing configuration raises instead of returning nullopt, so a swaption never falls through
  // to a later row.
  if (configuration == nullptr)
    errors::raise(errors::invalid_value("EuropeanSwaption requires a pricer configuration"));
  // The pricer is built before the trade is resolved, so a missing or rejected configuration
  // raises before anything is stored on the view's cache.
  auto pricer = errors::unwrap(pricers::ClosedFormHullWhiteSwaptionPricer::from_configuration(
      *configuration, record->market_index));
  auto native =
      resolved(view, trade, [&] { return products::build_trade_dual(*record, trade.position); });
  pricer.set_discount_policy(
      std::make_unique<::kestrix::core::SingleCurveCSADiscountPolicy>(context.native.csa_policy()));
  return errors::unwrap(pricer.evaluate(*native, requests, view));
}

// A fresh discounted-cashflow pricer for the trade under the given policy.
template <class NativeTrade>
::kestrix::core::EvaluationResults price_cashflows(
    const NativeTrade& trade, std::span<const ::kestrix::core::Request> requests,
    const ::kestrix::core::MarketView& view,
    std::unique_ptr<::kestrix::core::DiscountPolicy> policy) {
  // This overload takes ownership of an already built policy; notes and deposits reach it with a
  // fixed-income policy rather than the CSA one.
  pricers::DiscountedCashflowPricer<NativeTrade> pricer;
  pricer.set_discount_policy(std::move(policy));
  return errors::unwrap(pricer.evaluate(trade, requests, view));
}

}  // namespace

::kestrix::core::FixedIncomeDiscountPolicy bond_discount_policy(const PricingContext& context,
                                                                bool prefer_instrument_index) {
  // An explicitly set fixed-income policy wins outright, and prefer_instrument_index is then
  // ignored.
  if (context.fixed_income_policy) return context.fixed_income_policy->build();
  const auto& csa = context.native.csa_policy();
  // Otherwise discounting falls back to the CSA's collateral curve: the collateral currency paired
  // with the collateral index.
  return ::kestrix::core::FixedIncomeDiscountPolicy(prefer_instrument_index)
      .with_discount_curve_index(csa.collateral_currency(), csa.collateral_index());
}

::kestrix::core::FixedIncomeDiscountPolicy build_loan_discount_policy(
    const PricingContext& context) {
  // Loans take the fallback with prefer_instrument_index false.
  return bond_discount_policy(context, false);
}

// Tries each product row in turn; the first whose extract succeeds prices the trade, and no later
// row is tried. Configuration or pricing failures raise rather than return nullopt, so nullopt
// means only that no row recognised the instrument.
std::optional<::kestrix::core::EvaluationResults> evaluate_native(
    const PricingContext& context, const extension::Trade& trade,
    std::span<const ::kestrix::core::Request> requests, const ::kestrix::core::MarketView& view) {
  if (auto r = dcf_row<products::SwapRecord>(context, trade, requests, view)) return r;
  if (auto r = dcf_row<products::CrossCurrencySwapRecord>(context, trade, requests, view)) return r;
  if (auto r = dcf_row<products::BasisSwapRecord>(context, trade, requests, view)) return r;
  if (auto r = dcf_row<products::FixFloatCrossCurrencySwapRecord>(context, trade, requests, view))
    return r;
  if (auto r = closed_form_row<products::FxForwardRecord, pricers::FxForwardPricer>(
          context, trade, requests, view)) {
    return r;
  }
  if (auto r = closed_form_row<products::FxOptionRecord, pricers::FxEuropeanOptionPricer>(
          context, trade, requests, view)) {
    return r;
  }
  if (auto r = closed_form_row<products::EquityForwardRecord, pricers::EquityForwardPricer>(
          context, trade, requests, view)) {
    return r;
  }
  if (auto r = swaption_row(context, trade, requests, view)) return r;
  if (auto r = closed_form_row<products::EquityOptionRecord, pricers::BlackEuropeanOptionPricer>(
          context, trade, requests, view)) {
    return r;
  }
  if (auto r = closed_form_row<products::CreditDefaultSwapRecord, pricers::CdsPricer>(
          context, trade, requests, view)) {
    return r;
  }
  if (auto r = closed_form_row<products::CapFloorRecord, pricers::ClosedFormBlackCapPricer>(
          context, trade, requests, view)) {
    return r;
  }
  if (auto r =
          closed_form_row<products::CapletFloorletRecord, pricers::ClosedFormBlackCapletPricer>(
              context, trade, requests, view)) {
    return r;
  }
  if (auto r = closed_form_row<products::RateFuturesRecord, pricers::RateFuturesPricer>(
          context, trade, requests, view)) {
    return r;
  }
  // For loans the configuration is optional: without one the default-constructed LoanPricer is
  // used, with one it is replaced by the configured pricer.
  if (auto loan = loan::extract(trade.instrument)) {
    auto native =
        resolved(view, trade, [&] { return loan::build_native_loan_trade(*loan, trade.position); });
    pricers::LoanPricer pricer;
    if (const auto* configuration =
            context.native.pricer_configuration(::kestrix::core::InstrumentType::Loan)) {
      pricer = errors::unwrap(pricers::LoanPricer::from_configuration(*configuration));
    }
    // The policy is attached after any reassignment of pricer, so the configured pricer is the one
    // that keeps it.
    pricer.set_discount_policy(std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(
        build_loan_discount_policy(context)));
    return errors::unwrap(pricer.evaluate(*native, requests, view));
  }
  if (auto bond = products::extract<products::FixedRateBondRecord>(trade.instrument)) {
    // Kept with the payments its leg owes, which no later evaluation on the date changes.
    using Built = decltype(products::build_trade_dual(*bond, trade.position))::value_type;
    // What is cached is the resolved bond trade, so resolve_bond_trade runs once per token on this
    // view, against the view's evaluation date.
    auto native = resolved(view, trade, [&]() -> utils::Result<pricers::ResolvedBondTrade<Built>> {
      KX_TRY(built, products::build_trade_dual(*bond, trade.position));
      return pricers::resolve_bond_trade(std::move(built), view.evaluation_date());
    });
    pricers::BondPricer pricer;
    pricer.set_discount_policy(std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(
        bond_discount_policy(context, true)));
    // An empty payments value reaches evaluate_bond as a null pointer.
    const pricers::SettledPayments* settled = native->payments ? &*native->payments : nullptr;
    return errors::unwrap(
        pricers::evaluate_bond(pricer, native->trade, requests, view, settled));
  }
  if (auto stepped = products::extract<products::SteppedCouponBondRecord>(trade.instrument)) {
    auto native = resolved(view, trade,
                           [&] { return products::build_trade_dual(*stepped, trade.position); });
    const auto* configuration =
        context.native.pricer_configuration(::kestrix::core::InstrumentType::SteppedCouponBond);
    // Unlike the swaption row, a missing configuration here is raised as not_found.
    if (!configuration) {
      errors::raise(errors::native(
          utils::KXError::not_found("SteppedCouponBond requires a pricer configuration")));
    }
    // The configuration only chooses the engine; each engine reads its grids through its own
    // market-data request.
    auto policy = [&context] {
      // The policy is built only inside a matching case, so an unsupported pricer kind raises
      // without building one.
      return std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(
          bond_discount_policy(context, false));
    };
    using Kind = ::kestrix::core::PricerImplementation::Kind;
    // The configured kind picks the engine; both supported engines get the same fallback policy
    // with prefer_instrument_index false.
    switch (configuration->pricer.kind()) {
      case Kind::TreeBased: {
        pricers::TreeBasedBondPricer pricer;
        pricer.set_discount_policy(policy());
        return errors::unwrap(pricers::evaluate_bond(pricer, *native, requests, view));
      }
      case Kind::BackwardFourierEvolution: {
        pricers::BackwardFourierEvolutionBondPricer pricer;
        pricer.set_discount_policy(policy());
        return errors::unwrap(pricers::evaluate_bond(pricer, *native, requests, view));
      }
      // Any other kind raises, naming the configured pricer through its debug text.
      default:
        errors::raise(errors::native(utils::KXError::invalid_value(
            fmt::format("Configured pricer {} cannot price a stepped-coupon bond",
                        configuration->pricer.debug()))));
    }
  }
  if (auto note = products::extract<products::FloatingRateNoteRecord>(trade.instrument)) {
    auto native =
        resolved(view, trade, [&] { return products::build_trade_dual(*note, trade.position); });
    // Floating-rate notes go through the discounted-cashflow pricer, but under the fixed-income
    // policy that prefers the instrument's index, not the CSA policy.
    return price_cashflows(*native, requests, view,
                           std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(
                               bond_discount_policy(context, true)));
  }
  if (auto deposit = products::extract<products::FixedRateDepositRecord>(trade.instrument)) {
    auto native =
        resolved(view, trade, [&] { return products::build_trade_dual(*deposit, trade.position); });
    // Deposits take the same path as notes: discounted cashflows under the fixed-income policy
    // with prefer_instrument_index true.
    return price_cashflows(*native, requests, view,
                           std::make_unique<::kestrix::core::FixedIncomeDiscountPolicy>(
                               bond_discount_policy(context, true)));
  }
  // No row matched; deciding what to do with an unrecognised instrument is left to the caller.
  return std::nullopt;
}

// Unlike the ownership-taking overload, this one copies the CSA policy into a fresh pricer and
// hands back the Result without unwrapping it, leaving the caller to raise or inspect the error.
template <class Trade>
utils::Result<::kestrix::core::EvaluationResults> price_cashflows(
    const Trade& trade, std::span<const ::kestrix::core::Request> requests,
    const ::kestrix::core::MarketView& view,
    const ::kestrix::core::SingleCurveCSADiscountPolicy& policy) {
  pricers::DiscountedCashflowPricer<Trade> pricer;
  pricer.set_discount_policy(
      std::make_unique<::kestrix::core::SingleCurveCSADiscountPolicy>(policy));
  return pricer.evaluate(trade, requests, view);
}

// Fixes the template to the dual-valued swap trade, so callers get this instantiation without
// naming the template.
utils::Result<::kestrix::core::EvaluationResults> price_swap(
    const instruments::SwapTrade<ad::Dual>& trade,
    std::span<const ::kestrix::core::Request> requests, const ::kestrix::core::MarketView& view,
    const ::kestrix::core::SingleCurveCSADiscountPolicy& policy) {
  return price_cashflows(trade, requests, view, policy);
}

}  // namespace kestrix::bindings::pricing::context
