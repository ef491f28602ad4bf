// Known fixings put into claims before simulation: past term fixings and the compounded
// overnight part of a started period.
#include "xva/visitors/fixingpreprocessor.hpp"

#include <cmath>
#include <fmt/format.h>
#include <iterator>

#include "indices/marketindexformat.hpp"
#include "indices/rateindex.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::xva {

time::DayCounter FixingPreprocessor::accrual_day_counter(const indices::MarketIndex& index) const {
  auto details = index.rate_index_details();
  return details ? details->rate_definition().day_counter() : day_counter_;
}

std::optional<double> FixingPreprocessor::compound_daily_fixings(const indices::MarketIndex& index,
                                                                 time::Date start,
                                                                 time::Date end) const {
  auto series = fixings_.fixings(index);
  if (!series) return std::nullopt;
  const time::DayCounter dc = accrual_day_counter(index);
  const auto& s = **series;
  double product = 1.0;
  for (auto it = s.lower_bound(start); it != s.end() && it->first < end; ++it) {
    const auto next = std::next(it);
    const time::Date until = (next != s.end() && next->first < end) ? next->first : end;
    product *= std::fma(it->second, dc.year_fraction(it->first, until), 1.0);
  }
  return product;
}

void FixingPreprocessor::process(ContingentClaim& claim) {
  const bool coupon = std::holds_alternative<FloatingCoupon>(claim.evaluation_strategy) ||
                      std::holds_alternative<PayoffCoupon>(claim.evaluation_strategy);
  if (!coupon || !claim.fixing_date || !(*claim.fixing_date < evaluation_date_) ||
      !claim.market_index)
    return;
  const indices::MarketIndex& index = *claim.market_index;
  // Only a claim still paying needs the fixing; a missing one is reported by check_complete.
  const bool live = claim.payment_date > evaluation_date_;
  auto details = index.rate_index_details();
  const bool in_arrears = !details || details->is_in_arrears();
  const time::Date start = claim.accrual_start.value_or(*claim.fixing_date);
  const time::Date end = claim.accrual_end.value_or(claim.payment_date);
  if (!in_arrears) {
    auto value = fixings_.fixing(index, *claim.fixing_date);
    if (value) {
      claim.fixing = *value;
    } else if (live) {
      missing_.emplace_back(index, *claim.fixing_date);
    }
    return;
  }
  if (!(start < evaluation_date_)) return;
  const time::Date until = end <= evaluation_date_ ? end : evaluation_date_;
  // A begun range without a single stored fixing compounds to a rate of 0: the run refuses it.
  auto series = fixings_.fixings(index);
  const bool any = series && [&] {
    auto it = (*series)->lower_bound(start);
    return it != (*series)->end() && it->first < until;
  }();
  if (!any && live) missing_.emplace_back(index, start);
  const std::optional<double> c = compound_daily_fixings(index, start, until);
  if (!c) return;
  if (end <= evaluation_date_) {
    const double tau = accrual_day_counter(index).year_fraction(start, end);
    if (std::fabs(tau) > 1e-14) claim.fixing = (*c - 1.0) / tau;
    return;
  }
  claim.accrued = std::pair{*c, start};
  claim.accrual_start = evaluation_date_;
}

utils::Result<void> FixingPreprocessor::check_complete() const {
  if (missing_.empty()) return {};
  const auto& [index, date] = missing_.front();
  return std::unexpected(utils::KXError::not_found(
      fmt::format("Missing fixing for {} on {}", index, date.to_string())));
}

}  // namespace kestrix::xva
