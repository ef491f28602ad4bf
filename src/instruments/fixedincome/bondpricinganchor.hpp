// The quoted anchor to which a bond trade is priced: a clean or dirty price in the bond's
// quotation base, or a Z-spread or option-adjusted spread as a decimal rate.
//
// Record form: a one-key map from the variant name to the number, {"CleanPrice": 99.5}.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::instruments {

struct BondPricingAnchor {
  enum class Kind : std::uint8_t { CleanPrice, DirtyPrice, ZSpread, OAS };

  Kind kind = Kind::CleanPrice;
  double value = 0.0;

  [[nodiscard]] static constexpr BondPricingAnchor clean_price(double price) noexcept {
    return {Kind::CleanPrice, price};
  }
  [[nodiscard]] static constexpr BondPricingAnchor dirty_price(double price) noexcept {
    return {Kind::DirtyPrice, price};
  }
  [[nodiscard]] static constexpr BondPricingAnchor z_spread(double spread) noexcept {
    return {Kind::ZSpread, spread};
  }
  [[nodiscard]] static constexpr BondPricingAnchor oas(double spread) noexcept {
    return {Kind::OAS, spread};
  }

  [[nodiscard]] bool is_price() const noexcept {
    return kind == Kind::CleanPrice || kind == Kind::DirtyPrice;
  }

  // A finite value ("Bond pricing anchor must be finite"), and a positive one for prices
  // ("Clean and dirty bond prices must be positive").
  [[nodiscard]] utils::Result<void> validate() const;

  // "CleanPrice(99.5)"
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const BondPricingAnchor&, const BondPricingAnchor&) = default;
};

// The variant name.
[[nodiscard]] std::string_view name(BondPricingAnchor::Kind kind) noexcept;

}  // namespace kestrix::instruments

template <>
struct kestrix::utils::record::Codec<kestrix::instruments::BondPricingAnchor> {
  static bool read(Reader& r, const Value& v, kestrix::instruments::BondPricingAnchor& out);
  static Value write(const kestrix::instruments::BondPricingAnchor& anchor);
};
