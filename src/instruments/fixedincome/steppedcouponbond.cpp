// The stepped-coupon bond's checks.
#include "instruments/fixedincome/steppedcouponbond.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "utils/format.hpp"

namespace kestrix::instruments {

namespace {}  // namespace

utils::Result<void> validate_notional_percentages(const std::vector<double>& values) {
  if (values.empty())
    return std::unexpected(utils::KXError::invalid_value(
        "Stepped-coupon bond requires at least one notional percentage"));
  for (double p : values) {
    // !(p > 0.0) rejects zero, negatives and NaN; 1.0 itself is accepted.
    if (!std::isfinite(p) || !(p > 0.0) || p > 1.0) {
      return std::unexpected(utils::KXError::invalid_value(fmt::format(
          "Outstanding-notional percentages must be in (0, 1], got {}", utils::display(p))));
    }
  }
  // This runs after the range test, so only values slightly below 1 can get here and fail; 1 -
  // 1e-13 passes.
  if (std::abs(values.front() - 1.0) > 1e-12) {
    return std::unexpected(
        utils::KXError::invalid_value("The first outstanding-notional percentage must be 1.0"));
  }
  // Comparing adjacent entries is enough to prove the whole list never rises.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] > values[i - 1]) {
      return std::unexpected(
          utils::KXError::invalid_value("Outstanding-notional percentages must be non-increasing"));
    }
  }
  return {};
}

utils::Result<SteppedCouponBond> SteppedCouponBond::make(
    std::string identifier, Leg<ad::Dual> leg, currencies::Currency currency,
    std::vector<CashflowType<ad::Dual>> coupons, std::vector<double> notional_percentages,
    double units, std::vector<CallScheduleEntry> call_schedule) {
  if (!std::isfinite(units) || !(units > 0.0)) {
    return std::unexpected(
        utils::KXError::invalid_value("Stepped-coupon bond units must be finite and positive"));
  }
  if (coupons.empty())
    return std::unexpected(utils::KXError::invalid_value(
        "Stepped-coupon bond requires at least one coupon definition"));
  // Each template is validated, and the first failure is returned as is.
  for (const auto& coupon : coupons) KX_CHECK(CashflowType<ad::Dual>::validate_coupon(coupon));
  KX_CHECK(validate_notional_percentages(notional_percentages));

  // The first Disbursement found anywhere in the leg counts, not only one at index 0.
  const auto disbursement =
      std::ranges::find_if(leg.cashflows, [](const CashflowType<ad::Dual>& cf) {
        return std::holds_alternative<Disbursement>(
            static_cast<const CashflowVariant<ad::Dual>&>(cf));
      });
  if (disbursement == leg.cashflows.end()) {
    return std::unexpected(
        utils::KXError::invalid_value("Stepped-coupon bond leg requires an initial disbursement"));
  }
  const time::Date start =
      std::get<Disbursement>(static_cast<const CashflowVariant<ad::Dual>&>(*disbursement))
          .payment_date;
  // The call windows are bounded by the leg's last date, which the maker sets to the last schedule
  // date.
  const time::Date final_payment = leg.last_date;
  for (const CallScheduleEntry& entry : call_schedule) {
    KX_CHECK(entry.validate());
    // Both bounds are strict: a window starting on the start date or ending on the final payment
    // date is refused.
    if (!(entry.start_date > start) || !(entry.window_end() < final_payment)) {
      return std::unexpected(utils::KXError::invalid_value(fmt::format(
          "Bond call window {} through {} must follow start {} and precede final payment {}",
          entry.start_date.to_string(), entry.window_end().to_string(), start.to_string(),
          final_payment.to_string())));
    }
  }
  // The stable sort keeps the input order of entries with equal keys. The overlap test that
  // follows compares neighbours only, which holds only after this sort.
  std::ranges::stable_sort(call_schedule, {}, &CallScheduleEntry::date);
  for (std::size_t i = 1; i < call_schedule.size(); ++i) {
    // Windows are inclusive: touching windows overlap.
    if (call_schedule[i - 1].window_end() >= call_schedule[i].start_date) {
      return std::unexpected(utils::KXError::invalid_value(
          "Bond call schedule contains overlapping inclusive windows"));
    }
  }

  // The side is forced to LongReceive whatever the incoming leg said.
  leg.side = core::Side::LongReceive;
  SteppedCouponBond bond;
  bond.leg = std::move(leg);
  bond.identifier = std::move(identifier);
  bond.coupons = std::move(coupons);
  bond.notional_percentages = std::move(notional_percentages);
  bond.call_schedule = std::move(call_schedule);
  bond.units = units;
  bond.currency = currency;
  // The bond is assembled only after every check has passed.
  return bond;
}

}  // namespace kestrix::instruments
