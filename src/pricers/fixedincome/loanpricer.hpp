// The loan pricer: values an amortising loan from its expected receipts (coupons, scheduled
// principal and prepayments while the borrower survives and has not prepaid, recoveries on
// default), solves the fair rate or spread of each coupon segment, sweeps the value's
// sensitivities and lays out the three expected legs as a cashflow table.
//
// Tape: the first value computation of an evaluation restarts the calling thread's tape, records
// the value and switches recording off; the fair-rate search runs with recording off.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerconfiguration.hpp"
#include "core/request.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/loan.hpp"
#include "pricers/fixedincome/loancashflows.hpp"
#include "pricers/fixedincome/loancashflowstable.hpp"
#include "pricers/fixedincome/loanfairrateobjective.hpp"
#include "pricers/fixedincome/loanmarketmemo.hpp"
#include "pricers/fixedincome/loanvaluationstate.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

class LoanPricer {
 public:
  [[nodiscard]] static utils::Result<LoanPricer> from_configuration(
      const core::PricerConfiguration& configuration);

  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    discount_policy_ = std::move(policy);
  }

  [[nodiscard]] utils::Result<indices::MarketIndex> select_discount_curve_index(
      const instruments::LoanTrade& loan) const;
  // None when the loan cannot be priced with these settings (no policy, a refusal, a missing
  // benchmark index).
  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::LoanTrade& loan) const;
  [[nodiscard]] utils::Result<LoanValuationState> load_loan_valuation_state(
      const instruments::LoanTrade& loan, const core::MarketDataProvider& provider) const;

  // Value: computed once per state, then the cached value.
  [[nodiscard]] utils::Result<double> handle_value(const instruments::LoanTrade& loan,
                                                   LoanValuationState& state) const;
  [[nodiscard]] utils::Result<LoanCashflows> clone_cashflows_with_resolved_fixings(
      const instruments::LoanTrade& loan, const LoanValuationState& state) const;
  // The present value at the evaluation date (signed by the trade's side) and the three expected
  // legs: contractual receipts, prepayments, recoveries.
  [[nodiscard]] utils::Result<std::pair<ad::Dual, std::vector<instruments::Leg<ad::Dual>>>>
  calculate_expected_receipts_and_present_value(const instruments::LoanTrade& loan,
                                                const LoanValuationState& state,
                                                const LoanCashflows& cashflows) const;
  // The same value, with the periods instead of the legs (either may be left out) and market
  // lookups through the memo when one is given.
  [[nodiscard]] utils::Result<ad::Dual> expected_present_value(
      const instruments::LoanTrade& loan, const LoanValuationState& state,
      const LoanCashflows& cashflows, std::vector<LoanExpectedPeriod>* periods,
      LoanMarketMemo* memo) const;
  // The three expected legs of the periods of a computation over `cashflows`.
  [[nodiscard]] static std::vector<instruments::Leg<ad::Dual>> expected_legs(
      const instruments::LoanTrade& loan, const LoanCashflows& cashflows,
      std::span<const LoanExpectedPeriod> periods);
  [[nodiscard]] utils::Result<ad::Dual> observe_refinancing_benchmark_rate(
      const LoanValuationState& state, time::Date date) const;

  [[nodiscard]] utils::Result<double> handle_fair_rate(const instruments::LoanTrade& loan,
                                                       LoanValuationState& state,
                                                       std::uint64_t target) const;
  [[nodiscard]] utils::Result<double> handle_segment_fair_rate(
      const LoanFairRateObjective& objective) const;

  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::LoanTrade& loan, LoanValuationState& state) const;
  [[nodiscard]] utils::Result<core::CashflowsTable> handle_cashflows(
      const instruments::LoanTrade& loan, LoanValuationState& state) const;

  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::LoanTrade& loan, std::span<const core::Request> requests,
      const core::MarketDataProvider& provider) const;

  [[nodiscard]] const std::optional<indices::MarketIndex>& refinancing_benchmark_index()
      const noexcept {
    return refinancing_benchmark_index_;
  }
  [[nodiscard]] bool rebuild_amortization_for_fair_rate() const noexcept {
    return rebuild_amortization_for_fair_rate_;
  }

 private:
  friend struct LoanFairRateObjective;
  // The value of the search's trial schedules, on doubles.
  [[nodiscard]] utils::Result<double> expected_present_value_on_doubles(
      const instruments::LoanTrade& loan, const LoanValuationState& state,
      const LoanCashflows& cashflows, LoanMarketMemo* memo) const;

  std::optional<indices::MarketIndex> refinancing_benchmark_index_;
  std::shared_ptr<const core::DiscountPolicy> discount_policy_;
  bool rebuild_amortization_for_fair_rate_ = false;
};

}  // namespace kestrix::pricers
