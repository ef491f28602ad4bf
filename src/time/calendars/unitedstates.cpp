// United States holidays by market; the rule lists and the one-off closings are generated from
// holidays.txt.
#include "time/calendars/unitedstates.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::unitedstates {

namespace {

// The rules of each list by month, built at compile time.
constexpr auto kUsSettlementByMonth = index_by_month(tables::kUsSettlement);
constexpr auto kUsLiborImpactByMonth = index_by_month(tables::kUsLiborImpact);
constexpr auto kUsFederalReserveByMonth = index_by_month(tables::kUsFederalReserve);
constexpr auto kUsNercByMonth = index_by_month(tables::kUsNerc);
constexpr auto kUsNyseByMonth = index_by_month(tables::kUsNyse);
constexpr auto kUsGovernmentBondByMonth = index_by_month(tables::kUsGovernmentBond);
constexpr auto kUsSofrByMonth = index_by_month(tables::kUsSofr);

}  // namespace

bool UnitedStates::is_business_day(const Day& x, Market market) noexcept {
  if (x.is_weekend()) return false;
  switch (market) {
    case Market::Settlement: return !any_holiday(tables::kUsSettlement, kUsSettlementByMonth, x);
    case Market::LiborImpact: return !any_holiday(tables::kUsLiborImpact, kUsLiborImpactByMonth, x);
    case Market::FederalReserve:
      return !any_holiday(tables::kUsFederalReserve, kUsFederalReserveByMonth, x);
    case Market::Nerc: return !any_holiday(tables::kUsNerc, kUsNercByMonth, x);
    case Market::Nyse:
      return !any_holiday(tables::kUsNyse, kUsNyseByMonth, x) &&
             !in_date_table(tables::kUsNyseClosings, x);
    case Market::GovernmentBond:
      // Good Fridays of an early close are open; the rule list holds every Good Friday.
      if (in_date_table(tables::kUsGovernmentBondClosings, x)) return false;
      return !any_holiday(tables::kUsGovernmentBond, kUsGovernmentBondByMonth, x) ||
             in_date_table(tables::kUsGovernmentBondGoodFridayOpen, x);
    case Market::Sofr:
      return !any_holiday(tables::kUsSofr, kUsSofrByMonth, x) &&
             !in_date_table(tables::kUsSofrClosings, x);
  }
  return true;
}

}  // namespace kestrix::time::calendars::unitedstates
