// Sweden: Epiphany, Easter, Ascension, Midsummer Eve and the National Day (Whit Monday before
// 2005).
#include "time/calendars/sweden.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::sweden {

namespace {
constexpr auto kByMonth = index_by_month(tables::kSweden);
}  // namespace

bool Sweden::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  return !(x.is_weekend() || any_holiday(tables::kSweden, kByMonth, x));
}

}  // namespace kestrix::time::calendars::sweden
