// The enumeration classes of quotes and volatilities (Level, VolatilityType, SmileType,
// ScenarioType) and of curve interpolation (Interpolator), with the level converter.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/enums.hpp"
#include "math/interpolation/interpolator.hpp"
#include "quotes/quote.hpp"
#include "quotes/scenario.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::bindings::common::enums {

// Descriptor read by enums::define and enums::extract. kName matches the class's entry in the
// module's class table, which is the name export_name sets on the module. Level, Interpolator,
// VolatilityType and SmileType build on RecordOrder and list no variants here.
struct Level : RecordOrder<::kestrix::quotes::Level> {
  static constexpr const char* kName = "Level";
  static constexpr const char* kDoc = "Market quote level used for construction and calibration.";
  static constexpr const char* kParseDoc = "Parses a quote level from its name (case-insensitive).";
};

// Interpolator has its own converter, extract_interpolator, just as Level has extract_level.
struct Interpolator : RecordOrder<::kestrix::math::Interpolator> {
  static constexpr const char* kName = "Interpolator";
  static constexpr const char* kDoc = "Interpolation rule for curve pillars.";
  static constexpr const char* kParseDoc = "Parses an interpolation rule by its name.";
};

// VolatilityType and SmileType are only defined here; this file declares no converter for either.
struct VolatilityType : RecordOrder<::kestrix::volatility::VolatilityType> {
  static constexpr const char* kName = "VolatilityType";
  static constexpr const char* kDoc = "Quotation convention of a volatility.";
  static constexpr const char* kParseDoc = "Parses a volatility type from its name.";
};

struct SmileType : RecordOrder<::kestrix::volatility::SmileType> {
  static constexpr const char* kName = "SmileType";
  static constexpr const char* kDoc = "Smile axis of a volatility surface or cube.";
  static constexpr const char* kParseDoc = "Parses a smile type from its name.";
};

// The only descriptor here built on NativeOrder, and the only one that names its variants itself,
// through kVariants.
struct ScenarioType : NativeOrder<::kestrix::quotes::ScenarioType> {
  static constexpr const char* kName = "ScenarioType";
  static constexpr const char* kDoc = "How a scenario shock is applied to a quote value.";
  static constexpr const char* kParseDoc = "Parses a scenario type from its name.";
  // The names come from the native quotes library's own table, so they follow that library's list.
  static constexpr auto kVariants = ::kestrix::quotes::kScenarioTypeNames;
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::common::conversion {

// A kestrix.Level or its name in any letter case.
::kestrix::quotes::Level extract_level(nanobind::handle object);
// A kestrix.Interpolator or its name in any letter case.
::kestrix::math::Interpolator extract_interpolator(nanobind::handle object);

}  // namespace kestrix::bindings::common::conversion
