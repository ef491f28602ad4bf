// The prepayment interval lengths a loan valuation reads, remembered across a fair-rate search.
#include "pricers/fixedincome/loanmarketreads.hpp"

#include "time/daycounter.hpp"

namespace kestrix::pricers {

utils::Result<double> LoanMarketReads::interval_length(time::Date t0, time::Date accrual_end) {
  // The start widened before it is scaled, the end kept whole: one key per pair of dates.
  const std::int64_t interval_key =
      static_cast<std::int64_t>(t0.days_since_epoch()) * (std::int64_t{1} << 32) +
      static_cast<std::uint32_t>(accrual_end.days_since_epoch());
  if (memo_ != nullptr) {
    if (auto it = memo_->interval.find(interval_key); it != memo_->interval.end()) {
      return it->second;
    }
  }
  KX_TRY(one_month_on, t0.advance(1, time::TimeUnit::Months));
  const double year_fraction =
      one_month_on == accrual_end
          ? 1.0 / 12.0
          : time::DayCounter(time::DayCounter::Actual365).year_fraction(t0, accrual_end);
  if (memo_ != nullptr) memo_->interval.emplace(interval_key, year_fraction);
  return year_fraction;
}

}  // namespace kestrix::pricers
