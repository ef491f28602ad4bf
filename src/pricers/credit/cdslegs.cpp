// The premium periods of a credit default swap.
#include "pricers/credit/cdslegs.hpp"

#include <algorithm>

namespace kestrix::pricers {

// Period k runs from schedule_dates[k-1] to schedule_dates[k]. Fewer than two dates yields no
// periods.
CdsPeriods cds_periods(std::span<const time::Date> schedule_dates, time::Date reference_date,
                       time::DayCounter accrual_day_counter) {
  CdsPeriods periods;
  if (schedule_dates.size() < 2) return periods;
  periods.end_dates.reserve(schedule_dates.size() - 1);
  periods.accruals.reserve(schedule_dates.size() - 1);
  for (std::size_t k = 1; k < schedule_dates.size(); ++k) {
    // A period ending on or before the reference date is dropped. One that straddles the reference
    // date is kept with its full accrual.
    if (schedule_dates[k] <= reference_date) continue;
    periods.end_dates.push_back(schedule_dates[k]);
    periods.accruals.push_back(
        accrual_day_counter.year_fraction(schedule_dates[k - 1], schedule_dates[k]));
  }
  return periods;
}

namespace detail {

std::optional<CdsLegs<ad::Dual>> cds_legs_as_nodes(const CdsPeriods& periods,
                                                   const ad::Dual& start_survival,
                                                   std::span<const ad::Dual> discounts,
                                                   std::span<const ad::Dual> survivals) {
  // The count comes from the discounts, so the survivals and periods.accruals must hold at least n
  // entries each.
  const std::size_t n = discounts.size();
  // With no period there is no node to write. The caller then falls back to the arithmetic, which
  // gives zero legs.
  if (n == 0) return std::nullopt;
  const auto directed = [](const ad::Dual& x) { return ad::has_directions(x); };
  // The hand-written nodes carry first-order partials only. Any factor with forward directions
  // therefore sends the caller back to the arithmetic.
  if (directed(start_survival) || std::ranges::any_of(discounts, directed) ||
      std::ranges::any_of(survivals, directed)) {
    return std::nullopt;
  }
  // The values in the arithmetic's order of operations.
  double annuity = 0.0;
  double default_leg = 0.0;
  double previous = start_survival.value();
  for (std::size_t k = 0; k < n; ++k) {
    const double p = discounts[k].value();
    const double q = survivals[k].value();
    const double defaulted = previous - q;
    annuity = annuity + p * (q + 0.5 * defaulted) * periods.accruals[k];
    default_leg = default_leg + p * defaulted;
    previous = q;
  }
  // A = sum_k a_k P_k (Q_k + Q_{k-1}) / 2 and D = sum_k P_k (Q_{k-1} - Q_k): each survival
  // Q_k enters period k and, as the start survival, period k + 1. One writer is open at a time.
  const auto half_weight = [&](std::size_t k) {
    return k < n ? 0.5 * periods.accruals[k] * discounts[k].value() : 0.0;
  };
  const auto discount = [&](std::size_t k) { return k < n ? discounts[k].value() : 0.0; };
  const auto survival_before = [&](std::size_t k) {
    return k == 0 ? start_survival.value() : survivals[k - 1].value();
  };
  CdsLegs<ad::Dual> legs;
  {
    ad::NodeWriter node;
    node.add(start_survival, half_weight(0));
    for (std::size_t k = 0; k < n; ++k) {
      const double q = survivals[k].value();
      // ∂A/∂P_k = a_k (Q_k + 0.5 (Q_{k-1} − Q_k)), in the same order of operations as the value.
      node.add(discounts[k], periods.accruals[k] * (q + 0.5 * (survival_before(k) - q)));
      node.add(survivals[k], half_weight(k) + half_weight(k + 1));
    }
    legs.risky_annuity = node.finish_if_any(annuity);
  }
  {
    ad::NodeWriter node;
    node.add(start_survival, discount(0));
    for (std::size_t k = 0; k < n; ++k) {
      node.add(discounts[k], survival_before(k) - survivals[k].value());
      // ∂D/∂Q_k = P_{k+1} − P_k. For the last period P_{k+1} is taken as zero, which leaves −P_k.
      node.add(survivals[k], discount(k + 1) - discount(k));
    }
    legs.default_leg = node.finish_if_any(default_leg);
  }
  return legs;
}

}  // namespace detail

}  // namespace kestrix::pricers
