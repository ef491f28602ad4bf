// Business/252: Brazil settlement business days over 252.
#pragma once

#include <cstdint>

#include "time/daycounters/daycount.hpp"

namespace kestrix::time::daycounters::business252 {

struct Business252 {
  [[nodiscard]] static double year_fraction(Date start, Date end);
  // The start date counts when it is a business day, the end date never; negative when reversed.
  [[nodiscard]] static std::int64_t day_count(Date start, Date end);
};
static_assert(DayCount<Business252>);

}  // namespace kestrix::time::daycounters::business252
