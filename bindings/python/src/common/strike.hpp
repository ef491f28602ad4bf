// The strike converter: a number (Absolute), the word ATM in any letter case, or the strike's
// one-key dict {"Absolute": x} / {"Relative": x}.
#pragma once

#include <nanobind/nanobind.h>

#include "volatility/volatilityindexing.hpp"

namespace kestrix::bindings::common::conversion {

::kestrix::volatility::Strike extract_strike(nanobind::handle object);
// The tagged form: "Atm", {"Absolute": x} or {"Relative": x}.
nanobind::object strike_to_python(const ::kestrix::volatility::Strike& strike);

}  // namespace kestrix::bindings::common::conversion
