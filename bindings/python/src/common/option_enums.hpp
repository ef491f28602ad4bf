// The enumeration classes of option, cap/floor, caplet/floorlet and swaption directions, and
// their converters.
#pragma once

#include <array>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/enums.hpp"
#include "instruments/optiontype.hpp"
#include "instruments/rates/capfloor.hpp"
#include "instruments/rates/capletfloorlet.hpp"
#include "instruments/rates/europeanswaption.hpp"

namespace kestrix::bindings::common::enums {

// Unlike Currency, which spells out to_native and from_native, these four descriptors take their
// conversion from the NativeOrder base and only name, document and list their variants.
struct OptionType : NativeOrder<::kestrix::instruments::OptionType> {
  static constexpr const char* kName = "OptionType";
  static constexpr const char* kDoc = "European option payoff direction (equity and FX options).";
  static constexpr const char* kParseDoc = "Parses an option type from its name.";
  // The array is sized for exactly two names, so a third variant needs both the size and the list
  // changed.
  static constexpr std::array<std::string_view, 2> kVariants{"Call", "Put"};
};

// The descriptor for the cap or floor direction, built the same way as OptionType.
struct CapFloorType : NativeOrder<::kestrix::instruments::CapFloorType> {
  static constexpr const char* kName = "CapFloorType";
  static constexpr const char* kDoc = "Cap or floor direction.";
  static constexpr const char* kParseDoc = "Parses a cap/floor type from its name.";
  static constexpr std::array<std::string_view, 2> kVariants{"Cap", "Floor"};
};

// The descriptor for the caplet or floorlet direction, built the same way as OptionType.
struct CapletFloorletType : NativeOrder<::kestrix::instruments::CapletFloorletType> {
  static constexpr const char* kName = "CapletFloorletType";
  static constexpr const char* kDoc = "Caplet or floorlet payoff direction.";
  static constexpr const char* kParseDoc = "Parses a caplet/floorlet type from its name.";
  static constexpr std::array<std::string_view, 2> kVariants{"Caplet", "Floorlet"};
};

// The descriptor for the payer or receiver swaption direction, built the same way as OptionType.
struct SwaptionType : NativeOrder<::kestrix::instruments::SwaptionType> {
  static constexpr const char* kName = "SwaptionType";
  static constexpr const char* kDoc = "Payer or receiver European swaption.";
  // Null, while the other three descriptors here give a parse text; what a null text changes is up
  // to enums::define.
  static constexpr const char* kParseDoc = nullptr;
  static constexpr std::array<std::string_view, 2> kVariants{"Payer", "Receiver"};
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::common::conversion {

// A value of the class or its name in any letter case.
::kestrix::instruments::OptionType extract_option_type(nanobind::handle object);
::kestrix::instruments::CapFloorType extract_cap_floor_type(nanobind::handle object);
::kestrix::instruments::CapletFloorletType extract_caplet_floorlet_type(nanobind::handle object);
::kestrix::instruments::SwaptionType extract_swaption_type(nanobind::handle object);

}  // namespace kestrix::bindings::common::conversion
