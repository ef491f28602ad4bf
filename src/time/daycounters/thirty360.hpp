// 30/360 day counts: the bond basis and the US rule with its end-of-February adjustments.
#pragma once

#include <cstdint>

#include "time/daycounters/daycount.hpp"

namespace kestrix::time::daycounters::thirty360 {

// Bond basis: the 31st becomes the 30th (the end date's only when the start is the 30th or 31st).
struct Thirty360 {
  [[nodiscard]] static double year_fraction(Date start, Date end) {
    return static_cast<double>(day_count(start, end)) / 360.0;
  }
  [[nodiscard]] static std::int64_t day_count(Date start, Date end);
};

// US rule: as the bond basis, and the last day of February counts as the 30th (for the end date
// only when the start date is also the last day of February).
struct Thirty360US {
  [[nodiscard]] static double year_fraction(Date start, Date end) {
    return static_cast<double>(day_count(start, end)) / 360.0;
  }
  [[nodiscard]] static std::int64_t day_count(Date start, Date end);
};

static_assert(DayCount<Thirty360> && DayCount<Thirty360US>);

}  // namespace kestrix::time::daycounters::thirty360
