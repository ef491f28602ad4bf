// The definition of a volatility cube: its market index, how its volatilities are quoted, the
// quotes that form its nodes and what it does outside them.
#pragma once

#include <string>
#include <vector>

#include "indices/marketindex.hpp"
#include "math/interpolation/extrapolation.hpp"
#include "utils/record.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::volatility {

// A plain value; the reader accepts an empty quote list (the builder refuses it).
struct VolatilityCubeConfiguration {
  indices::MarketIndex market_index;
  VolatilityType volatility_type = VolatilityType::Black;
  // Stored and reported, never consulted by the cube.
  SmileType smile_type = SmileType::Strike;
  std::vector<std::string> quotes;
  math::ExtrapolationPolicy extrapolation_policy = math::ExtrapolationPolicy::Reject;

  friend bool operator==(const VolatilityCubeConfiguration&,
                         const VolatilityCubeConfiguration&) = default;
};

}  // namespace kestrix::volatility

namespace kestrix::utils::record {

// A map of the five fields (unknown keys refused; None or null never selects a default), or from
// JSON an array of four or five elements in field order.
template <>
struct RecordTraits<volatility::VolatilityCubeConfiguration> {
  using C = volatility::VolatilityCubeConfiguration;
  static constexpr std::string_view name = "VolatilityCubeConfiguration";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      field("market_index", &C::market_index),
      defaulted("volatility_type", &C::volatility_type).none_is_value(),
      defaulted("smile_type", &C::smile_type).none_is_value(), field("quotes", &C::quotes),
      defaulted("extrapolation_policy", &C::extrapolation_policy).none_is_value()};
};

}  // namespace kestrix::utils::record
