// The recorded loan value as one tape node. The period loop runs on doubles and keeps what each
// period read from the market and the prepayment model; the value's partial derivatives to those
// numbers are taken backwards through the periods by hand, and one node ties the value to them.
// Recorded operation by operation, the loop would put some twenty nodes per period on the tape.
#pragma once

#include <vector>

#include "ad/dual.hpp"
#include "pricers/fixedincome/callablerecording.hpp"

namespace kestrix::pricers::detail {

// A number's place on the tape, without its value.
struct LoanTapeInput {
  ad::TapeNode* node = nullptr;
  ad::TapeStamp stamp;
};

// One period: the numbers it read and the values it worked with.
struct LoanPeriodTerms {
  LoanTapeInput amount;       // C
  LoanTapeInput survival;     // S(payment)
  LoanTapeInput probability;  // p
  LoanTapeInput discount;     // DF(payment)
  double amount_value = 0.0;
  double probability_value = 0.0;
  double repaid = 0.0;             // P
  double scheduled_left = 0.0;     // Bs
  double recovery_notional = 0.0;  // R × B
  double unprepaid = 0.0;          // F
  double q = 1.0;                  // Q = S(payment) / Se
  double q_previous = 1.0;         // Qprev
  double df = 0.0;                 // DF(payment) / DFe
};

// The valuation's anchors and periods, and whether any number read carries forward-mode
// directions (whose second order a node of first partials cannot pass on).
struct LoanValueTerms {
  LoanTapeInput df_evaluation;  // DFe
  LoanTapeInput s_evaluation;   // Se
  LoanTapeInput s_start;        // S(max(start, evaluation date))
  double df_evaluation_value = 1.0;
  double s_evaluation_value = 1.0;
  double q_start = 1.0;  // Qprev of the first period
  bool directions = false;
  std::vector<LoanPeriodTerms> periods;

  // Notes a number read by the valuation.
  LoanTapeInput read(const ad::Dual& x) {
    // Set only when found: a flag or-ed on every read would chain each read to the last.
    if (ad::has_directions(x)) [[unlikely]] directions = true;
    return {x.node(), x.stamp()};
  }
};

// The value PV × sign as one node over the numbers read; a constant while the calling thread's
// tape does not record.
[[nodiscard]] ad::Dual record_loan_value(const LoanValueTerms& terms, double value, double sign);

}  // namespace kestrix::pricers::detail
