// The definition of a volatility surface: its market index, how its volatilities are quoted, the
// quotes that form its nodes and what it does outside them. A cube's definition has the same
// fields under its own name.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "indices/marketindex.hpp"
#include "math/interpolation/extrapolation.hpp"
#include "utils/record.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::volatility {

namespace detail {

// The fields of a surface or cube definition; `Self` keeps the two definitions from comparing
// equal to each other.
template <class Self>
struct VolatilityDefinition {
  indices::MarketIndex market_index;
  VolatilityType volatility_type = VolatilityType::Black;
  // Stored and reported, never consulted by the surface or cube.
  SmileType smile_type = SmileType::Strike;
  std::vector<std::string> quotes;
  math::ExtrapolationPolicy extrapolation_policy = math::ExtrapolationPolicy::Reject;

  friend bool operator==(const VolatilityDefinition&, const VolatilityDefinition&) = default;
};

// A map of the five fields (unknown keys refused; None or null never selects a default), or from
// JSON an array of four or five elements in field order.
template <class C>
struct VolatilityDefinitionTraits {
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      utils::record::field("market_index", &C::market_index),
      utils::record::defaulted("volatility_type", &C::volatility_type).none_is_value(),
      utils::record::defaulted("smile_type", &C::smile_type).none_is_value(),
      utils::record::field("quotes", &C::quotes),
      utils::record::defaulted("extrapolation_policy", &C::extrapolation_policy).none_is_value()};
};

}  // namespace detail

// A plain value; the reader accepts an empty quote list (the builder refuses it).
struct VolatilitySurfaceConfiguration
    : detail::VolatilityDefinition<VolatilitySurfaceConfiguration> {};

}  // namespace kestrix::volatility

namespace kestrix::utils::record {

template <>
struct RecordTraits<volatility::VolatilitySurfaceConfiguration>
    : volatility::detail::VolatilityDefinitionTraits<volatility::VolatilitySurfaceConfiguration> {
  static constexpr std::string_view name = "VolatilitySurfaceConfiguration";
};

}  // namespace kestrix::utils::record
