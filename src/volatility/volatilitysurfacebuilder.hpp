// Builds interpolated volatility surfaces from their definitions, reading every node's quote
// through a quote selector (the quote store, or a market view with its scenario's shocks).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/elements/volatilityelements.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilitysurfaceconfiguration.hpp"

namespace kestrix::volatility {

class VolatilitySurfaceBuilder {
 public:
  explicit VolatilitySurfaceBuilder(std::vector<VolatilitySurfaceConfiguration> definitions)
      : definitions_(std::move(definitions)) {}

  // One surface per definition, in definition order; every node volatility is a fresh tape leaf
  // while the calling thread's tape records. The first failure ends the build and nothing is
  // returned: a definition's own failure inside "building volatility surface {index}", a second
  // definition for an index as "Duplicate volatility surface configuration for index {}".
  [[nodiscard]] utils::Result<core::VolatilitySurfaceMap> build(
      const quotes::QuoteSelector& selector, quotes::Level level) const;

 private:
  std::vector<VolatilitySurfaceConfiguration> definitions_;
};

namespace detail {

// The parts of one volatility quote every builder reads: its details and the chosen level.
struct VolatilityQuote {
  quotes::QuoteDetails details;
  double value;
};

// Selects the quote ("Quote not found: {}"), reads `level` ("reading {level} volatility quote
// '{}'" around the levels' error) and checks that the quote is on `index` ("Quote {} belongs to
// {}, expected {kind} index {}").
[[nodiscard]] utils::Result<VolatilityQuote> read_volatility_quote(
    const quotes::QuoteSelector& selector, quotes::Level level, const std::string& identifier,
    const indices::MarketIndex& index, std::string_view kind);

// The smile key of a strike: its number, 0 for Atm, a zero always +0.
[[nodiscard]] double smile_key(const Strike& strike) noexcept;

// Node coordinates already used, compared bit for bit (F64Key equality; the keys are finite
// and zeros are +0, so this is numeric equality).
template <std::size_t N>
struct CoordinateHash {
  std::size_t operator()(const std::array<double, N>& c) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (double x : c) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      h = (h ^ bits) * 0x100000001b3ULL;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }
};
template <std::size_t N>
struct CoordinateEqual {
  bool operator()(const std::array<double, N>& a, const std::array<double, N>& b) const noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      if (F64Key(a[i]) != F64Key(b[i])) return false;
    }
    return true;
  }
};
template <std::size_t N>
using CoordinateSet =
    std::unordered_set<std::array<double, N>, CoordinateHash<N>, CoordinateEqual<N>>;

}  // namespace detail

}  // namespace kestrix::volatility
