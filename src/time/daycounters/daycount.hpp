// The operations of a day-count convention with a rule of its own.
#pragma once

#include <concepts>
#include <cstdint>

#include "time/date.hpp"

namespace kestrix::time::daycounters {

template <class T>
concept DayCount = requires(Date a, Date b) {
  { T::year_fraction(a, b) } -> std::same_as<double>;
  { T::day_count(a, b) } -> std::same_as<std::int64_t>;
};

}  // namespace kestrix::time::daycounters
