// A request for one market object: its kind selects the map searched and the build step run.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "indices/marketindex.hpp"

namespace kestrix::core {

// A request is identified by the pair of kind and index: the defaulted equality compares both, so
// one index under two kinds counts as two requests.
struct ConstructedElementRequest {
  enum class Kind : std::uint8_t {
    DiscountCurve,
    DividendCurve,
    OptionalDividendCurve,
    CreditCurve,
    VolatilitySurface,
    VolatilityCube,
    Simulation,
  };

  // A default-constructed request asks for a discount curve.
  Kind kind = Kind::DiscountCurve;
  indices::MarketIndex market_index;

  // Each factory builds the aggregate as kind first and then index, the member order.
  [[nodiscard]] static ConstructedElementRequest discount_curve(indices::MarketIndex index) {
    return {Kind::DiscountCurve, std::move(index)};
  }
  [[nodiscard]] static ConstructedElementRequest dividend_curve(indices::MarketIndex index) {
    return {Kind::DividendCurve, std::move(index)};
  }
  // OptionalDividendCurve is a separate kind, so for the same index this request never equals the
  // one made by dividend_curve.
  [[nodiscard]] static ConstructedElementRequest optional_dividend_curve(
      indices::MarketIndex index) {
    return {Kind::OptionalDividendCurve, std::move(index)};
  }
  [[nodiscard]] static ConstructedElementRequest credit_curve(indices::MarketIndex index) {
    return {Kind::CreditCurve, std::move(index)};
  }
  [[nodiscard]] static ConstructedElementRequest volatility_surface(indices::MarketIndex index) {
    return {Kind::VolatilitySurface, std::move(index)};
  }
  [[nodiscard]] static ConstructedElementRequest volatility_cube(indices::MarketIndex index) {
    return {Kind::VolatilityCube, std::move(index)};
  }
  [[nodiscard]] static ConstructedElementRequest simulation(indices::MarketIndex index) {
    return {Kind::Simulation, std::move(index)};
  }

  // Equality compares the kind first and then the market index.
  friend bool operator==(const ConstructedElementRequest&,
                         const ConstructedElementRequest&) = default;
};

}  // namespace kestrix::core
