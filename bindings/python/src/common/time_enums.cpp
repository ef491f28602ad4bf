// The date-convention enumeration classes and their converters.
#include "common/time_enums.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace enums = common::enums;

// Each of these registers one enumeration class, built from its descriptor in time_enums.hpp, on
// the given scope and returns the class.
nb::object define_frequency(nb::module_& scope) { return enums::define<enums::Frequency>(scope); }
nb::object define_time_unit(nb::module_& scope) { return enums::define<enums::TimeUnit>(scope); }
nb::object define_business_day_convention(nb::module_& scope) {
  return enums::define<enums::BusinessDayConvention>(scope);
}
nb::object define_date_generation_rule(nb::module_& scope) {
  return enums::define<enums::DateGenerationRule>(scope);
}

namespace common::conversion {

::kestrix::time::Frequency extract_frequency(nb::handle object) {
  // The middle text is the expected type named in the error for a wrong value; the last names the
  // argument in that error's path.
  return enums::extract<enums::Frequency>(object, "frequency enum or string", "frequency");
}
::kestrix::time::TimeUnit extract_time_unit(nb::handle object) {
  return enums::extract<enums::TimeUnit>(object, "time unit enum or string", "time_unit");
}
::kestrix::time::BusinessDayConvention extract_business_day_convention(nb::handle object) {
  // Converts through the descriptor's position table, so the Python position differs from the
  // native order for HalfMonthModifiedFollowing.
  return enums::extract<enums::BusinessDayConvention>(
      object, "business day convention enum or string", "business_day_convention");
}
::kestrix::time::DateGenerationRule extract_date_generation_rule(nb::handle object) {
  return enums::extract<enums::DateGenerationRule>(object, "date generation rule enum or string",
                                                   "date_generation_rule");
}

}  // namespace common::conversion

}  // namespace kestrix::bindings
