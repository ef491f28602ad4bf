// A coupon paying the fixing of a rate index plus a spread. The fixing is stored by whoever
// prices the coupon, through a shared reference, so it sits behind a reader-writer lock (a
// one-word lock: a pricer stores a fixing into every coupon on every evaluation).
//
// A coupon that carries overnight conventions is an overnight coupon: its rate compounds or
// averages the daily fixings of its index over the accrual period (overnightrate.hpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/oisconventions.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "utils/sharedspinlock.hpp"

namespace kestrix::indices {
class RateIndexDetails;
}  // namespace kestrix::indices

namespace kestrix::instruments {

class LegIndexTerms;
template <class Num>
class OvernightAccrual;

// One daily observation of an overnight coupon.
struct OvernightPeriod {
  time::Date fixing_date;           // the day whose published rate serves the period
  time::Date observation_end_date;  // the end of that rate's observation
  double year_fraction = 0.0;       // the period's weight in the coupon

  friend bool operator==(const OvernightPeriod&, const OvernightPeriod&) = default;
};

// Lookbacks step one business day at a time per period; the bound of quote lags keeps a coupon
// read from a record from stalling its pricing.
inline constexpr std::int32_t kMaxOvernightLookbackDays = 1000;

template <class Num>
class FloatingRateCoupon {
 public:
  // The day counter is the one of the index's rate definition, Actual360 for an index without
  // rate conventions. No fixing, no overnight conventions.
  FloatingRateCoupon(indices::MarketIndex index, double notional, Num spread,
                     time::Date accrual_start_date, time::Date accrual_end_date,
                     time::Date payment_date);

  // A copy reads the source's fixing under its read lock and has its own lock.
  FloatingRateCoupon(const FloatingRateCoupon& other);
  FloatingRateCoupon& operator=(const FloatingRateCoupon& other);
  FloatingRateCoupon(FloatingRateCoupon&& other)
      : FloatingRateCoupon(static_cast<const FloatingRateCoupon&>(other)) {}
  FloatingRateCoupon& operator=(FloatingRateCoupon&& other) {
    return *this = static_cast<const FloatingRateCoupon&>(other);
  }
  ~FloatingRateCoupon() = default;

  // A copy of the current fixing, or none.
  [[nodiscard]] std::optional<Num> fixing() const;
  // Replaces the fixing under the write lock; shared access suffices.
  void set_fixing(Num value) const;

  // Refuses a negative lookback or one above kMaxOvernightLookbackDays, and an index that is not
  // fixed in arrears ("Invalid overnight coupon conventions or index"); an index without rate
  // conventions passes its lookup's error. The coupon is unchanged on failure.
  [[nodiscard]] utils::Result<void> set_overnight_conventions(
      const OvernightCouponConventions& conventions);
  [[nodiscard]] const std::optional<OvernightCouponConventions>& overnight_conventions()
      const noexcept {
    return overnight_conventions_;
  }

  // (t × notional) × (fixing + spread), t by the coupon's day counter over the accrual period;
  // InvalidValueErr "Fixing not set" without a fixing.
  [[nodiscard]] utils::Result<Num> amount() const {
    return accrued_amount(accrual_start_date, accrual_end_date);
  }
  // The same over [start, end], the dates used as given.
  [[nodiscard]] utils::Result<Num> accrued_amount(time::Date start, time::Date end) const;
  // What `amount` gives once `fixing` is set, as a formula that a pricer records inside its own
  // (a plain number for Num = double).
  [[nodiscard]] auto amount_formula(const Num& fixing) const {
    return accrued_formula(fixing, accrual_start_date, accrual_end_date);
  }

  // The daily observations of an overnight coupon, by the conventions it carries.
  [[nodiscard]] utils::Result<std::vector<OvernightPeriod>> overnight_periods() const;
  // The fixing dates strictly before `before` that the rate reads from published fixings,
  // ascending and without repeats; empty when `before` is on or before the first fixing date.
  [[nodiscard]] utils::Result<std::vector<time::Date>> overnight_fixing_dates(
      time::Date before) const;

  // The coupon rate from published fixings of the days before the evaluation date (when
  // `anchor_fixings`) and the projection curve for the others. `discount_factor(date)` gives
  // Result<Num>; `published_fixing(date)` gives std::optional<double>. The curve projects from
  // `curve_start` on: earlier observations that no fixing serves are left out, and the rate of
  // the others is paid over the whole accrual period. Defined in overnightrate.hpp.
  template <class DiscountFactor, class PublishedFixing>
  [[nodiscard]] utils::Result<Num> overnight_rate_with_fixing_policy(
      time::Date evaluation_date, bool anchor_fixings, DiscountFactor&& discount_factor,
      PublishedFixing&& published_fixing, time::Date curve_start = time::Date::min()) const;
  // The same with the terms of the coupon's index given: a pricer looks them up once per leg.
  template <class DiscountFactor, class PublishedFixing>
  [[nodiscard]] utils::Result<Num> overnight_rate_with_fixing_policy(
      LegIndexTerms& terms, time::Date evaluation_date, bool anchor_fixings,
      DiscountFactor&& discount_factor, PublishedFixing&& published_fixing,
      time::Date curve_start) const;
  // The same with published fixings for every observation before the valuation date.
  template <class DiscountFactor, class PublishedFixing>
  [[nodiscard]] utils::Result<Num> overnight_rate(time::Date valuation_date,
                                                  PublishedFixing&& published_fixing,
                                                  DiscountFactor&& discount_factor) const {
    return overnight_rate_with_fixing_policy(valuation_date, true, discount_factor,
                                             published_fixing);
  }

  // Adds to `accrual` the leading observations of `periods` (the coupon's overnight periods,
  // lockout applied) whose fixing date precedes `before`, each at its published fixing from
  // `published_fixing(date)` (std::optional<double>), and gives how many. A fixing missing:
  // NotFoundErr "Missing {index} overnight fixing for {date}". Defined in overnightrate.hpp.
  template <class PublishedFixing>
  [[nodiscard]] utils::Result<std::size_t> accrue_published_fixings(
      std::span<const OvernightPeriod> periods, const indices::RateIndexDetails& details,
      time::Date before, PublishedFixing&& published_fixing, OvernightAccrual<Num>& accrual) const;

  // The AD form: the spread, and the fixing when set, become separate tape inputs.
  [[nodiscard]] static FloatingRateCoupon<ad::Dual> from(const FloatingRateCoupon<double>& coupon);

  indices::MarketIndex index;
  double notional = 0.0;
  Num spread{};
  time::Date accrual_start_date;
  time::Date accrual_end_date;
  time::Date payment_date;
  time::DayCounter day_counter;

 private:
  template <class>
  friend class FloatingRateCoupon;

  [[nodiscard]] auto accrued_formula(const Num& fixing, time::Date start, time::Date end) const {
    const double t = day_counter.year_fraction(start, end);
    return (t * notional) * (fixing + spread);
  }

  std::optional<OvernightCouponConventions> overnight_conventions_;
  mutable utils::SharedSpinLock lock_;
  mutable std::optional<Num> fixing_;
};

extern template class FloatingRateCoupon<double>;
extern template class FloatingRateCoupon<ad::Dual>;

}  // namespace kestrix::instruments
