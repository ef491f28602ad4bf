// The classes DayCounter (with day_count and year_fraction), UnitedStatesMarket, BrazilMarket,
// CanadaMarket and JointCalendarRule.
#include "common/calendar_enums.hpp"

#include "common/dates.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace enums = common::enums;
namespace kt = ::kestrix::time;

// Registers the DayCounter enumeration class through enums::define, and the callback adds two
// methods that every value of that class carries.
nb::object define_day_counter(nb::module_& scope) {
  return enums::define<enums::DayCounter>(scope, [](auto& c) {
    using V = enums::Value<enums::DayCounter>;
    c.def(
        "day_count",
        [](const V& v, nb::handle start, nb::handle end) {
          // Both endpoints go through extract_date, so day_count accepts whatever that reader
          // accepts; with .none() on the arguments, None reaches the reader instead of being
          // refused by nanobind's own argument check.
          const kt::Date s = common::conversion::extract_date(start);
          const kt::Date e = common::conversion::extract_date(end);
          // The native counter is rebuilt from the value's position on each call, and the Python
          // value stores only that position.
          return kt::DayCounter(enums::DayCounter::to_native(v.position)).day_count(s, e);
        },
        nb::arg("start").none(), nb::arg("end").none(), nb::sig("def day_count(self, start, end)"),
        "Number of days between two dates under this convention.");
    c.def(
        "year_fraction",
        [](const V& v, nb::handle start, nb::handle end) {
          const kt::Date s = common::conversion::extract_date(start);
          const kt::Date e = common::conversion::extract_date(end);
          return kt::DayCounter(enums::DayCounter::to_native(v.position)).year_fraction(s, e);
        },
        nb::arg("start").none(), nb::arg("end").none(),
        nb::sig("def year_fraction(self, start, end)"),
        "Year fraction between two dates under this convention.");
  });
}

// These three markets and the joint rule are plain enumeration classes, defined with no methods
// beyond the ones enums::define supplies.
nb::object define_united_states_market(nb::module_& scope) {
  return enums::define<enums::UnitedStatesMarket>(scope);
}
nb::object define_brazil_market(nb::module_& scope) {
  return enums::define<enums::BrazilMarket>(scope);
}
nb::object define_canada_market(nb::module_& scope) {
  return enums::define<enums::CanadaMarket>(scope);
}
nb::object define_joint_calendar_rule(nb::module_& scope) {
  return enums::define<enums::JointCalendarRule>(scope);
}

namespace common::conversion {

::kestrix::time::DayCounter extract_day_counter(nb::handle object) {
  return enums::extract<enums::DayCounter>(object, "day counter enum or string", "day_counter");
}

}  // namespace common::conversion

}  // namespace kestrix::bindings
