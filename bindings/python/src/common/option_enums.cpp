// The enumeration classes of option, cap/floor, caplet/floorlet and swaption directions, their
// converters and their probes.
#include "common/option_enums.hpp"

#include <string>

#include <nanobind/stl/string.h>

#include "utils/record.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace enums = common::enums;

// Registers the OptionType class on `scope` through the shared enums::define template, which is
// given the descriptor from option_enums.hpp; the other three define functions below do the same
// for their own descriptors.
nb::object define_option_type(nb::module_& scope) {
  return enums::define<enums::OptionType>(scope);
}
nb::object define_cap_floor_type(nb::module_& scope) {
  return enums::define<enums::CapFloorType>(scope);
}
nb::object define_caplet_floorlet_type(nb::module_& scope) {
  return enums::define<enums::CapletFloorletType>(scope);
}
nb::object define_swaption_type(nb::module_& scope) {
  return enums::define<enums::SwaptionType>(scope);
}

namespace common::conversion {

::kestrix::instruments::OptionType extract_option_type(nb::handle object) {
  // Both texts are handed to enums::extract unchanged; each converter in this namespace differs
  // from the others only in its descriptor and these two texts.
  return enums::extract<enums::OptionType>(object, "option type enum or string", "option_type");
}
::kestrix::instruments::CapFloorType extract_cap_floor_type(nb::handle object) {
  return enums::extract<enums::CapFloorType>(object, "cap/floor type enum or string",
                                             "cap/floor_type");
}
::kestrix::instruments::CapletFloorletType extract_caplet_floorlet_type(nb::handle object) {
  return enums::extract<enums::CapletFloorletType>(object, "caplet/floorlet type enum or string",
                                                   "caplet/floorlet_type");
}
::kestrix::instruments::SwaptionType extract_swaption_type(nb::handle object) {
  return enums::extract<enums::SwaptionType>(object, "swaption type enum or string",
                                             "swaption_type");
}

}  // namespace common::conversion

namespace common::testing {

// The native variant name each converter reads from a value or a name.
void add_option_enum_probes(nb::module_& testing) {
  namespace record = ::kestrix::utils::record;
  // Each probe returns the native variant name of what the converter read, as a Python str;
  // `.none()` lets None through to the converter, so tests can see how the converter itself treats
  // None.
  testing.def(
      "extract_option_type",
      [](nb::handle obj) {
        // Copied into a std::string so that the string caster included above returns it to Python
        // as a str.
        return std::string(record::variant_name(conversion::extract_option_type(obj)));
      },
      nb::arg("obj").none());
  testing.def(
      "extract_cap_floor_type",
      [](nb::handle obj) {
        return std::string(record::variant_name(conversion::extract_cap_floor_type(obj)));
      },
      nb::arg("obj").none());
  testing.def(
      "extract_caplet_floorlet_type",
      [](nb::handle obj) {
        return std::string(record::variant_name(conversion::extract_caplet_floorlet_type(obj)));
      },
      nb::arg("obj").none());
  testing.def(
      "extract_swaption_type",
      [](nb::handle obj) {
        return std::string(record::variant_name(conversion::extract_swaption_type(obj)));
      },
      nb::arg("obj").none());
}

}  // namespace common::testing

}  // namespace kestrix::bindings
