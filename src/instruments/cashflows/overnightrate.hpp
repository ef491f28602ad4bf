// The rate of an overnight coupon: the daily fixings of its index over the accrual period,
// compounded or averaged, with lookback, lockout, observation shift and daily spread. One
// implementation serves both number types; the curve and the published fixings are callables,
// so no curve type is needed here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "ad/scalar.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/floatingratecoupon.hpp"
#include "rates/compounding.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"

namespace kestrix::instruments {

namespace detail {

[[nodiscard]] utils::KXError not_an_overnight_coupon();
[[nodiscard]] utils::KXError invalid_overnight_period();
[[nodiscard]] utils::KXError missing_overnight_fixing(const indices::MarketIndex& index,
                                                      time::Date date);

// The year fraction that divides a daily growth: the coupon's, unless it counts the observation
// as zero (Thirty360 from the 30th to the 31st), then the index's own.
[[nodiscard]] inline double observation_year_fraction(time::DayCounter coupon,
                                                      time::DayCounter index, time::Date t,
                                                      time::Date v) {
  const double yf = coupon.year_fraction(t, v);
  return yf != 0.0 ? yf : index.year_fraction(t, v);
}

// The business days around an accrual period whose start or end may be a holiday: the fixing
// on or before the start, the first and last business days within, and the first on or after
// the end. The daily growths from `first_full` to `last_full` telescope.
struct AccrualBusinessDays {
  time::Date first_fixing;
  time::Date first_full;
  time::Date last_full;
  time::Date after_end;
};
[[nodiscard]] inline AccrualBusinessDays accrual_business_days(const time::Calendar& calendar,
                                                               time::Date start, time::Date end) {
  using time::BusinessDayConvention;
  return {calendar.adjust(start, BusinessDayConvention::Preceding),
          calendar.adjust(start, BusinessDayConvention::Following),
          calendar.adjust(end, BusinessDayConvention::Preceding),
          calendar.adjust(end, BusinessDayConvention::Following)};
}

// Actual day counts only: a thirty-day count can weigh a whole observation as zero, which does
// not telescope.
[[nodiscard]] inline bool telescopes_inside(time::DayCounter coupon) {
  return coupon == time::DayCounter::Actual360 || coupon == time::DayCounter::Actual365;
}

// The growth of a published fixing over [t, v] by the index's quoting convention, minus one.
[[nodiscard]] double published_growth(double fixing, const rates::RateDefinition& definition,
                                      time::Date t, time::Date v);

// The period whose observation serves period `j` of `n`: the last `lockout` periods repeat the
// observation of the one before them.
[[nodiscard]] inline std::size_t observed_period(std::size_t j, std::size_t n,
                                                 std::size_t lockout) {
  return (lockout > 0 && j >= n - lockout) ? n - lockout - 1 : j;
}

// The first daily observation on or after `date`: its business day and the next one.
[[nodiscard]] utils::Result<std::pair<time::Date, time::Date>> first_observation(
    const time::Calendar& calendar, time::Date date);

// The projected rate of that observation.
template <class Num, class DiscountFactor>
[[nodiscard]] utils::Result<Num> first_projected_rate(const time::Calendar& calendar,
                                                      time::DayCounter coupon,
                                                      time::DayCounter index, time::Date date,
                                                      DiscountFactor& discount_factor) {
  KX_TRY(observation, first_observation(calendar, date));
  const auto [t, v] = observation;
  KX_TRY(p_t, discount_factor(t));
  KX_TRY(p_v, discount_factor(v));
  return Num((p_t / p_v - 1.0) / observation_year_fraction(coupon, index, t, v));
}

}  // namespace detail

// The running compounding, or average, of an overnight coupon's daily rates, each weighted by its
// period's year fraction; the spread joins each daily rate when it compounds daily. The coupon's
// rate adds its observations to one, and so does anyone compounding the published part alone.
template <class Num>
class OvernightAccrual {
 public:
  // Keeps a reference to `spread`.
  OvernightAccrual(const OvernightCouponConventions& conventions, const Num& spread)
      : compound_(conventions.averaging == OvernightAveraging::Compound),
        spread_daily_(conventions.compound_spread_daily),
        spread_(spread) {}

  void add(const Num& rate, double tau) {
    counted_ += tau;
    if (!compound_) {
      sum_ = Num(sum_ + rate * tau);
    } else if (spread_daily_) {
      product_ = Num(product_ * (1.0 + (rate + spread_) * tau));
    } else {
      product_ = Num(product_ * (1.0 + rate * tau));
    }
  }

  // The weight of the observations added.
  [[nodiscard]] double counted() const noexcept { return counted_; }
  // Their compounded growth, the product of (1 + r tau); 1 when averaging.
  [[nodiscard]] const Num& growth() const noexcept { return product_; }
  // The coupon rate they make over the year fraction `total`.
  [[nodiscard]] Num rate(double total) const {
    if (!compound_) return Num(sum_ / total);
    if (spread_daily_) return Num((product_ - 1.0) / total - spread_);
    return Num((product_ - 1.0) / total);
  }

 private:
  bool compound_;
  bool spread_daily_;
  const Num& spread_;
  Num sum_{0.0};
  Num product_{1.0};
  double counted_ = 0.0;
};

// The details and fixing calendar of the index of a leg's coupons, looked up once for all of
// them. Each coupon starts on the day the previous one ended, so the calendar's answer for the
// last day asked is kept for the next coupon.
class LegIndexTerms {
 public:
  explicit LegIndexTerms(const indices::RateIndexDetails& details)
      : details_(details), calendar_(&details_.calendar()) {}

  [[nodiscard]] const indices::RateIndexDetails& details() const noexcept { return details_; }
  [[nodiscard]] const time::Calendar& calendar() const noexcept { return *calendar_; }
  [[nodiscard]] bool is_business_day(time::Date date) {
    if (!asked_ || date != last_asked_) {
      asked_ = true;
      last_asked_ = date;
      last_answer_ = calendar_->is_business_day(date);
    }
    return last_answer_;
  }

 private:
  indices::RateIndexDetails details_;
  const time::Calendar* calendar_;
  bool asked_ = false;
  time::Date last_asked_;
  bool last_answer_ = false;
};

// The span over which an overnight coupon's projected daily growths telescope to one ratio of
// discount factors, P(from) / P(to), with the year fraction that divides that growth and the one
// of the coupon's whole accrual period.
struct TelescopedPeriod {
  time::Date from;
  time::Date to;
  double year_fraction = 0.0;
  double accrual_year_fraction = 0.0;
};

// The span of the coupon's projection when its daily growths telescope: compounded without
// lookback, lockout or daily spread, from a business day to a business day, nothing fixed; none
// otherwise, and for a coupon whose rate fails.
template <class Num>
[[nodiscard]] std::optional<TelescopedPeriod> telescoped_period(
    const FloatingRateCoupon<Num>& coupon, LegIndexTerms& terms, time::Date evaluation_date,
    bool anchor_fixings, time::Date curve_start) {
  if (!coupon.overnight_conventions()) return std::nullopt;
  const OvernightCouponConventions& conventions = *coupon.overnight_conventions();
  const time::Date start = coupon.accrual_start_date;
  const time::Date end = coupon.accrual_end_date;
  if (conventions.lookback_days != 0 || conventions.lockout_days != 0 ||
      conventions.averaging != OvernightAveraging::Compound || conventions.compound_spread_daily ||
      (anchor_fixings && start < evaluation_date))
    return std::nullopt;
  // A coupon that started before the curve does is projected from the curve's start on.
  const bool curtailed = start < curve_start;
  const time::Date from = curtailed ? curve_start : start;
  if (!(from < end) || !terms.is_business_day(from) || !terms.is_business_day(end))
    return std::nullopt;
  const double t0 = coupon.day_counter.year_fraction(start, end);
  // An empty period is the rate's own failure to report.
  if (!(t0 > 0.0)) return std::nullopt;
  return TelescopedPeriod{from, end, curtailed ? coupon.day_counter.year_fraction(from, end) : t0,
                          t0};
}

template <class Num>
template <class DiscountFactor, class PublishedFixing>
utils::Result<Num> FloatingRateCoupon<Num>::overnight_rate_with_fixing_policy(
    time::Date evaluation_date, bool anchor_fixings, DiscountFactor&& discount_factor,
    PublishedFixing&& published_fixing, time::Date curve_start) const {
  if (!overnight_conventions_) return std::unexpected(detail::not_an_overnight_coupon());
  KX_TRY(details, index.rate_index_details());
  LegIndexTerms terms(details);
  return overnight_rate_with_fixing_policy(terms, evaluation_date, anchor_fixings,
                                           discount_factor, published_fixing, curve_start);
}

template <class Num>
template <class DiscountFactor, class PublishedFixing>
utils::Result<Num> FloatingRateCoupon<Num>::overnight_rate_with_fixing_policy(
    LegIndexTerms& terms, time::Date evaluation_date, bool anchor_fixings,
    DiscountFactor&& discount_factor, PublishedFixing&& published_fixing,
    time::Date curve_start) const {
  if (!overnight_conventions_) return std::unexpected(detail::not_an_overnight_coupon());
  if (const std::optional<TelescopedPeriod> period =
          telescoped_period(*this, terms, evaluation_date, anchor_fixings, curve_start)) {
    KX_TRY(p_start, discount_factor(period->from));
    KX_TRY(p_end, discount_factor(period->to));
    // Made in place: the rate is not copied on its way out.
    return utils::Result<Num>(std::in_place,
                              rates::telescoped_rate(p_start, p_end, period->year_fraction));
  }
  const OvernightCouponConventions& conventions = *overnight_conventions_;
  const indices::RateIndexDetails& details = terms.details();
  const time::Calendar& calendar = terms.calendar();
  const double t0 = day_counter.year_fraction(accrual_start_date, accrual_end_date);
  if (!(t0 > 0.0) || conventions.lookback_days < 0)
    return std::unexpected(detail::invalid_overnight_period());

  const bool compound = conventions.averaging == OvernightAveraging::Compound;
  const auto historical = [&](time::Date t) { return anchor_fixings && t < evaluation_date; };
  const bool curtailed = accrual_start_date < curve_start;

  // A projected coupon whose start or end is not a business day: the daily growths between its
  // first and last business days still telescope, and only the two partial observations at its
  // ends are compounded apart, so that no daily period list is made.
  if (conventions.lookback_days == 0 && conventions.lockout_days == 0 && compound &&
      !conventions.compound_spread_daily && !conventions.observation_shift && !curtailed &&
      detail::telescopes_inside(day_counter)) {
    const auto [first_fixing, first_full, last_full, after_end] =
        detail::accrual_business_days(calendar, accrual_start_date, accrual_end_date);
    if (!historical(first_fixing) && first_fixing >= curve_start && first_full < last_full) {
      const time::DayCounter index_day_counter = details.rate_definition().day_counter();
      // The observation from the business day t to v, accrued over [from, to].
      auto partial = [&](time::Date t, time::Date v, time::Date from,
                         time::Date to) -> utils::Result<Num> {
        KX_TRY(p_t, discount_factor(t));
        KX_TRY(p_v, discount_factor(v));
        const double yf = detail::observation_year_fraction(day_counter, index_day_counter, t, v);
        return Num(1.0 + (p_t / p_v - 1.0) * (day_counter.year_fraction(from, to) / yf));
      };
      KX_TRY(p_first, discount_factor(first_full));
      KX_TRY(p_last, discount_factor(last_full));
      Num product = Num(p_first / p_last);
      if (first_fixing != accrual_start_date) {
        KX_TRY(head, partial(first_fixing, first_full, accrual_start_date, first_full));
        product = Num(head * product);
      }
      if (last_full != accrual_end_date) {
        KX_TRY(tail, partial(last_full, after_end, last_full, accrual_end_date));
        product = Num(product * tail);
      }
      return Num((product - 1.0) / t0);
    }
  }

  KX_TRY(periods, overnight_periods());
  const std::size_t n = periods.size();
  double total = t0;
  if (conventions.observation_shift) {
    total = 0.0;
    for (const OvernightPeriod& p : periods) total += p.year_fraction;
  }
  const time::DayCounter index_day_counter = details.rate_definition().day_counter();
  const std::size_t lockout = static_cast<std::size_t>(conventions.lockout_days);

  OvernightAccrual<Num> accrual(conventions, spread);
  // The observations fixed before the evaluation date lead, each at its published fixing.
  std::size_t first_projected = 0;
  if (anchor_fixings) {
    KX_ASSIGN(first_projected,
              accrue_published_fixings(periods, details, evaluation_date, published_fixing,
                                       accrual));
  }
  bool skipped = false;
  // The end of one observation is the start of the next: keep its discount factor.
  std::optional<std::pair<time::Date, Num>> last_df;
  auto df_at = [&](time::Date d) -> utils::Result<Num> {
    if (last_df && last_df->first == d) return last_df->second;
    return discount_factor(d);
  };
  for (std::size_t j = first_projected; j < n; ++j) {
    const OvernightPeriod& observed = periods[detail::observed_period(j, n, lockout)];
    const time::Date t = observed.fixing_date;
    const time::Date v = observed.observation_end_date;
    if (t < curve_start) {
      skipped = true;
      continue;
    }
    const double yf = detail::observation_year_fraction(day_counter, index_day_counter, t, v);
    KX_TRY(p_t, df_at(t));
    KX_TRY(p_v, discount_factor(v));
    const Num rate = Num((p_t / p_v - 1.0) / yf);
    last_df.emplace(v, std::move(p_v));
    accrual.add(rate, periods[j].year_fraction);
  }
  if (skipped) {
    // Every observation preceded the curve: its first one stands in.
    if (!(accrual.counted() > 0.0))
      return detail::first_projected_rate<Num>(calendar, day_counter, index_day_counter,
                                               curve_start, discount_factor);
    total = accrual.counted();
  }
  return accrual.rate(total);
}

template <class Num>
template <class PublishedFixing>
utils::Result<std::size_t> FloatingRateCoupon<Num>::accrue_published_fixings(
    std::span<const OvernightPeriod> periods, const indices::RateIndexDetails& details,
    time::Date before, PublishedFixing&& published_fixing, OvernightAccrual<Num>& accrual) const {
  const rates::RateDefinition index_definition = details.rate_definition();
  const time::DayCounter index_day_counter = index_definition.day_counter();
  const std::size_t n = periods.size();
  const std::size_t lockout =
      overnight_conventions_ ? static_cast<std::size_t>(overnight_conventions_->lockout_days) : 0;
  // Fixing dates ascend with the periods, so the published ones come first.
  std::size_t j = 0;
  for (; j < n; ++j) {
    const OvernightPeriod& observed = periods[detail::observed_period(j, n, lockout)];
    const time::Date t = observed.fixing_date;
    if (!(t < before)) break;
    const time::Date v = observed.observation_end_date;
    const std::optional<double> fixing = published_fixing(t);
    if (!fixing) return std::unexpected(detail::missing_overnight_fixing(index, t));
    const double yf = detail::observation_year_fraction(day_counter, index_day_counter, t, v);
    accrual.add(Num(detail::published_growth(*fixing, index_definition, t, v) / yf),
                periods[j].year_fraction);
  }
  return j;
}

}  // namespace kestrix::instruments
