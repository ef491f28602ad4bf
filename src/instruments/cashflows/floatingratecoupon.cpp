// A coupon paying the fixing of a rate index plus a spread, and the daily observations of an
// overnight coupon.
#include "instruments/cashflows/floatingratecoupon.hpp"

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/overnightrate.hpp"

namespace kestrix::instruments {

namespace detail {

// This is returned when overnight fixing dates are asked of a coupon that has no overnight
// conventions.
utils::KXError not_an_overnight_coupon() {
  return utils::KXError::invalid_value("Not an overnight coupon");
}

utils::KXError invalid_overnight_period() {
  return utils::KXError::invalid_value("Invalid overnight accrual period or lookback");
}

// This is a not-found error naming the index and the date of the missing fixing.
utils::KXError missing_overnight_fixing(const indices::MarketIndex& index, time::Date date) {
  return utils::KXError::not_found(
      fmt::format("Missing {} overnight fixing for {}", index.to_string(), date.to_string()));
}

double published_growth(double fixing, const rates::RateDefinition& definition, time::Date t,
                        time::Date v) {
  if (definition.compounding() == rates::Compounding::Simple) {
    return fixing * definition.day_counter().year_fraction(t, v);
  }
  return rates::InterestRate<double>{fixing, definition}.compound_factor(t, v) - 1.0;
}

namespace {

utils::KXError invalid_conventions() {
  return utils::KXError::invalid_value("Invalid overnight coupon conventions or index");
}

utils::KXError lockout_too_long() {
  return utils::KXError::invalid_value("Overnight lockout must be shorter than the coupon");
}

// An index that is not a rate index has no details, and falls back to Actual/360 rather than
// failing.
time::DayCounter index_day_counter(const indices::MarketIndex& index) {
  auto details = index.rate_index_details();
  if (!details) return time::DayCounter::Actual360;
  return details->rate_definition().day_counter();
}

}  // namespace

utils::Result<std::pair<time::Date, time::Date>> first_observation(const time::Calendar& calendar,
                                                                   time::Date date) {
  // A date that falls on a holiday is rolled forward to `t`, and `v` is one day on from `t` by the
  // calendar's own advance.
  const time::Date t = calendar.adjust(date, time::BusinessDayConvention::Following);
  KX_TRY(v, calendar.advance(t, 1, time::TimeUnit::Days, time::BusinessDayConvention::Unadjusted,
                             false));
  return std::pair{t, v};
}

}  // namespace detail

template <class Num>
FloatingRateCoupon<Num>::FloatingRateCoupon(indices::MarketIndex index_, double notional_,
                                            Num spread_, time::Date accrual_start_date_,
                                            time::Date accrual_end_date_, time::Date payment_date_)
    : index(std::move(index_)),
      notional(notional_),
      spread(std::move(spread_)),
      accrual_start_date(accrual_start_date_),
      accrual_end_date(accrual_end_date_),
      payment_date(payment_date_),
      day_counter(detail::index_day_counter(index)) {}

template <class Num>
FloatingRateCoupon<Num>::FloatingRateCoupon(const FloatingRateCoupon& other)
    : index(other.index),
      notional(other.notional),
      spread(other.spread),
      accrual_start_date(other.accrual_start_date),
      accrual_end_date(other.accrual_end_date),
      payment_date(other.payment_date),
      day_counter(other.day_counter),
      overnight_conventions_(other.overnight_conventions_),
      fixing_(other.fixing()) {}

template <class Num>
FloatingRateCoupon<Num>& FloatingRateCoupon<Num>::operator=(const FloatingRateCoupon& other) {
  if (this == &other) return *this;
  // The source fixing is read, and the other lock released, before this coupon's lock is taken, so
  // two locks are never held at once. Only `fixing_` is guarded by `lock_`.
  std::optional<Num> fixing = other.fixing();
  index = other.index;
  notional = other.notional;
  spread = other.spread;
  accrual_start_date = other.accrual_start_date;
  accrual_end_date = other.accrual_end_date;
  payment_date = other.payment_date;
  day_counter = other.day_counter;
  overnight_conventions_ = other.overnight_conventions_;
  std::unique_lock guard(lock_);
  fixing_ = std::move(fixing);
  return *this;
}

template <class Num>
std::optional<Num> FloatingRateCoupon<Num>::fixing() const {
  // A shared lock lets many readers take the fixing at once.
  std::shared_lock guard(lock_);
  return fixing_;
}

template <class Num>
void FloatingRateCoupon<Num>::set_fixing(Num value) const {
  std::unique_lock guard(lock_);
  fixing_ = std::move(value);
}

template <class Num>
utils::Result<void> FloatingRateCoupon<Num>::set_overnight_conventions(
    const OvernightCouponConventions& conventions) {
  // The lookback must lie in [0, kMaxOvernightLookbackDays], and the index must be a rate index
  // fixed in arrears. On any failure the old conventions stay. The lockout is only checked later,
  // in `overnight_periods`.
  if (conventions.lookback_days < 0 || conventions.lookback_days > kMaxOvernightLookbackDays) {
    return std::unexpected(detail::invalid_conventions());
  }
  KX_TRY(details, index.rate_index_details());
  if (!details.is_in_arrears()) return std::unexpected(detail::invalid_conventions());
  overnight_conventions_ = conventions;
  return {};
}

template <class Num>
utils::Result<Num> FloatingRateCoupon<Num>::accrued_amount(time::Date start, time::Date end) const {
  std::optional<Num> f = fixing();
  // Without a recorded fixing there is no amount.
  if (!f) return std::unexpected(utils::KXError::invalid_value("Fixing not set"));
  return Num(accrued_formula(*f, start, end));
}

template <class Num>
utils::Result<std::vector<OvernightPeriod>> FloatingRateCoupon<Num>::overnight_periods() const {
  KX_TRY(details, index.rate_index_details());
  const time::Calendar& calendar = details.calendar();
  const OvernightCouponConventions conventions =
      overnight_conventions_.value_or(OvernightCouponConventions{});
  // A coupon without conventions uses the default ones here, whereas `overnight_fixing_dates`
  // requires them to be set.
  const auto lookback = static_cast<std::size_t>(std::max(conventions.lookback_days, 0));
  // The business days from the first fixing date to the first one on or after the accrual end,
  // listed once: each period is d = days[i], its next business day m = days[i + 1], and the
  // observation from days[i - lookback] to days[i + 1 - lookback].
  const time::Date first_day =
      calendar.adjust(accrual_start_date, time::BusinessDayConvention::Preceding);
  KX_TRY(first_fixing,
         calendar.advance(first_day, -static_cast<std::int32_t>(lookback), time::TimeUnit::Days,
                          time::BusinessDayConvention::Unadjusted, false));
  std::vector<time::Date> days;
  days.push_back(first_fixing);
  time::Date x = first_fixing;
  // The list must hold at least lookback + 1 days, so that days[lookback] exists. It must also end
  // on a business day on or after the accrual end, so the last period has a next day `m`.
  while (days.size() <= lookback || days.back() < accrual_end_date) {
    KX_ASSIGN(x, x.advance(1, time::TimeUnit::Days));
    if (calendar.is_business_day(x)) days.push_back(x);
  }
  std::vector<OvernightPeriod> periods;
  // The loop above guarantees that `days` holds more than `lookback` entries, so the subtraction
  // cannot wrap.
  periods.reserve(days.size() - lookback);
  // Example, with lookback 0 and weekdays only: an accrual from Monday the 1st to Monday the 8th
  // lists the days Mon 1 to Fri 5 and Mon 8. That gives five periods, the last running from Fri 5
  // to Mon 8.
  for (std::size_t i = lookback; i + 1 < days.size() && days[i] < accrual_end_date; ++i) {
    const time::Date d = days[i];
    const time::Date m = days[i + 1];
    const time::Date t = days[i - lookback];
    const time::Date v = days[i + 1 - lookback];
    // Without a shift, the accrual runs from d to m, clipped to the accrual dates; this matters
    // when the start or end is not a business day. With a shift, it runs over the observation
    // dates. In the example above, Fri to Mon under Actual/360 is 3/360.
    const double tau = conventions.observation_shift
                           ? day_counter.year_fraction(t, v)
                           : day_counter.year_fraction(std::max(d, accrual_start_date),
                                                       std::min(m, accrual_end_date));
    periods.push_back({t, v, tau});
  }
  // The lockout must leave at least one period that is not locked out.
  if (periods.empty() || conventions.lockout_days >= periods.size())
    return std::unexpected(detail::lockout_too_long());
  return periods;
}

template <class Num>
utils::Result<std::vector<time::Date>> FloatingRateCoupon<Num>::overnight_fixing_dates(
    time::Date before) const {
  if (!overnight_conventions_) return std::unexpected(detail::not_an_overnight_coupon());
  // The first fixing date is the business day on or before the accrual start, moved back by the
  // lookback: nothing is listed when `before` is not after it.
  KX_TRY(details, index.rate_index_details());
  const time::Calendar& calendar = details.calendar();
  const time::Date first_day =
      calendar.adjust(accrual_start_date, time::BusinessDayConvention::Preceding);
  KX_TRY(first_fixing,
         calendar.advance(first_day, -overnight_conventions_->lookback_days, time::TimeUnit::Days,
                          time::BusinessDayConvention::Unadjusted, false));
  // Returning early here skips building the periods when no fixing falls before `before`.
  if (before <= first_fixing) return std::vector<time::Date>{};
  KX_TRY(periods, overnight_periods());
  const std::size_t n = periods.size();
  const std::size_t lockout = static_cast<std::size_t>(overnight_conventions_->lockout_days);
  std::vector<time::Date> dates;
  for (std::size_t j = 0; j < n; ++j) {
    const time::Date date = periods[detail::observed_period(j, n, lockout)].fixing_date;
    // Only fixing dates strictly before `before` are kept, and an adjacent repeat of the same date
    // is listed once.
    if (date < before && (dates.empty() || dates.back() != date)) dates.push_back(date);
  }
  return dates;
}

template <class Num>
FloatingRateCoupon<ad::Dual> FloatingRateCoupon<Num>::from(
    const FloatingRateCoupon<double>& coupon) {
  // The fixing is read once, under the source coupon's lock.
  const std::optional<double> fixing = coupon.fixing();
  FloatingRateCoupon<ad::Dual> out(coupon.index, coupon.notional,
                                   ad::new_leaf<ad::Dual>(coupon.spread), coupon.accrual_start_date,
                                   coupon.accrual_end_date, coupon.payment_date);
  out.day_counter = coupon.day_counter;
  out.overnight_conventions_ = coupon.overnight_conventions_;
  // The spread and any fixing become new tape leaves. The notional and dates stay plain.
  if (fixing) out.set_fixing(ad::new_leaf<ad::Dual>(*fixing));
  return out;
}

// These explicit instantiations cover the two number forms used elsewhere.
template class FloatingRateCoupon<double>;
template class FloatingRateCoupon<ad::Dual>;

}  // namespace kestrix::instruments
