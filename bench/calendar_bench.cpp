// Calendar, day-counter and schedule timings: the median of several runs on fixed dates.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_util.hpp"
#include "calendar_timing.hpp"
#include "time/calendar.hpp"
#include "time/daycounter.hpp"
#include "time/schedule.hpp"

namespace {

using namespace kestrix::time;
using kestrix::bench_util::median_seconds;

// Keeps results alive so that the timed work is not optimised away.
volatile std::int64_t g_sink = 0;

// The name must be one that try_from accepts, because the result is dereferenced without a check.
Calendar parse(const char* name) { return *Calendar::try_from(name); }

}  // namespace

int main() {
  // A 30-year span, passed whole to the Business252 year fraction.
  const Date start = Date::from_ymd(2000, 1, 1);
  const Date end = Date::from_ymd(2030, 1, 1);
  const std::vector<Date> days = kestrix::bench_util::days_2000_to_2029();

  // Each entry pairs a metric key with the calendar name that is parsed.
  const kestrix::bench_util::NamedCalendar calendars[] = {
      {"target", "TARGET"},
      {"united_states_sofr", "UnitedStates(Sofr)"},
      {"brazil", "Brazil(Settlement)"}};
  kestrix::bench_util::print_business_day_timings(calendars, days, g_sink);

  {
    const Calendar target = parse("TARGET");
    // Moves every day from 2000 to 2029 forward one year under Modified Following and adds the
    // results to the sink. Seconds × 1e9 / days.size() gives the nanoseconds per date.
    const double s = median_seconds(9, [&] {
      std::int64_t n = 0;
      for (Date d : days)
        n += target.advance(d, 1, TimeUnit::Years, BusinessDayConvention::ModifiedFollowing, false)
                 ->days_since_epoch();
      g_sink = g_sink + n;
    });
    std::printf("calendar.advance_1y_ns: %.1f\n", s * 1e9 / static_cast<double>(days.size()));
  }

  {
    const DayCounter bus252(DayCounter::Business252);
    // Times one 30-year year-fraction call; the result is truncated to an integer only to feed the
    // sink.
    const double s = median_seconds(
        9, [&] { g_sink = g_sink + static_cast<std::int64_t>(bus252.year_fraction(start, end)); });
    std::printf("daycounter.business252_30y_us: %.1f\n", s * 1e6);
  }

  const Calendar target = parse("TARGET");
  {
    // 21 runs of a 30-year quarterly schedule, about 120 periods, adjusted on TARGET.
    const double s = median_seconds(21, [&] {
      auto sched = MakeSchedule(Date::from_ymd(2024, 3, 15), Date::from_ymd(2054, 3, 15))
                       .with_frequency(Frequency::Quarterly)
                       .with_calendar(target)
                       .with_convention(BusinessDayConvention::ModifiedFollowing)
                       .with_termination_date_convention(BusinessDayConvention::ModifiedFollowing)
                       .build();
      g_sink = g_sink + static_cast<std::int64_t>(sched->dates.size());
    });
    std::printf("schedule.build_30y_quarterly_us: %.1f\n", s * 1e6);
  }
  {
    // A daily schedule generated forward over 30 years, each date rolled Following on TARGET.
    const double s = median_seconds(9, [&] {
      auto sched = MakeSchedule(Date::from_ymd(2024, 3, 15), Date::from_ymd(2054, 3, 15))
                       .with_frequency(Frequency::Daily)
                       .with_calendar(target)
                       .with_convention(BusinessDayConvention::Following)
                       .with_termination_date_convention(BusinessDayConvention::Following)
                       .with_rule(DateGenerationRule::Forward)
                       .build();
      g_sink = g_sink + static_cast<std::int64_t>(sched->dates.size());
    });
    std::printf("schedule.build_30y_daily_us: %.1f\n", s * 1e6);
  }
  return 0;
}
