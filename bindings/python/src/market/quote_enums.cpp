// The quote, volatility, scenario and interpolation enumeration classes.
#include "market/quote_enums.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace enums = common::enums;

// Each factory hands its descriptor from quote_enums.hpp to enums::define, which builds the class
// in `scope`. The module's class table calls each one once per process.
nb::object define_level(nb::module_& scope) { return enums::define<enums::Level>(scope); }
nb::object define_interpolator(nb::module_& scope) {
  return enums::define<enums::Interpolator>(scope);
}
nb::object define_volatility_type(nb::module_& scope) {
  return enums::define<enums::VolatilityType>(scope);
}
nb::object define_smile_type(nb::module_& scope) { return enums::define<enums::SmileType>(scope); }
nb::object define_scenario_type(nb::module_& scope) {
  return enums::define<enums::ScenarioType>(scope);
}

namespace common::conversion {

::kestrix::quotes::Level extract_level(nb::handle object) {
  // The descriptive text and the argument name "quote_level" are passed to enums::extract along
  // with the object.
  return enums::extract<enums::Level>(object, "quote level enum or string", "quote_level");
}

::kestrix::math::Interpolator extract_interpolator(nb::handle object) {
  // Same pattern as extract_level, with the argument named "interpolator".
  return enums::extract<enums::Interpolator>(object, "interpolator enum or string", "interpolator");
}

}  // namespace common::conversion

}  // namespace kestrix::bindings
