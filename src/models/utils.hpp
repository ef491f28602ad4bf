// Closed-form option values on a forward: the Black (lognormal) call and put and the Bachelier
// (normal) call, undiscounted and per unit of notional. The caller discounts, accrues and scales.
//
// The plain forms serve calibration (a market price from a quoted volatility) and are rounded
// as prescribed, with fused multiply-adds and an inline distribution function; the AD forms take
// the forward and the volatility as AD numbers (strike and time enter as constants) so that a
// price carries its sensitivities on the calling thread's tape: one node with the closed-form
// delta and vega, unless an input carries forward directions (then the formula is recorded step
// by step, for its second order).
#pragma once

#include <utility>

#include "ad/dual.hpp"
#include "utils/errors.hpp"

namespace kestrix::models {

// (d1, d2) = (ln(F/K)/s + s/2, d1 - s) with s = sigma * sqrt(T). Refuses K <= 0, F <= 0, T <= 0,
// sigma <= 0 in that order.
[[nodiscard]] utils::Result<std::pair<double, double>> d1_d2(double forward, double strike,
                                                             double volatility, double time);
// The same terms in AD arithmetic; no volatility check.
[[nodiscard]] utils::Result<std::pair<ad::Dual, ad::Dual>> d1_d2_ad(const ad::Dual& forward,
                                                                    const ad::Dual& volatility,
                                                                    double strike, double time);

// F N(d1) - K N(d2).
[[nodiscard]] utils::Result<double> black_call(double forward, double strike, double volatility,
                                               double time);
[[nodiscard]] utils::Result<ad::Dual> black_call_ad(const ad::Dual& forward,
                                                    const ad::Dual& volatility, double strike,
                                                    double time);
// K N(-d2) - F N(-d1).
[[nodiscard]] utils::Result<ad::Dual> black_put_ad(const ad::Dual& forward,
                                                   const ad::Dual& volatility, double strike,
                                                   double time);

// The value of black_call_ad (call) or black_put_ad, computed step for step on plain numbers, so
// that it equals theirs to the last bit, for a valuation that no sweep reads.
[[nodiscard]] utils::Result<double> black_value_unrecorded(bool call, double forward,
                                                           double volatility, double strike,
                                                           double time);

// (F - K) N(d) + s phi(d) with s = sigma * sqrt(T) and d = (F - K)/s; any sign of F and K.
// Refuses T <= 0, then sigma <= 0.
[[nodiscard]] utils::Result<double> bachelier_call(double forward, double strike, double volatility,
                                                   double time);

}  // namespace kestrix::models
