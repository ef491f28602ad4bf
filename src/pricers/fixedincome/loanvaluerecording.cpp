// The loan value's partial derivatives, taken backwards through its periods, on one tape node.
#include "pricers/fixedincome/loanvaluerecording.hpp"

#include "ad/dual.hpp"

namespace kestrix::pricers::detail {

namespace {

// Adds x as a child when it is a live node of the tape; a zero partial adds nothing to a sweep.
[[gnu::always_inline]] inline void add_child(ad::NodeWriter& node, const LoanTapeInput& x,
                                             double partial) {
  if (x.node == nullptr || partial == 0.0) return;
  node.add(x.node, x.stamp, partial);
}

}  // namespace

// Per period, with W = F Q and D = DF / DFe:
//   PV += (C W + P W + (Bs p) W + (Qprev − Q)(R B) F) D,   F' = F (1 − p),   Qprev' = Q,
// Q = S / Se, the first Qprev = S(start) / Se. The adjoints of F' and Qprev' come from the later
// periods, so the sweep runs from the last period to the first.
ad::Dual record_loan_value(const LoanValueTerms& terms, double value, double sign) {
  ad::NodeWriter node;
  if (!node.recording()) return ad::Dual(value);
  const double dfe = terms.df_evaluation_value;
  const double se = terms.s_evaluation_value;
  double dfe_bar = 0.0;
  double se_bar = 0.0;
  double unprepaid_bar = 0.0;   // of F after the period
  double q_previous_bar = 0.0;  // of Qprev of the period after, that is of this period's Q
  for (auto it = terms.periods.rbegin(); it != terms.periods.rend(); ++it) {
    const LoanPeriodTerms& t = *it;
    const double w = t.unprepaid * t.q;
    const double receipts = t.amount_value + t.repaid + t.scheduled_left * t.probability_value;
    const double inner =
        receipts * w + (t.q_previous - t.q) * t.recovery_notional * t.unprepaid;
    const double inner_bar = sign * t.df;
    const double df_bar = sign * inner;
    const double w_bar = inner_bar * receipts;
    const double recovery_bar = inner_bar * t.recovery_notional * t.unprepaid;
    const double q_bar = w_bar * t.unprepaid - recovery_bar + q_previous_bar;
    const double probability_bar =
        inner_bar * t.scheduled_left * w - unprepaid_bar * t.unprepaid;
    add_child(node, t.discount, df_bar / dfe);
    dfe_bar -= df_bar * t.df / dfe;
    add_child(node, t.amount, inner_bar * w);
    add_child(node, t.probability, probability_bar);
    add_child(node, t.survival, q_bar / se);
    se_bar -= q_bar * t.q / se;
    unprepaid_bar = inner_bar * (t.q_previous - t.q) * t.recovery_notional + w_bar * t.q +
                    unprepaid_bar * (1.0 - t.probability_value);
    q_previous_bar = recovery_bar;
  }
  add_child(node, terms.s_start, q_previous_bar / se);
  se_bar -= q_previous_bar * terms.q_start / se;
  add_child(node, terms.df_evaluation, dfe_bar);
  add_child(node, terms.s_evaluation, se_bar);
  return node.finish(value);
}

}  // namespace kestrix::pricers::detail
