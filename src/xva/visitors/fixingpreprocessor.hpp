// Fills in what the fixing store already knows on the evaluation date: term fixings of past
// fixing dates and the compounded overnight fixings of a period that has begun.
#pragma once

#include <optional>
#include <utility>

#include "quotes/fixingstore.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "xva/visitors/claimpreprocessor.hpp"

namespace kestrix::xva {

class FixingPreprocessor final : public ClaimPreprocessor {
 public:
  FixingPreprocessor(quotes::FixingStore fixings, time::Date evaluation_date)
      : fixings_(std::move(fixings)), evaluation_date_(evaluation_date) {}

  // A coupon on an index fixed in arrears reads the daily fixings of its index as the coupon
  // pricer does (its calendar's fixing days, its day counter, its compounding): a period that
  // has ended gets its rate, one that has begun the growth of its observations fixed before the
  // evaluation date, the model projecting the rest from the next fixing day on. Any other coupon
  // gets the fixing of its fixing date once that date has passed.
  void process(ContingentClaim& claim) override;

  // The failure of the first claim processed so far that pays after the evaluation date and
  // lacks a fixing the store should hold: not_found "Missing fixing for {index} on {date}" for a
  // term fixing, the coupon pricer's "Missing {index} overnight fixing for {date}" for a daily
  // one.
  [[nodiscard]] utils::Result<void> check_complete() const;

 private:
  // The first failure of a claim still paying, kept for check_complete.
  void refuse(const ContingentClaim& claim, utils::KXError error);

  quotes::FixingStore fixings_;
  time::Date evaluation_date_;
  std::optional<utils::KXError> failure_;
};

}  // namespace kestrix::xva
