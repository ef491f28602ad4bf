// Small helpers shared by the calendar, day-counter and schedule tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "time/calendar.hpp"
#include "time/date.hpp"

namespace kestrix::time::testing {

// Forwards straight to Date::from_ymd and does no range check of its own; the year is signed, so
// tests can build dates before year 1.
inline Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) {
  return Date::from_ymd(y, m, d);
}

// Parses "YYYY-MM-DD".
inline Date iso(std::string_view s) {
  // Reads the fixed positions 0-3, 5-6 and 8-9 and never checks the separators, so "2024-03-20"
  // gives ymd(2024, 3, 20); std::stoi throws if a field starts with no digit.
  return ymd(std::stoi(std::string(s.substr(0, 4))),
             static_cast<std::uint32_t>(std::stoi(std::string(s.substr(5, 2)))),
             static_cast<std::uint32_t>(std::stoi(std::string(s.substr(8, 2)))));
}

inline Calendar calendar(std::string_view name) {
  auto c = Calendar::try_from(name);
  // ADD_FAILURE is non-fatal, so a bad name marks the test failed but lets the rest of the test
  // run.
  if (!c) ADD_FAILURE() << "cannot parse calendar " << name << ": " << c.error().to_string();
  // On failure a default-constructed Calendar is returned so the caller still gets an object to
  // query.
  return c ? std::move(*c) : Calendar();
}

}  // namespace kestrix::time::testing
