// Australia; the August bank holiday and Labour Day close settlement but not the exchange.
#include "time/calendars/australia.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::australia {

namespace {
constexpr auto kEveryMarketByMonth = index_by_month(tables::kAustraliaEveryMarket);
constexpr auto kSettlementByMonth = index_by_month(tables::kAustraliaSettlement);
}  // namespace

bool Australia::impl_is_business_day(const Day& x, std::uint8_t market) noexcept {
  if (x.is_weekend() || any_holiday(tables::kAustraliaEveryMarket, kEveryMarketByMonth, x) ||
      in_date_table(tables::kAustraliaOneOffDays, x)) {
    return false;
  }
  return static_cast<Market>(market) != Market::Settlement ||
         !any_holiday(tables::kAustraliaSettlement, kSettlementByMonth, x);
}

}  // namespace kestrix::time::calendars::australia
