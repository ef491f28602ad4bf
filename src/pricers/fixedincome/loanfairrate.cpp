// The fair rate or spread of a loan's coupon segments, solved one after the other by bisection on
// the par residual.
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "math/solvers/bisection.hpp"
#include "pricers/fixedincome/loanpricer.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using detail::variant_of;
using instruments::CashflowType;
using instruments::FixedRateCoupon;
using instruments::FloatingRateCoupon;
using utils::KXError;

// The bracket of every segment's search starts at −5 %.
constexpr double kLowerRate = -0.05;
constexpr double kUpperRate = 0.5;

// The exact bit pattern of a double, so that two rates match only when they are bit-for-bit
// identical. Under this test 0.0 and -0.0 differ, and equal NaN patterns match.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Whether `next` continues the segment whose last coupon is `last`.
bool joins(const CashflowType<Dual>& last, const CashflowType<Dual>& next) {
  // A fixed last coupon joins only a fixed next coupon whose rate has the same bits.
  if (const auto* a = std::get_if<FixedRateCoupon<Dual>>(&variant_of(last))) {
    const auto* b = std::get_if<FixedRateCoupon<Dual>>(&variant_of(next));
    return b != nullptr && bits(a->rate.rate.value()) == bits(b->rate.rate.value());
  }
  // Otherwise both coupons must be floating, with the same index and a bit-identical spread. Any
  // other pair of kinds returns false.
  const auto* a = std::get_if<FloatingRateCoupon<Dual>>(&variant_of(last));
  const auto* b = std::get_if<FloatingRateCoupon<Dual>>(&variant_of(next));
  return a != nullptr && b != nullptr && a->index == b->index &&
         bits(a->spread.value()) == bits(b->spread.value());
}

// The runs of fixed and floating coupons that share their rate, or their index and spread.
std::vector<LoanCouponSegment> coupon_segments(const LoanCashflows& cashflows) {
  // Runs are counted only over fixed and floating coupons. Disbursements, redemptions and other
  // flows are skipped, so they never break a run. For example, fixed 3 %, a redemption, fixed 3 %,
  // then floating at a 1 % spread gives the segments {0,2} and {2,3}.
  std::vector<LoanCouponSegment> segments;
  const CashflowType<Dual>* last = nullptr;
  std::uint64_t count = 0;
  for (const auto& cf : cashflows) {
    if (!detail::is_fixed_or_floating(cf)) continue;
    if (last != nullptr && joins(*last, cf)) {
      segments.back().end_coupon = count + 1;
      segments.back().last_payment_date = *cf.payment_date();
    } else {
      // A new segment covers the one coupon at position count and ends with that coupon's payment
      // date.
      segments.push_back({count, count + 1, *cf.payment_date()});
    }
    last = &cf;
    ++count;
  }
  return segments;
}

}  // namespace

// The lower end must build a schedule, and its error is passed on. When the upper end fails, a
// bisection on buildability finds the highest value that builds. The bracket residuals then rule
// out a flat objective, and the segment's rate comes from bisection over that bracket.
utils::Result<double> LoanPricer::handle_segment_fair_rate(
    const LoanFairRateObjective& objective) const {
  double upper = kUpperRate;
  if (rebuild_amortization_for_fair_rate_) {
    KX_CHECK(objective.build_cashflows_for_trial_coupon_or_spread(kLowerRate));
    if (!objective.build_cashflows_for_trial_coupon_or_spread(kUpperRate)) {
      // The highest trial value whose principal schedule can still be built.
      double lo = kLowerRate;
      double hi = kUpperRate;
      // 48 halvings of the 0.55-wide bracket leave a gap of about 2e-15. lo is always a value that
      // built, and hi one that did not.
      for (int step = 0; step < 48; ++step) {
        // Each step checks for a stop request, so a long search can be stopped.
        KX_CHECK(utils::check_interrupt());
        const double mid = (lo + hi) / 2.0;
        if (objective.build_cashflows_for_trial_coupon_or_spread(mid)) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      upper = lo;
    }
  }
  KX_TRY(f_upper, objective.call(upper));
  KX_TRY(f_lower, objective.call(kLowerRate));
  // The whole bracket moves the residual by less than 1e-14. The segment's rate then barely
  // changes the loan's value, so no root is sought.
  if (std::fabs(f_upper - f_lower) < 1e-14) {
    return std::unexpected(KXError::solver("Loan segment has no identifiable rate exposure"));
  }
  const math::Bisection bisection{kLowerRate, upper, 1e-11, 100};
  KX_TRY(solution, bisection.solve(objective));
  // Reaching the iteration cap is reported as an error, not returned as the last estimate.
  if (solution.max_iterations_reached) {
    return std::unexpected(KXError::solver("Loan fair rate did not converge in [-5%, 50%]"));
  }
  return solution.x;
}

utils::Result<double> LoanPricer::handle_fair_rate(const instruments::LoanTrade& loan,
                                                   LoanValuationState& state,
                                                   std::uint64_t target) const {
  // Par is measured from origination, so a valuation after the first date is refused.
  if (state.evaluation_date > loan.loan.leg.first_date) {
    return std::unexpected(
        KXError::invalid_value("Loan fair rate requires valuation at or before origination"));
  }
  // The search carries no sensitivities; recording resumes with the next value computation.
  ad::Tape::stop_recording_fwd();
  // Unpaid floating coupons come with their fixings resolved. trial_coupon and the rebuilt
  // schedule need these fixings to keep them.
  KX_TRY(cashflows, clone_cashflows_with_resolved_fixings(loan, state));
  for (const auto& cf : cashflows) {
    // Any bounded coupon rejects the whole request, before any segment is searched.
    if (std::holds_alternative<instruments::OptionEmbeddedCoupon<Dual>>(variant_of(cf))) {
      return std::unexpected(
          KXError::invalid_value("Loan fair rate does not support bounded coupons"));
    }
  }
  const std::vector<LoanCouponSegment> segments = coupon_segments(cashflows);
  if (segments.empty()) return std::unexpected(KXError::value_not_set("Loan fair-rate coupons"));

  // The discount factors are read once as plain doubles. They only form target_value and do not
  // enter the search.
  KX_TRY(index, select_discount_curve_index(loan));
  KX_TRY(element, state.get_discount_curve_element(index));
  double df_start = 0.0;
  double df_evaluation = 0.0;
  {
    const auto curve = element->curve();
    KX_TRY(at_start, curve->discount_factor(loan.loan.leg.first_date));
    KX_TRY(at_evaluation, curve->discount_factor(state.evaluation_date));
    df_start = at_start.value();
    df_evaluation = at_evaluation.value();
  }
  // target is zero-based and is checked against the segment count found above.
  if (target >= segments.size()) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("Loan fair-rate target {} is out of range for {} segments (zero-based)", target,
                    segments.size())));
  }
  // The notional's value at the evaluation date, discounted from origination. For example, a
  // notional of 1,000,000 with df_start 0.98 and df_evaluation 1.0 gives 980,000. The objective's
  // residual is zero when the signed value equals this amount.
  const double target_value = (loan.loan.notional * df_start) / df_evaluation;

  LoanCashflows current = std::move(cashflows);
  // One memo serves the searches of all segments, so market reads by date are made once for the
  // whole solve.
  LoanMarketMemo memo;
  // Segments are solved in order. Each solved rate is written into current before the next
  // segment, so later segments are priced with the fair rates of the earlier ones. Segments after
  // target are never solved.
  for (std::uint64_t k = 0; k < segments.size(); ++k) {
    const LoanFairRateObjective objective{*this,       loan,         state, current,
                                          segments[k], target_value, &memo, {}};
    auto rate = handle_segment_fair_rate(objective);
    if (!rate) {
      // A stopped run is no failure of the segment, whatever its trials cut short by the stop
      // reported (a build refused, a bracket without a sign change).
      KXError error = utils::unless_stopped(std::move(rate.error()));
      // A stop is passed on unchanged. Other errors are wrapped with the segment number counted
      // from 1, while target counts from 0.
      if (utils::is_interrupted(error)) return std::unexpected(std::move(error));
      return std::unexpected(KXError::solver(
          fmt::format("Loan fair-rate segment {}: {}", k + 1, error.to_string())));
    }
    // The schedule at the solved rate becomes the input of the next segment's search.
    auto next = objective.build_cashflows_for_trial_coupon_or_spread(*rate);
    if (!next) return std::unexpected(utils::unless_stopped(std::move(next.error())));
    if (k == target) return *rate;
    current = std::move(*next);
  }
  // Not reached when target passed the range check, unless an earlier return ends the loop.
  return std::unexpected(KXError::unexpected("Loan fair-rate target not reached"));
}

}  // namespace kestrix::pricers
