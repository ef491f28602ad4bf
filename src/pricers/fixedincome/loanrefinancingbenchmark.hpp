// The refinancing benchmark rate that a prepayment model compares with a loan's coupon rate, as
// one valuation observes it period after period.
#pragma once

#include <optional>

#include "ad/dual.hpp"
#include "core/elements/curveelement.hpp"
#include "indices/marketindex.hpp"
#include "pricers/fixedincome/loanvaluationstate.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// The index's conventions are read at the first observation and its projection curve is kept
// from the first projected one on; an observation that starts where the previous one ended takes
// that discount factor again.
class LoanRefinancingBenchmark {
 public:
  LoanRefinancingBenchmark(const std::optional<indices::MarketIndex>& index,
                           const LoanValuationState& state)
      : index_(index), state_(state) {}

  // The rate over one period of the index's frequency from `date`.
  [[nodiscard]] utils::Result<ad::Dual> observe(time::Date date);

 private:
  const std::optional<indices::MarketIndex>& index_;
  const LoanValuationState& state_;
  std::optional<rates::RateDefinition> definition_;
  std::optional<time::Period> tenor_;
  std::optional<core::CurveHandle::Read> curve_;
  time::Date last_end_;
  ad::Dual last_end_df_;
};

}  // namespace kestrix::pricers
