// The valuation date of the pricer test markets and a short way to write a date.
#pragma once

#include "time/date.hpp"

namespace kestrix::pricers::testing {

inline const time::Date kToday = time::Date::from_ymd(2025, 1, 15);

inline time::Date d(int y, unsigned m, unsigned day) { return time::Date::from_ymd(y, m, day); }

}  // namespace kestrix::pricers::testing
