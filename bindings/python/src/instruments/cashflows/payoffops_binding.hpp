// kestrix.PayoffOps and the one reader of payoff operands.
#pragma once

#include <nanobind/nanobind.h>

#include "instruments/cashflows/payoffops.hpp"

namespace kestrix::bindings::coupons {

struct PayoffOps {
  ::kestrix::instruments::PayoffOps value;

  // A copy of a PayoffOps object's tree; a finite number as a constant; else the serialised form.
  // Raises on failure.
  static ::kestrix::instruments::PayoffOps extract(nanobind::handle object);
};

}  // namespace kestrix::bindings::coupons
