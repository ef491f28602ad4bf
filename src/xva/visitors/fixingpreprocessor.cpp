// Known fixings put into claims before simulation: past term fixings and the compounded
// overnight part of a started period.
#include "xva/visitors/fixingpreprocessor.hpp"

#include <fmt/format.h>

#include "indices/marketindexformat.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/overnightrate.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::xva {

namespace {

// The coupon the claim was converted from, as far as its fixings go: claims are made from
// overnight coupons with the default conventions only.
utils::Result<instruments::FloatingRateCoupon<double>> overnight_coupon(
    const ContingentClaim& claim, const indices::MarketIndex& index, time::DayCounter day_counter) {
  instruments::FloatingRateCoupon<double> coupon(
      index, 1.0, 0.0, claim.accrual_start.value_or(*claim.fixing_date),
      claim.accrual_end.value_or(claim.payment_date), claim.payment_date);
  coupon.day_counter = day_counter;
  KX_CHECK(coupon.set_overnight_conventions(instruments::OvernightCouponConventions{}));
  return coupon;
}

}  // namespace

void FixingPreprocessor::refuse(const ContingentClaim& claim, utils::KXError error) {
  // Only a claim still paying needs its fixings.
  if (!failure_ && claim.payment_date > evaluation_date_) failure_ = std::move(error);
}

void FixingPreprocessor::process(ContingentClaim& claim) {
  std::optional<time::DayCounter> day_counter;
  if (const auto* f = std::get_if<FloatingCoupon>(&claim.evaluation_strategy)) {
    day_counter = f->day_counter;
  } else if (const auto* p = std::get_if<PayoffCoupon>(&claim.evaluation_strategy)) {
    day_counter = p->day_counter;
  }
  if (!day_counter || !claim.fixing_date || !claim.market_index) return;
  const indices::MarketIndex& index = *claim.market_index;
  auto details = index.rate_index_details();
  if (!details || !details->is_in_arrears()) {
    if (!(*claim.fixing_date < evaluation_date_)) return;
    if (auto value = fixings_.fixing(index, *claim.fixing_date)) {
      claim.fixing = *value;
    } else {
      refuse(claim, utils::KXError::not_found(fmt::format("Missing fixing for {} on {}", index,
                                                          claim.fixing_date->to_string())));
    }
    return;
  }
  auto coupon = overnight_coupon(claim, index, *day_counter);
  if (!coupon) return refuse(claim, std::move(coupon.error()));
  // Cheap for a period yet to begin, which lists nothing.
  auto fixed = coupon->overnight_fixing_dates(evaluation_date_);
  if (!fixed) return refuse(claim, std::move(fixed.error()));
  if (fixed->empty()) return;
  auto series = fixings_.fixings(index);
  auto published = [&](time::Date date) -> std::optional<double> {
    if (!series) return std::nullopt;
    auto found = (*series)->find(date);
    if (found == (*series)->end()) return std::nullopt;
    return found->second;
  };
  auto periods = coupon->overnight_periods();
  if (!periods) return refuse(claim, std::move(periods.error()));
  instruments::OvernightAccrual<double> known(*coupon->overnight_conventions(), coupon->spread);
  auto count =
      coupon->accrue_published_fixings(*periods, *details, evaluation_date_, published, known);
  if (!count) return refuse(claim, std::move(count.error()));
  if (*count < periods->size()) {
    claim.accrued = std::pair{known.growth(), coupon->accrual_start_date};
    claim.accrual_start = (*periods)[*count].fixing_date;
    return;
  }
  // Every observation is fixed: the coupon's rate, which asks no curve.
  auto rate = coupon->overnight_rate(
      evaluation_date_, published, [](time::Date date) -> utils::Result<double> {
        return std::unexpected(utils::KXError::unexpected(
            fmt::format("No curve to project the overnight fixing of {}", date.to_string())));
      });
  if (!rate) return refuse(claim, std::move(rate.error()));
  claim.fixing = *rate;
}

utils::Result<void> FixingPreprocessor::check_complete() const {
  if (failure_) return std::unexpected(failure_->clone());
  return {};
}

}  // namespace kestrix::xva
