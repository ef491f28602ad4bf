// Actual/Actual (ISDA): each calendar year's days over that year's length.
#pragma once

#include <cstdint>

#include "time/daycounters/daycount.hpp"

namespace kestrix::time::daycounters::actualactual {

struct ActualActual {
  [[nodiscard]] static double year_fraction(Date start, Date end);
  [[nodiscard]] static std::int64_t day_count(Date start, Date end) { return end - start; }
};
static_assert(DayCount<ActualActual>);

}  // namespace kestrix::time::daycounters::actualactual
