// kestrix.InterestRate and the readers of rates given to coupons.
#pragma once

#include <nanobind/nanobind.h>

#include "rates/interestrate.hpp"

namespace kestrix::bindings::coupons {

// The one text for every non-finite coupon rate, spread, fixing or payoff constant.
inline constexpr const char* kFiniteMessage =
    "Coupon rates, spreads, fixings, and payoff constants must be finite";

// Raises the invalid-value error above unless `x` is finite.
void require_finite(double x);

struct InterestRate {
  rates::InterestRate<double> value;

  // A finite rate under the given conventions (None: Actual360, Simple, Annual), read in the
  // order compounding, frequency, day counter; raises on failure.
  static rates::InterestRate<double> make(double rate, nanobind::handle day_counter,
                                          nanobind::handle compounding, nanobind::handle frequency);
  // The record form {"rate", "rate_definition"} with a finite rate; raises on failure.
  static rates::InterestRate<double> read_record(nanobind::handle object);
  // An InterestRate object (copied) or the record form.
  static rates::InterestRate<double> read(nanobind::handle object);
};

}  // namespace kestrix::bindings::coupons
