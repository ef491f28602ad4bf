// How the amount a contingent claim pays depends on the simulated market.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "instruments/cashflows/payoffops.hpp"
#include "scripting/product.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"

namespace kestrix::xva {

struct ContingentClaim;

struct FixedAmount {
  double amount = 0.0;
};
// (rate + spread) × accrual fraction.
struct FloatingCoupon {
  double spread = 0.0;
  time::DayCounter day_counter;
};
// payoff(rate + spread) × accrual fraction.
struct PayoffCoupon {
  instruments::PayoffOps payoff;
  double spread = 0.0;
  time::DayCounter day_counter;
};
// payoff(spot of the index at the observation date).
struct SpotPayoff {
  instruments::PayoffOps payoff;
  time::Date observation_date;
};
// payoff(path-dependent observable of the index over the dates).
struct PathDependentPayoff {
  instruments::PayoffOps payoff;
  std::vector<time::Date> observation_dates;
};
// The inner claim's amount per unit of its notional; the outer claim discounts, converts and
// scales it once.
struct Nested {
  std::shared_ptr<const ContingentClaim> claim;
};
// One payment of a compiled script, valued from the script's own block of responses.
struct Scripted {
  scripting::ScriptedPayoff payoff;
};

using ClaimEvaluationStrategy = std::variant<FixedAmount, FloatingCoupon, PayoffCoupon, SpotPayoff,
                                             PathDependentPayoff, Nested, Scripted>;

}  // namespace kestrix::xva
