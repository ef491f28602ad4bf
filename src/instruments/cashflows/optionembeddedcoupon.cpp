// A coupon paying a payoff of its index fixing plus a spread, and the leg-level option cashflow.
#include "instruments/cashflows/optionembeddedcoupon.hpp"

#include "ad/scalar.hpp"
#include "indices/rateindex.hpp"

namespace kestrix::instruments {

template <class Num>
utils::Result<time::DayCounter> OptionEmbeddedCoupon<Num>::resolved_day_counter() const {
  // An own day counter wins; otherwise the index's rate definition supplies one, and a failed
  // index lookup is passed on unchanged.
  if (day_counter) return *day_counter;
  KX_TRY(details, index.rate_index_details());
  return details.rate_definition().day_counter();
}

template <class Num>
utils::Result<Num> OptionEmbeddedCoupon<Num>::accrued_amount(time::Date start,
                                                             time::Date end) const {
  // Checked first, so a coupon without a fixing fails before any day counter lookup.
  if (!fixing) return std::unexpected(utils::KXError::not_found("Fixing not set"));
  KX_TRY(counter, resolved_day_counter());
  const double t = counter.year_fraction(start, end);
  KX_TRY(p, payoff.eval(*fixing));
  // The year fraction scales the notional first; e.g. t 0.5, notional 100, payoff 0.03, spread
  // 0.01 gives 50 × 0.04 = 2.
  return Num((t * notional) * (p + spread));
}

template <class Num>
OptionEmbeddedCoupon<ad::Dual> OptionEmbeddedCoupon<Num>::from(
    const OptionEmbeddedCoupon<double>& coupon) {
  ad::Dual spread = ad::new_leaf<ad::Dual>(coupon.spread);
  std::optional<ad::Dual> fixing;
  if (coupon.fixing) fixing = ad::new_leaf<ad::Dual>(*coupon.fixing);
  // The braced list follows the struct's field order, so reordering the fields breaks this
  // initialisation.
  return {std::move(fixing),       coupon.payoff,       coupon.index,
          coupon.notional,         std::move(spread),   coupon.accrual_start_date,
          coupon.accrual_end_date, coupon.payment_date, coupon.day_counter};
}

// Both number types are instantiated here to match the header's extern declarations.
template struct OptionEmbeddedCoupon<double>;
template struct OptionEmbeddedCoupon<ad::Dual>;

template <class Num>
OptionEmbeddedCashflow<ad::Dual> OptionEmbeddedCashflow<Num>::from(
    const OptionEmbeddedCashflow<double>& cashflow) {
  // Payoff and index carry over as they are; only the notional becomes a tape leaf.
  return {cashflow.payoff, cashflow.index, ad::new_leaf<ad::Dual>(cashflow.notional)};
}

template struct OptionEmbeddedCashflow<double>;
template struct OptionEmbeddedCashflow<ad::Dual>;

}  // namespace kestrix::instruments
