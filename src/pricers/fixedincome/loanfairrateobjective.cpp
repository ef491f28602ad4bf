// The par residual of a segment's trial rate or spread: the trial schedule (re-amortised when the
// pricer asks for it), truncated at the segment's end and valued on doubles.
#include "pricers/fixedincome/loanfairrateobjective.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "instruments/fixedincome/makeloan.hpp"
#include "pricers/fixedincome/loanpricer.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using detail::is_fixed_or_floating;
using detail::variant_of;
using instruments::CashflowType;
using instruments::CashflowVariant;
using instruments::FixedRateCoupon;
using instruments::FloatingRateCoupon;
using utils::KXError;

// A fixed coupon at rate x, or a floating coupon at spread x carrying the replaced one's fixing.
utils::Result<CashflowType<Dual>> trial_coupon(const CashflowType<Dual>& cf, double x) {
  // A fixed coupon is copied with only its rate replaced, so notional, dates and rate definition
  // are kept.
  if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&variant_of(cf))) {
    FixedRateCoupon<Dual> trial = *fixed;
    trial.rate.rate = Dual(x);
    return CashflowType<Dual>(std::move(trial));
  }
  // Anything that is not fixed is read as floating. Callers only pass coupons for which
  // is_fixed_or_floating holds.
  const auto& floating = std::get<FloatingRateCoupon<Dual>>(variant_of(cf));
  std::optional<Dual> fixing = floating.fixing();
  // The floating trial keeps the replaced coupon's fixing. Without a resolved fixing it cannot be
  // valued, so the trial fails.
  if (!fixing) return std::unexpected(KXError::value_not_set("Loan fair-rate fixing"));
  // A new floating coupon on the same notional and dates with spread x. Its day counter and fixing
  // are then copied over.
  FloatingRateCoupon<Dual> trial(floating.index, floating.notional, Dual(x),
                                 floating.accrual_start_date, floating.accrual_end_date,
                                 floating.payment_date);
  trial.day_counter = floating.day_counter;
  trial.set_fixing(*fixing);
  return CashflowType<Dual>(std::move(trial));
}

// The all-in rate of the first trial coupon, which drives the whole principal schedule.
utils::Result<double> initial_rate(const CashflowVariant<Dual>& first) {
  // For a fixed coupon the rate itself. For a floating coupon the fixing plus the spread: for
  // example, 0.03 + 0.015 = 0.045.
  if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&first)) {
    return fixed->rate.rate.value();
  }
  const auto& floating = std::get<FloatingRateCoupon<Dual>>(first);
  std::optional<Dual> fixing = floating.fixing();
  if (!fixing) return std::unexpected(KXError::value_not_set("Loan initial fixing"));
  return fixing->value() + floating.spread.value();
}

// The rate of each trial coupon's period at `rate`.
std::vector<double> period_rates(const LoanCashflows& trial,
                                 const std::vector<std::size_t>& coupon_positions, double rate) {
  // One rate, the first coupon's all-in rate, is scaled by each coupon's accrual year fraction.
  // For example, 0.045 over a quarter of 0.25 gives 0.01125 for that period.
  std::vector<double> rates;
  rates.reserve(coupon_positions.size());
  for (std::size_t position : coupon_positions) {
    const CashflowVariant<Dual>& c = trial[position];
    if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&c)) {
      rates.push_back(rate * fixed->rate.rate_definition.day_counter().year_fraction(
                                 fixed->accrual_start_date, fixed->accrual_end_date));
    } else {
      const auto& floating = std::get<FloatingRateCoupon<Dual>>(c);
      rates.push_back(rate * floating.day_counter.year_fraction(floating.accrual_start_date,
                                                                floating.accrual_end_date));
    }
  }
  return rates;
}

// The disbursement, then each trial coupon on its opening balance followed by the principal
// repaid on its payment date.
utils::Result<LoanCashflows> rebuilt_schedule(const instruments::LoanTrade& loan,
                                              const LoanCashflows& trial,
                                              const std::vector<std::size_t>& coupon_positions,
                                              const std::vector<double>& balances) {
  // The rebuilt list holds only the disbursement, the coupons and the derived redemptions, which
  // is at most 2n + 1 entries. The trial's own principal flows are replaced.
  LoanCashflows rebuilt;
  rebuilt.reserve(2 * coupon_positions.size() + 1);
  rebuilt.emplace_back(instruments::Disbursement{loan.loan.notional, loan.loan.leg.first_date});
  for (std::size_t i = 0; i < coupon_positions.size(); ++i) {
    const double opening = balances[i];
    // Past the last balance the next one is 0, so the final coupon's date repays whatever is still
    // open.
    const double next = i + 1 < balances.size() ? balances[i + 1] : 0.0;
    const CashflowVariant<Dual>& c = trial[coupon_positions[i]];
    time::Date payment;
    if (const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&c)) {
      FixedRateCoupon<Dual> coupon = *fixed;
      // Each coupon accrues on its period's opening balance.
      coupon.notional = opening;
      payment = coupon.payment_date;
      rebuilt.emplace_back(std::move(coupon));
    } else if (const auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&c)) {
      std::optional<Dual> fixing = floating->fixing();
      if (!fixing) return std::unexpected(KXError::value_not_set("Loan trial fixing"));
      FloatingRateCoupon<Dual> coupon(floating->index, opening, floating->spread,
                                      floating->accrual_start_date, floating->accrual_end_date,
                                      floating->payment_date);
      coupon.day_counter = floating->day_counter;
      coupon.set_fixing(*fixing);
      payment = coupon.payment_date;
      rebuilt.emplace_back(std::move(coupon));
    } else {
      return std::unexpected(KXError::invalid_value("Expected loan coupon"));
    }
    // A redemption is written only when the balance falls. For example, an opening balance of 1000
    // and a next balance of 900 give a redemption of 100. Periods with an unchanged balance add
    // none.
    if (opening - next > 0.0)
      rebuilt.emplace_back(instruments::Redemption{opening - next, payment});
  }
  return rebuilt;
}

}  // namespace

utils::Result<LoanCashflows> LoanFairRateObjective::build_cashflows_for_trial_coupon_or_spread(
    double x) const {
  // The input is copied with the segment's coupons replaced by trial coupons. count indexes only
  // fixed and floating coupons, in the same way as coupon_segments, so segment.first_coupon and
  // segment.end_coupon select the same coupons.
  LoanCashflows result;
  result.reserve(cashflows.size());
  std::uint64_t count = 0;
  // Every coupon's position is recorded, inside the segment or not, because re-amortisation
  // rebuilds them all.
  std::vector<std::size_t> coupon_positions;  // of the trial coupons in `result`
  for (const auto& cf : cashflows) {
    if (!is_fixed_or_floating(cf)) {
      result.push_back(cf);
      continue;
    }
    const bool inside = count >= segment.first_coupon && count < segment.end_coupon;
    ++count;
    coupon_positions.push_back(result.size());
    if (!inside) {
      result.push_back(cf);
    } else {
      KX_TRY(coupon, trial_coupon(cf, x));
      result.push_back(std::move(coupon));
    }
  }
  // Without re-amortisation the trial list keeps the loan's original principal flows.
  if (!pricer.rebuild_amortization_for_fair_rate()) return result;

  const instruments::LoanRepaymentStructure* repayment = loan.repayment_structure();
  if (repayment == nullptr) {
    return std::unexpected(KXError::invalid_value(
        "Custom loan schedules require repayment metadata to recompute amortization"));
  }
  if (coupon_positions.empty())
    return std::unexpected(KXError::value_not_set("Loan trial coupons"));
  // The first coupon drives the principal schedule even when it lies outside the segment.
  KX_TRY(rate, initial_rate(result[coupon_positions.front()]));
  KX_TRY(balances,
         instruments::calculate_contractual_opening_balances(
             period_rates(result, coupon_positions, rate), *repayment, loan.loan.notional));
  return rebuilt_schedule(loan, result, coupon_positions, balances);
}

utils::Result<double> LoanFairRateObjective::call(double x) const {
  // The loan truncated at the segment's end repays its outstanding principal there. Without
  // re-amortisation the trial coupons are made straight into the truncated list.
  const time::Date end = segment.last_payment_date;
  // Cleared on every call, so no earlier trial leaves flows behind.
  buffer.clear();
  double repaid = 0.0;
  // Disbursements and redemptions paid by the segment's end are kept, and the redemptions are
  // summed. Other non-coupon flows are dropped.
  auto keep_plain = [&](const CashflowType<Dual>& cf) {
    const CashflowVariant<Dual>& v = cf;
    if (const auto* r = std::get_if<instruments::Redemption>(&v)) {
      if (r->payment_date <= end) {
        repaid += r->amount;
        buffer.push_back(cf);
      }
    } else if (const auto* d = std::get_if<instruments::Disbursement>(&v)) {
      if (d->payment_date <= end) buffer.push_back(cf);
    }
  };
  // With re-amortisation the full trial schedule is built, then cut at the segment's end.
  if (pricer.rebuild_amortization_for_fair_rate()) {
    KX_TRY(trial, build_cashflows_for_trial_coupon_or_spread(x));
    for (auto& cf : trial) {
      if (is_fixed_or_floating(cf)) {
        if (*cf.payment_date() <= end) buffer.push_back(std::move(cf));
      } else {
        keep_plain(cf);
      }
    }
  } else {
    std::uint64_t count = 0;
    for (const auto& cf : cashflows) {
      if (!is_fixed_or_floating(cf)) {
        keep_plain(cf);
        continue;
      }
      const bool inside = count >= segment.first_coupon && count < segment.end_coupon;
      ++count;
      // count has already moved on, so the coupons after a skipped one keep their segment
      // positions.
      if (*cf.payment_date() > end) continue;
      if (!inside) {
        buffer.push_back(cf);
        continue;
      }
      KX_TRY(coupon, trial_coupon(cf, x));
      buffer.push_back(std::move(coupon));
    }
  }
  // The principal still open at the segment's end is repaid there. For example, a notional of
  // 1,000,000 with 400,000 redeemed by then adds 600,000 at end. The max keeps the amount from
  // going negative.
  const double residual = std::max(loan.loan.notional - repaid, 0.0);
  if (residual > 0.0) buffer.emplace_back(instruments::Redemption{residual, end});
  KX_TRY(value, pricer.expected_present_value_on_doubles(loan, state, buffer, memo));
  // The side sign turns the value into the lender's view before it is compared with the target.
  // For example, a value of 990,000 against a target of 980,000 gives about 0.0102.
  return value * core::sign(loan.side) / target_value - 1.0;
}

}  // namespace kestrix::pricers
