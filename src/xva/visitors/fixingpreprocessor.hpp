// Fills in what the fixing store already knows on the evaluation date: term fixings of past
// fixing dates and the compounded overnight fixings of a period that has begun.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "indices/marketindex.hpp"
#include "quotes/fixingstore.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "xva/visitors/claimpreprocessor.hpp"

namespace kestrix::xva {

class FixingPreprocessor final : public ClaimPreprocessor {
 public:
  // `day_counter` accrues the daily fixings of an index without rate conventions.
  FixingPreprocessor(quotes::FixingStore fixings, time::Date evaluation_date,
                     time::DayCounter day_counter)
      : fixings_(std::move(fixings)),
        evaluation_date_(evaluation_date),
        day_counter_(day_counter) {}

  void process(ContingentClaim& claim) override;

  // The growth of the stored daily fixings of the index over [start, end); none without a
  // series, 1 without a fixing in the range.
  [[nodiscard]] std::optional<double> compound_daily_fixings(const indices::MarketIndex& index,
                                                             time::Date start,
                                                             time::Date end) const;

  // The first claim processed so far that pays after the evaluation date, fixed before it, and
  // still lacks a stored fixing: not_found "Missing fixing for {index} on {date}".
  [[nodiscard]] utils::Result<void> check_complete() const;

 private:
  // The index's own day counter, the preprocessor's without rate conventions.
  [[nodiscard]] time::DayCounter accrual_day_counter(const indices::MarketIndex& index) const;

  quotes::FixingStore fixings_;
  time::Date evaluation_date_;
  time::DayCounter day_counter_;
  std::vector<std::pair<indices::MarketIndex, time::Date>> missing_;
};

}  // namespace kestrix::xva
