// The business-day timing of the calendar benchmarks: one printed figure per named calendar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "bench_util.hpp"
#include "time/calendar.hpp"

namespace kestrix::bench_util {

struct NamedCalendar {
  const char* key;   // the last part of the figure's name
  const char* name;  // the calendar's name
};

// Every day of 2000 to 2029, the dates the business-day figures run over.
inline std::vector<time::Date> days_2000_to_2029() {
  std::vector<time::Date> days;
  for (time::Date d = time::Date::from_ymd(2000, 1, 1); d < time::Date::from_ymd(2030, 1, 1);
       d += 1) {
    days.push_back(d);
  }
  return days;
}

// Prints `calendar.is_business_day_ns.<key>` for each calendar: the median of nine runs of 20
// passes over `days`, per test. `sink` keeps the counts alive.
inline void print_business_day_timings(std::span<const NamedCalendar> calendars,
                                       const std::vector<time::Date>& days,
                                       volatile std::int64_t& sink) {
  for (const NamedCalendar& c : calendars) {
    const time::Calendar cal = *time::Calendar::try_from(c.name);
    constexpr int kRepeat = 20;
    const double s = median_seconds(9, [&] {
      std::int64_t n = 0;
      for (int r = 0; r < kRepeat; ++r) {
        for (time::Date d : days) n += cal.is_business_day(d) ? 1 : 0;
      }
      sink = sink + n;
    });
    std::printf("calendar.is_business_day_ns.%s: %.2f\n", c.key,
                s * 1e9 / (static_cast<double>(days.size()) * kRepeat));
  }
}

}  // namespace kestrix::bench_util
