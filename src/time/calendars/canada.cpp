// Canada; Remembrance Day and the Day for Truth and Reconciliation close settlement only.
#include "time/calendars/canada.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::canada {

namespace {

// The rules of each list by month, built at compile time.
constexpr auto kCanadaEveryMarketByMonth = index_by_month(tables::kCanadaEveryMarket);
constexpr auto kCanadaSettlementByMonth = index_by_month(tables::kCanadaSettlement);

}  // namespace

bool Canada::impl_is_business_day(const Day& x, std::uint8_t market) noexcept {
  if (x.is_weekend() || any_holiday(tables::kCanadaEveryMarket, kCanadaEveryMarketByMonth, x))
    return false;
  return static_cast<Market>(market) != Market::Settlement ||
         !any_holiday(tables::kCanadaSettlement, kCanadaSettlementByMonth, x);
}

}  // namespace kestrix::time::calendars::canada
