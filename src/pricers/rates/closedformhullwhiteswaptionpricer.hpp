// European swaptions under one-factor Hull-White by Jamshidian's decomposition: the swaption is an
// option on the fixed leg's coupon bond, the sum of zero-bond options struck at the bond prices of
// one critical short rate.
#pragma once

#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// One fixed coupon of the swaption's leg: P(r) = A exp(-B r) is its zero bond at expiry.
struct JamshidianTerm {
  double amount = 0.0;  // tau x strike, plus 1 on the last coupon
  double b_factor = 0.0;
  ad::Dual a_factor;
  ad::Dual discount_factor;  // of the payment date, on the model curve
  time::Date payment_date;
};

class ClosedFormHullWhiteSwaptionPricer {
 public:
  // The short rate at expiry at which the coupon bond is worth one, bracketed and bisected in
  // plain numbers so that the search records nothing.
  [[nodiscard]] static utils::Result<double> find_critical_rate(std::span<const JamshidianTerm> terms);
  // r* corrected by one Newton step in AD numbers: its derivatives are those of the root by the
  // implicit-function theorem.
  [[nodiscard]] static utils::Result<ad::Dual> implicit_critical_rate(std::span<const JamshidianTerm> terms,
                                                                      double critical_rate);
  // The option expiring at T on the zero bond paying at t, with bond volatility v.
  [[nodiscard]] static ad::Dual bond_option(bool call, const ad::Dual& volatility, const ad::Dual& strike,
                                            const ad::Dual& expiry_discount, const ad::Dual& payment_discount);
};

}  // namespace kestrix::pricers
