// kestrix.Period: an immutable tenor, a signed length in one time unit.
#include <cstdlib>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "common/binding.hpp"
#include "common/compare.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/time_enums.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace kt = ::kestrix::time;
using common::errors::unwrap;

namespace time {
nb::object to_python(kt::Period period) { return nb::cast(Period{period}); }
}  // namespace time

namespace {

using PyPeriod = time::Period;
using FrequencyEnum = common::enums::Frequency;

// The frequency that pays once per |period|; OtherFrequency when none does.
kt::Frequency frequency_of(kt::Period p) {
  // The sign is ignored, so -6M and 6M give the same frequency. The length is widened to int64
  // before llabs, so the lowest int32 length cannot overflow.
  const std::int64_t n = std::llabs(static_cast<std::int64_t>(p.length));
  switch (p.units) {
    case kt::TimeUnit::Years:
      // Zero years maps to Once, while zero in any other unit maps to NoFrequency. This mirrors
      // period_of, which gives 0Y for Once and 0D for NoFrequency.
      if (n == 0) return kt::Frequency::Once;
      return n == 1 ? kt::Frequency::Annual : kt::Frequency::OtherFrequency;
    case kt::TimeUnit::Months:
      if (n == 0) return kt::Frequency::NoFrequency;
      // Only divisors of 12 months give a whole number of payments per year, which is then looked
      // up by value. For example, 3M gives 12 / 3 = 4, while 5M (12 % 5 = 2) and 24M (above 12)
      // fall to OtherFrequency.
      if (n <= 12 && 12 % n == 0) {
        if (auto f = kt::frequency_from_value(static_cast<int>(12 / n))) return *f;
      }
      return kt::Frequency::OtherFrequency;
    case kt::TimeUnit::Weeks:
      if (n == 0) return kt::Frequency::NoFrequency;
      if (n == 1) return kt::Frequency::Weekly;
      if (n == 2) return kt::Frequency::Biweekly;
      if (n == 4) return kt::Frequency::EveryFourthWeek;
      return kt::Frequency::OtherFrequency;
    case kt::TimeUnit::Days:
      if (n == 0) return kt::Frequency::NoFrequency;
      return n == 1 ? kt::Frequency::Daily : kt::Frequency::OtherFrequency;
  }
  return kt::Frequency::OtherFrequency;
}

// This is the inverse lookup used by Period.from_frequency. A round trip does not always return
// the original period: 12M gives Annual, which comes back as 1Y.
utils::Result<kt::Period> period_of(kt::Frequency f) {
  using F = kt::Frequency;
  using U = kt::TimeUnit;
  switch (f) {
    case F::NoFrequency: return kt::Period(0, U::Days);
    case F::Once: return kt::Period(0, U::Years);
    case F::Annual: return kt::Period(1, U::Years);
    case F::Semiannual: return kt::Period(6, U::Months);
    case F::EveryFourthMonth: return kt::Period(4, U::Months);
    case F::Quarterly: return kt::Period(3, U::Months);
    case F::Bimonthly: return kt::Period(2, U::Months);
    case F::Monthly: return kt::Period(1, U::Months);
    case F::EveryFourthWeek: return kt::Period(4, U::Weeks);
    case F::Biweekly: return kt::Period(2, U::Weeks);
    case F::Weekly: return kt::Period(1, U::Weeks);
    case F::Daily: return kt::Period(1, U::Days);
    case F::OtherFrequency: break;
  }
  // OtherFrequency covers many lengths with no single period, so it is the one input that fails.
  return std::unexpected(utils::KXError::invalid_value("frequency has no period equivalent"));
}

}  // namespace

nb::object define_period(nb::module_& scope) {
  nb::class_<PyPeriod> c(scope, "Period", "A financial period such as `5Y`, `6M` or `1Y6M`.");
  c.def(
      "__init__",
      [](PyPeriod* self, common::binding::Integer<std::int32_t> length, nb::handle units) {
        // The length is read as an int32 and the unit through extract_time_unit, and the period is
        // then built in place.
        new (self)
            PyPeriod{kt::Period(length.value, common::conversion::extract_time_unit(units))};
      },
      nb::arg("length"), nb::arg("units").none());
  c.def_static(
      "parse",
      [](std::string_view s) {
        // Compound text such as 1Y6M is handled by parse_str_enum_period, and any parse error
        // raises through unwrap.
        return time::to_python(unwrap(common::conversion::parse_str_enum_period(s)));
      },
      nb::arg("s"), "Parses a period such as '5Y' or '1Y6M'.");
  c.def("__str__", [](const PyPeriod& self) { return self.value.to_string(); });
  c.def("__repr__",
        [](const PyPeriod& self) { return "Period('" + self.value.to_string() + "')"; });
  c.def_prop_ro("length", [](const PyPeriod& self) { return self.value.length; });
  c.def_prop_ro("units", [](const PyPeriod& self) {
    return common::enums::to_python<common::enums::TimeUnit>(self.value.units);
  });
  c.def(
      "frequency",
      [](const PyPeriod& self) {
        return common::enums::to_python<FrequencyEnum>(frequency_of(self.value));
      },
      "The frequency that pays once per period.");
  c.def_static(
      "from_frequency",
      [](const common::enums::Value<FrequencyEnum>& freq) {
        // For OtherFrequency, unwrap raises the invalid-value error from period_of.
        return time::to_python(unwrap(period_of(FrequencyEnum::to_native(freq.position))));
      },
      nb::arg("freq"), "The period of one payment at the frequency.");
  common::compare::def_equality(c, &PyPeriod::value);
  // Equality without a hash: 12M and 1Y differ, and periods are not meant as set members.
  nb::setattr(c, "__hash__", nb::none());
  return c;
}

}  // namespace kestrix::bindings
