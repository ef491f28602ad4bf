// The definition of a volatility cube: the fields of a surface's definition, under its own name.
#pragma once

#include <string_view>

#include "utils/record.hpp"
#include "volatility/volatilitysurfaceconfiguration.hpp"

namespace kestrix::volatility {

// A plain value; the reader accepts an empty quote list (the builder refuses it).
struct VolatilityCubeConfiguration : detail::VolatilityDefinition<VolatilityCubeConfiguration> {};

}  // namespace kestrix::volatility

namespace kestrix::utils::record {

template <>
struct RecordTraits<volatility::VolatilityCubeConfiguration>
    : volatility::detail::VolatilityDefinitionTraits<volatility::VolatilityCubeConfiguration> {
  static constexpr std::string_view name = "VolatilityCubeConfiguration";
};

}  // namespace kestrix::utils::record
