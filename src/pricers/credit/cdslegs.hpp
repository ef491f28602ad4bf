// The two legs of a credit default swap along its premium schedule, written once for the
// hazard-rate strip (plain numbers) and the CDS pricer (AD numbers):
//   risky annuity  A = sum_k alpha_k P_k (Q_k + 0.5 (Q_{k-1} - Q_k))
//   default leg    D = sum_k P_k (Q_{k-1} - Q_k)
// over the periods ending after the reference date, with P_k the discount factor and Q_k the
// survival probability at the period's end and Q_0 the caller's start survival. The premium leg
// of a spread s is s A (half a period's accrual paid on a default within the period); the
// protection leg is (1 - R) D, paid at the end of the period of default.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "ad/scalar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// The premium periods still running on a reference date: their end dates and accruals.
struct CdsPeriods {
  std::vector<time::Date> end_dates;
  // Year fractions of the full periods, also of one that began before the reference date.
  std::vector<double> accruals;
};

// The periods (d_{k-1}, d_k] of the schedule dates whose end d_k lies after `reference_date`.
[[nodiscard]] CdsPeriods cds_periods(std::span<const time::Date> schedule_dates,
                                     time::Date reference_date,
                                     time::DayCounter accrual_day_counter);

template <class Num>
struct CdsLegs {
  Num risky_annuity;
  // Per unit of loss given default.
  Num default_leg;
};

namespace detail {

// A lookup's answer, whether the lookup can fail (a curve) or not (precomputed numbers).
template <class Num, class Lookup>
[[nodiscard]] utils::Result<Num> look_up(const Lookup& lookup, time::Date date, std::size_t k) {
  if constexpr (std::is_convertible_v<std::invoke_result_t<const Lookup&, time::Date, std::size_t>,
                                      Num>) {
    return Num(lookup(date, k));
  } else {
    return lookup(date, k);
  }
}

// The legs by the formulas above, in the number's own arithmetic.
template <class Num, class DiscountAt, class SurvivalAt>
[[nodiscard]] utils::Result<CdsLegs<Num>> cds_legs_by_arithmetic(const CdsPeriods& periods,
                                                                 Num start_survival,
                                                                 const DiscountAt& discount_at,
                                                                 const SurvivalAt& survival_at) {
  CdsLegs<Num> legs{Num(0.0), Num(0.0)};
  Num previous = std::move(start_survival);
  for (std::size_t k = 0; k < periods.end_dates.size(); ++k) {
    const time::Date end = periods.end_dates[k];
    KX_TRY(discount, look_up<Num>(discount_at, end, k));
    KX_TRY(survival, look_up<Num>(survival_at, end, k));
    const Num defaulted = previous - survival;
    legs.risky_annuity =
        legs.risky_annuity + discount * (survival + 0.5 * defaulted) * periods.accruals[k];
    legs.default_leg = legs.default_leg + discount * defaulted;
    previous = std::move(survival);
  }
  return legs;
}

// The legs on the tape as one node each over the factors (discounts[k], survivals[k] at the end
// of period k), with the values of the arithmetic to the bit; none when a factor carries
// forward directions, which the arithmetic then carries.
[[nodiscard]] std::optional<CdsLegs<ad::Dual>> cds_legs_as_nodes(
    const CdsPeriods& periods, const ad::Dual& start_survival,
    std::span<const ad::Dual> discounts, std::span<const ad::Dual> survivals);

}  // namespace detail

// Both legs, with `discount_at(date, k)` and `survival_at(date, k)` answering at the end date
// of period k (k counts the periods of `periods`, for callers that precomputed per period);
// each returns Num or Result<Num>, and the first failure is returned.
template <class Num, class DiscountAt, class SurvivalAt>
[[nodiscard]] utils::Result<CdsLegs<Num>> cds_legs(const CdsPeriods& periods, Num start_survival,
                                                   const DiscountAt& discount_at,
                                                   const SurvivalAt& survival_at) {
  if constexpr (ad::is_dual_v<Num>) {
    // Every factor is read first, so that each leg records as one node in place of four per
    // period.
    const std::size_t n = periods.end_dates.size();
    std::vector<Num> discounts, survivals;
    discounts.reserve(n);
    survivals.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      const time::Date end = periods.end_dates[k];
      KX_TRY(discount, detail::look_up<Num>(discount_at, end, k));
      KX_TRY(survival, detail::look_up<Num>(survival_at, end, k));
      discounts.push_back(std::move(discount));
      survivals.push_back(std::move(survival));
    }
    if (auto legs = detail::cds_legs_as_nodes(periods, start_survival, discounts, survivals))
      return std::move(*legs);
    return detail::cds_legs_by_arithmetic<Num>(
        periods, std::move(start_survival),
        [&](time::Date, std::size_t k) { return discounts[k]; },
        [&](time::Date, std::size_t k) { return survivals[k]; });
  } else {
    return detail::cds_legs_by_arithmetic<Num>(periods, std::move(start_survival), discount_at,
                                               survival_at);
  }
}

}  // namespace kestrix::pricers
