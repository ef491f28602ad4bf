// Norway: Easter from Maundy Thursday, Ascension, Whitsun, Labour and Constitution Days, Christmas
// (Christmas Eve from 2002).
#include "time/calendars/norway.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::norway {

namespace {
constexpr auto kByMonth = index_by_month(tables::kNorway);
}  // namespace

bool Norway::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  return !(x.is_weekend() || any_holiday(tables::kNorway, kByMonth, x));
}

}  // namespace kestrix::time::calendars::norway
