// kestrix.ZeroRateTermStructure and kestrix.TenorBasedZeroRateTermStructure: zero-rate curves
// stated by the caller, on plain doubles.
#pragma once

#include <nanobind/nanobind.h>

#include "rates/yieldtermstructure/tenorbasedzeroratetermstructure.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"

namespace kestrix::bindings::market::curves {

struct ZeroRateTermStructure {
  ::kestrix::rates::ZeroRateTermStructure<double> curve;

  // A new Python object holding `curve`.
  static nanobind::object into_pyobject(::kestrix::rates::ZeroRateTermStructure<double> curve);
};

struct TenorBasedZeroRateTermStructure {
  ::kestrix::rates::TenorBasedZeroRateTermStructure curve;
};

// The dated curve of either class, else `object` read as a zero-rate curve record.
::kestrix::rates::ZeroRateTermStructure<double> extract_zero_curve(nanobind::handle object);

}  // namespace kestrix::bindings::market::curves
