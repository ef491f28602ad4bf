// The side of a trade or of one of its legs.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "utils/record.hpp"

namespace kestrix::core {

enum class Side : std::uint8_t { PayShort, LongReceive };

// +1 for LongReceive, -1 for PayShort: the sign a leg's value carries.
[[nodiscard]] constexpr double sign(Side side) noexcept {
  return side == Side::LongReceive ? 1.0 : -1.0;
}

[[nodiscard]] std::string_view name(Side side) noexcept;

}  // namespace kestrix::core

template <>
struct kestrix::utils::record::EnumTraits<kestrix::core::Side> {
  static constexpr std::array variants{
      std::pair{std::string_view("PayShort"), kestrix::core::Side::PayShort},
      std::pair{std::string_view("LongReceive"), kestrix::core::Side::LongReceive}};
};
