// The par residual of one coupon segment's trial rate or spread, which the fair-rate search
// brings to zero.
#pragma once

#include <cstdint>

#include "instruments/fixedincome/loan.hpp"
#include "pricers/fixedincome/loancashflows.hpp"
#include "pricers/fixedincome/loanmarketmemo.hpp"
#include "pricers/fixedincome/loanvaluationstate.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

class LoanPricer;

// A run of consecutive coupons sharing one fixed rate, or one index and spread.
struct LoanCouponSegment {
  std::uint64_t first_coupon = 0;  // among the fixed and floating coupons, from 0
  std::uint64_t end_coupon = 0;    // one past the last
  time::Date last_payment_date;
};

// The relative par residual of one segment's trial rate or spread.
struct LoanFairRateObjective {
  const LoanPricer& pricer;
  const instruments::LoanTrade& loan;
  const LoanValuationState& state;
  const LoanCashflows& cashflows;
  LoanCouponSegment segment;
  double target_value = 0.0;
  LoanMarketMemo* memo = nullptr;
  // Reused by every trial, so that the search does not allocate per call.
  mutable LoanCashflows buffer;

  [[nodiscard]] utils::Result<double> call(double x) const;
  [[nodiscard]] utils::Result<LoanCashflows> build_cashflows_for_trial_coupon_or_spread(
      double x) const;
};

}  // namespace kestrix::pricers
