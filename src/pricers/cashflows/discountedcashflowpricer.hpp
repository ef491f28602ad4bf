// The discounted-cashflow pricer: deposits, floating-rate notes and swaps of every kind valued as
// lists of linear legs, each leg projected from its curve or anchored to stored fixings,
// discounted on the curve its policy picks and converted into the base currency. One recorded
// value answers Value, Sensitivities (one reverse sweep), FairRate(k) and Cashflows.
//
//   DiscountedCashflowPricer<instruments::SwapTrade<ad::Dual>> pricer;
//   pricer.set_discount_policy(std::make_unique<core::SingleCurveCSADiscountPolicy>(context.csa_policy()));
//   KX_TRY(results, pricer.evaluate(trade, requests, core::MarketView::base(context)));
//
// A flow paid before the evaluation date is no longer part of the trade: it asks for no fixing,
// is not valued, weighs nothing in a fair rate and has no cashflow row. A flow paid on the
// evaluation date still counts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerstate.hpp"
#include "core/request.hpp"
#include "core/sensitivityrows.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/fixedratedeposit.hpp"
#include "instruments/fixedincome/floatingratenote.hpp"
#include "instruments/rates/basisswap.hpp"
#include "instruments/rates/fixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/floatfloatcrosscurrencyswap.hpp"
#include "instruments/rates/swap.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

using DcfLeg = instruments::Leg<ad::Dual>;

// The per-evaluation state: the recorded value and market slice, with the provider's anchoring
// flag and evaluation date.
class DCFState : public core::PricerState {
 public:
  bool anchor_fixings = true;
  time::Date evaluation_date;
  // The rows of the one reverse sweep: a second sweep of the same recording would add to the
  // adjoints left by the first. Rows, not the map, so that the answer's labels are copied once.
  std::optional<core::SensitivityRows> sensitivities;
};

// The legs and identifier of each trade kind, in stored order.
[[nodiscard]] std::span<const DcfLeg> trade_legs(
    const instruments::FixedRateDepositTrade<ad::Dual>& trade);
[[nodiscard]] std::span<const DcfLeg> trade_legs(
    const instruments::FloatingRateNoteTrade<ad::Dual>& trade);
[[nodiscard]] std::span<const DcfLeg> trade_legs(const instruments::SwapTrade<ad::Dual>& trade);
[[nodiscard]] std::span<const DcfLeg> trade_legs(
    const instruments::BasisSwapTrade<ad::Dual>& trade);
[[nodiscard]] std::span<const DcfLeg> trade_legs(
    const instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>& trade);
[[nodiscard]] std::span<const DcfLeg> trade_legs(
    const instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>& trade);
[[nodiscard]] std::string trade_identifier(
    const instruments::FixedRateDepositTrade<ad::Dual>& trade);
[[nodiscard]] std::string trade_identifier(
    const instruments::FloatingRateNoteTrade<ad::Dual>& trade);
[[nodiscard]] std::string trade_identifier(const instruments::SwapTrade<ad::Dual>& trade);
[[nodiscard]] std::string trade_identifier(const instruments::BasisSwapTrade<ad::Dual>& trade);
[[nodiscard]] std::string trade_identifier(
    const instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>& trade);
[[nodiscard]] std::string trade_identifier(
    const instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>& trade);

// Trades are built with recording off: the valuation restarts the tape, so coupon rates, spreads
// and notionals must be constants.
template <class Trade>
class DiscountedCashflowPricer {
 public:
  DiscountedCashflowPricer() = default;

  // Replaces the policy; without one each leg's curve is chosen by `select_discount_index`.
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }
  [[nodiscard]] const core::DiscountPolicy* discount_policy() const noexcept {
    return policy_.get();
  }

  // Validates the requests, resolves one market request, values once when anything but the bond
  // measures is asked, then answers the requests in order. The trade's floating coupons keep the
  // fixings written into them.
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const Trade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& provider) const;

  // Curves and FX rates only: fixings depend on the provider's date and anchoring.
  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const Trade& trade) const;
  // The full request: with anchoring, the fixings of coupons that have started and are not yet
  // paid at the evaluation date. An overnight coupon's are optional: the coupon names the one it
  // lacks.
  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const Trade& trade, time::Date evaluation_date, bool anchor_fixings) const;

  // The answers, over a state the evaluation made.
  [[nodiscard]] utils::Result<double> handle_value(const Trade& trade, DCFState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(const Trade& trade,
                                                                         DCFState& state) const;
  [[nodiscard]] utils::Result<double> handle_fair_rate(const Trade& trade, DCFState& state,
                                                       std::uint64_t leg) const;
  [[nodiscard]] utils::Result<core::CashflowsTable> handle_cashflows(const Trade& trade,
                                                                     DCFState& state) const;

  // The index of the curve that discounts the leg.
  [[nodiscard]] utils::Result<indices::MarketIndex> select_discount_index(
      const DcfLeg& leg, const DCFState& state) const;

 private:
  std::unique_ptr<core::DiscountPolicy> policy_;
};

extern template class DiscountedCashflowPricer<instruments::FixedRateDepositTrade<ad::Dual>>;
extern template class DiscountedCashflowPricer<instruments::FloatingRateNoteTrade<ad::Dual>>;
extern template class DiscountedCashflowPricer<instruments::SwapTrade<ad::Dual>>;
extern template class DiscountedCashflowPricer<instruments::BasisSwapTrade<ad::Dual>>;
extern template class DiscountedCashflowPricer<
    instruments::FixFloatCrossCurrencySwapTrade<ad::Dual>>;
extern template class DiscountedCashflowPricer<
    instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>>;

}  // namespace kestrix::pricers
