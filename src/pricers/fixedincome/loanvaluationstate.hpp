// The state of one loan evaluation: its market, the recorded value with the periods of its
// computation, and the sensitivities of the one sweep from that value.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ad/dual.hpp"
#include "core/evaluationresults.hpp"
#include "core/pricerstate.hpp"
#include "instruments/cashflows/leg.hpp"
#include "pricers/fixedincome/loancashflows.hpp"
#include "time/date.hpp"

namespace kestrix::pricers {

// One period of a value computation, enough to lay out its expected legs when they are asked for:
// the coupon's position in the valued cashflows, its weight F × Q and the three expected amounts.
struct LoanExpectedPeriod {
  std::size_t cashflow = 0;
  double weight = 0.0;
  double scheduled = 0.0;
  double prepayment = 0.0;
  double recovery = 0.0;
};

class LoanValuationState final : public core::PricerState {
 public:
  // Laid out from `expected_periods` when first asked for; empty until then.
  std::vector<instruments::Leg<ad::Dual>> expected_legs;
  std::vector<LoanExpectedPeriod> expected_periods;
  // The cashflows of the value computation when resolving fixings changed them; none: the loan's.
  std::optional<LoanCashflows> resolved_cashflows;
  bool anchor_fixings = false;
  time::Date evaluation_date;
  // A sweep adds into the adjoints the previous one left, so the map of the first sweep from the
  // recorded value answers every later request.
  std::optional<core::SensitivityMap> sensitivities;
};

}  // namespace kestrix::pricers
