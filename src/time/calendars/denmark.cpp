// Denmark: Easter from Maundy Thursday, Great Prayer Day (until 2023), Ascension and the bank day
// after it, Whitsun, Constitution Day and Christmas.
#include "time/calendars/denmark.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::denmark {

namespace {
constexpr auto kByMonth = index_by_month(tables::kDenmark);
}  // namespace

bool Denmark::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  return !(x.is_weekend() || any_holiday(tables::kDenmark, kByMonth, x));
}

}  // namespace kestrix::time::calendars::denmark
