// The payoff direction of a European FX or equity option.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "utils/record.hpp"

namespace kestrix::instruments {

enum class OptionType : std::uint8_t { Call, Put };

}  // namespace kestrix::instruments

template <>
struct kestrix::utils::record::EnumTraits<kestrix::instruments::OptionType> {
  static constexpr std::array variants{
      std::pair{std::string_view("Call"), kestrix::instruments::OptionType::Call},
      std::pair{std::string_view("Put"), kestrix::instruments::OptionType::Put}};
};
