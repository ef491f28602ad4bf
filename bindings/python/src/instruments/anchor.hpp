// kestrix.BondPricingAnchor and the one reader of every anchor input.
#pragma once

#include <nanobind/nanobind.h>

#include "instruments/fixedincome/bondpricinganchor.hpp"

namespace kestrix::bindings::pricing::bond_anchor {

struct BondPricingAnchorConfig {
  ::kestrix::instruments::BondPricingAnchor value;

  // An anchor object or its record form, validated; raises on failure.
  static ::kestrix::instruments::BondPricingAnchor extract(nanobind::handle object);
};

}  // namespace kestrix::bindings::pricing::bond_anchor
