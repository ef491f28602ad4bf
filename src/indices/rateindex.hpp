// The fixed conventions of the 49 rate indices: currency, fixing calendar, quoted rate
// definition, fixing lag, tenor, in-arrears flag and the standard fixed-for-floating swap.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"

namespace kestrix::indices {

// The standard fixed-for-floating swap on an index, for one tenor.
struct SwapConventions {
  rates::RateDefinition fixed_rate_definition;
  std::int32_t settlement_days;  // business days from the reference date on the index calendar
  time::Frequency fixed_frequency;
  time::Frequency floating_frequency;
  time::DayCounter floating_day_counter;
  time::BusinessDayConvention business_day_convention;  // both legs

  friend bool operator==(const SwapConventions& a, const SwapConventions& b) noexcept {
    return a.fixed_rate_definition == b.fixed_rate_definition &&
           a.settlement_days == b.settlement_days && a.fixed_frequency == b.fixed_frequency &&
           a.floating_frequency == b.floating_frequency &&
           a.floating_day_counter == b.floating_day_counter &&
           a.business_day_convention == b.business_day_convention;
  }
};

namespace detail {

// One row of the generated table (rateindextable.cpp).
struct RateIndexRow {
  MarketIndex::Kind index;
  currencies::Currency currency;
  std::string_view calendar;  // the calendar's written name
  rates::RateDefinition rate_definition;
  std::uint32_t fixing_lag;
  time::Frequency frequency;
  bool in_arrears;
  struct Swap {
    rates::RateDefinition fixed_rate_definition;
    std::int32_t settlement_days;
    // The fixed-leg frequency of swaps shorter than four years, and from four years on.
    time::Frequency fixed_frequency_below_4y;
    time::Frequency fixed_frequency_from_4y;
    time::Frequency floating_frequency;
    time::DayCounter floating_day_counter;
    time::BusinessDayConvention business_day_convention;
  } swap;
};

extern const std::array<RateIndexRow, MarketIndex::kRateIndexCount> kRateIndexRows;

}  // namespace detail

// The conventions of one rate index, obtained from `MarketIndex::rate_index_details`. A small
// handle on constant data: copying it is free and every operation returns a constant.
class RateIndexDetails : public MarketIndexDetails {
 public:
  [[nodiscard]] currencies::Currency currency() const noexcept { return row_->currency; }
  // The calendar of the fixing market, with no user-edited holidays; it lives as long as the
  // program.
  [[nodiscard]] const time::Calendar& calendar() const;
  // The day counter, compounding and frequency under which the index's rate is quoted.
  [[nodiscard]] rates::RateDefinition rate_definition() const noexcept {
    return row_->rate_definition;
  }
  // The tenor matters only where the fixed leg changes frequency with the swap's length.
  [[nodiscard]] SwapConventions swap_conventions(time::Period tenor) const noexcept;
  [[nodiscard]] std::uint32_t fixing_lag() const noexcept { return row_->fixing_lag; }
  [[nodiscard]] MarketIndex market_index() const noexcept { return row_->index; }
  // The index tenor as a frequency (Daily for an overnight index).
  [[nodiscard]] time::Frequency frequency() const noexcept { return row_->frequency; }
  // True for the overnight indices whose coupons compound daily fixings in arrears.
  [[nodiscard]] bool is_in_arrears() const noexcept { return row_->in_arrears; }
  // Fixed in arrears once a day: a coupon on it pays its compounded daily fixings.
  [[nodiscard]] bool is_daily_in_arrears() const noexcept {
    return is_in_arrears() && frequency() == time::Frequency::Daily;
  }

 private:
  friend class MarketIndex;
  explicit RateIndexDetails(const detail::RateIndexRow& row) noexcept
      : MarketIndexDetails(row.index), row_(&row) {}

  const detail::RateIndexRow* row_;
};

// Whether a swap of this tenor counts as four years or longer. Lengths in days and weeks come from
// maturity minus start of business-day-adjusted dates, so four years are 1461 days less a week of
// adjustment slack.
[[nodiscard]] bool at_least_four_years(time::Period tenor) noexcept;

}  // namespace kestrix::indices
