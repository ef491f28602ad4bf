// Brazil: national holidays, Carnival and Corpus Christi; the exchange adds its own days and
// closes on the last business day of the year.
#include "time/calendars/brazil.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::brazil {

namespace {

// The rules of each list by month, built at compile time.
constexpr auto kBrazilEveryMarketByMonth = index_by_month(tables::kBrazilEveryMarket);
constexpr auto kBrazilSettlementByMonth = index_by_month(tables::kBrazilSettlement);
constexpr auto kBrazilExchangeByMonth = index_by_month(tables::kBrazilExchange);

}  // namespace

bool Brazil::is_last_business_day_of_year(std::uint32_t day, std::uint32_t month,
                                          std::int32_t year) noexcept {
  if (month != 12) return false;
  if (day == 31) return true;
  if (day < 29) return false;
  const auto d = Date::from_ymd_opt(year, month, day);
  return d && d->weekday() == Weekday::Friday;
}

bool Brazil::is_business_day(const Day& x, Market market) noexcept {
  if (x.is_weekend() || any_holiday(tables::kBrazilEveryMarket, kBrazilEveryMarketByMonth, x))
    return false;
  if (market == Market::Settlement)
    return !any_holiday(tables::kBrazilSettlement, kBrazilSettlementByMonth, x);
  if (any_holiday(tables::kBrazilExchange, kBrazilExchangeByMonth, x)) return false;
  // A weekday already: the 31st, or a Friday 29 or 30 December.
  return !(x.month == 12 && (x.day == 31 || (x.day >= 29 && x.on(Weekday::Friday))));
}

}  // namespace kestrix::time::calendars::brazil
