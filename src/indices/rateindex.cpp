// The fixed conventions of the 49 rate indices: currency, fixing calendar, quoted rate
// definition, fixing lag, tenor, in-arrears flag and the standard fixed-for-floating swap.
#include "indices/rateindex.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kestrix::indices {

bool at_least_four_years(time::Period tenor) noexcept {
  const auto length = static_cast<std::int64_t>(tenor.length);
  switch (tenor.units) {
    case time::TimeUnit::Days: return length >= 1454;
    case time::TimeUnit::Weeks: return length * 7 >= 1454;
    case time::TimeUnit::Months: return length >= 48;
    case time::TimeUnit::Years: return length >= 4;
  }
  return false;
}

const time::Calendar& RateIndexDetails::calendar() const {
  // The rows name their calendars in text; each is read once, as pricing asks for them per
  // coupon.
  static const std::vector<time::Calendar> calendars = [] {
    std::vector<time::Calendar> parsed;
    parsed.reserve(detail::kRateIndexRows.size());
    for (const detail::RateIndexRow& row : detail::kRateIndexRows) {
      auto calendar = time::Calendar::try_from(row.calendar);
      if (!calendar) utils::fatal("unknown fixing calendar " + std::string(row.calendar));
      parsed.push_back(std::move(*calendar));
    }
    return parsed;
  }();
  return calendars[static_cast<std::size_t>(row_ - detail::kRateIndexRows.data())];
}

SwapConventions RateIndexDetails::swap_conventions(time::Period tenor) const noexcept {
  const detail::RateIndexRow::Swap& swap = row_->swap;
  const time::Frequency fixed =
      swap.fixed_frequency_below_4y == swap.fixed_frequency_from_4y || !at_least_four_years(tenor)
          ? swap.fixed_frequency_below_4y
          : swap.fixed_frequency_from_4y;
  return SwapConventions{
      swap.fixed_rate_definition, swap.settlement_days,      fixed,
      swap.floating_frequency,    swap.floating_day_counter, swap.business_day_convention};
}

utils::Result<RateIndexDetails> MarketIndex::rate_index_details() const {
  if (!is_rate_index())
    return std::unexpected(utils::KXError::invalid_value("Index is not rate index"));
  return RateIndexDetails(detail::kRateIndexRows[kind_]);
}

}  // namespace kestrix::indices
