// The strftime-style writer shared by Date and DateTime (directives listed in date.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::time::detail {

// The English month names the text forms write and read (the day names are kWeekdayNames).
inline constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// A UTC clock time: the second of the day (0..86399) and the nanosecond within it.
struct ClockTime {
  std::uint32_t second_of_day = 0;
  std::uint32_t nanosecond = 0;
};

// Formats a date, and with `time` a UTC instant, with the directives of date.hpp.
[[nodiscard]] utils::Result<std::string> format_date_time(Date date, const ClockTime* time,
                                                          std::string_view format);
// Appends "%Y-%m-%d" of a date.
void append_iso_date(std::string& out, Date date);

}  // namespace kestrix::time::detail
