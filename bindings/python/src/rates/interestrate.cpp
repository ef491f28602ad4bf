// kestrix.InterestRate: an annual rate with its conventions, its factors between two dates and
// its record form.
#include <cmath>

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "common/time_enums.hpp"
#include "rates/interestrate_binding.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace errors = common::errors;
using coupons::InterestRate;

namespace coupons {

// Fails for NaN and for positive or negative infinity, raising an invalid-value error with the
// shared coupon message.
void require_finite(double x) {
  if (!std::isfinite(x)) errors::raise(errors::invalid_value(kFiniteMessage));
}

// A constructed InterestRate object is copied directly, without another finiteness check. Anything
// else, such as a dict, goes through read_record.
rates::InterestRate<double> InterestRate::read(nb::handle object) {
  if (nb::isinstance<InterestRate>(object) && nb::inst_ready(object))
    return nb::cast<const InterestRate&>(object).value;
  return read_record(object);
}

rates::InterestRate<double> InterestRate::read_record(nb::handle object) {
  // The label "interest rate" names the value in any conversion error.
  auto rate = conversion::from_py<rates::InterestRate<double>>(object, "interest rate");
  // A record may carry what the constructor refuses; a non-finite rate would not write back.
  require_finite(rate.rate);
  return rate;
}

rates::InterestRate<double> InterestRate::make(double rate, nb::handle day_counter,
                                               nb::handle compounding, nb::handle frequency) {
  // The rate is checked before any convention is read, so a NaN rate is reported even when the
  // conventions are also invalid.
  require_finite(rate);
  auto c = rates::Compounding::Simple;
  auto f = ::kestrix::time::Frequency::Annual;
  auto d = ::kestrix::time::DayCounter::Actual360;
  if (!compounding.is_none()) c = conversion::extract_compounding(compounding);
  if (!frequency.is_none()) f = conversion::extract_frequency(frequency);
  if (!day_counter.is_none()) d = conversion::extract_day_counter(day_counter);
  // RateDefinition::make may refuse a combination of conventions, and unwrap turns that refusal
  // into a Python exception. Defaults apply per argument, so passing only compounding keeps
  // Actual360 and Annual.
  auto definition = errors::unwrap(rates::RateDefinition::make(d, c, f));
  return rates::InterestRate<double>{rate, definition};
}

}  // namespace coupons

nb::object define_interest_rate(nb::module_& scope) {
  nb::class_<InterestRate> c(
      scope, "InterestRate",
      "An annual interest rate with the native day-count and compounding conventions.");
  c.def(
      "__init__",
      [](InterestRate* self, nb::handle rate, nb::handle day_counter, nb::handle compounding,
         nb::handle frequency) {
        // The rate must convert to a float before make runs its finiteness and convention checks.
        const double r = common::binding::extract_float(rate, "rate");
        new (self) InterestRate{InterestRate::make(r, day_counter, compounding, frequency)};
      },
      nb::arg("rate").none(), nb::arg("day_counter").none() = nb::none(),
      nb::arg("compounding").none() = nb::none(), nb::arg("frequency").none() = nb::none(),
      nb::sig("def __init__(self, rate, day_counter=None, compounding=None, frequency=None)"));
  c.def_prop_ro("rate", [](const InterestRate& s) { return s.value.rate; });
  c.def_prop_ro("day_counter", [](const InterestRate& s) {
    return common::enums::to_python<common::enums::DayCounter>(
        s.value.rate_definition.day_counter());
  });
  c.def_prop_ro("compounding", [](const InterestRate& s) {
    return common::enums::to_python<common::enums::Compounding>(
        s.value.rate_definition.compounding());
  });
  c.def_prop_ro("frequency", [](const InterestRate& s) {
    return common::enums::to_python<common::enums::Frequency>(s.value.rate_definition.frequency());
  });
  // Both dates are converted, start first, and the factor is computed under the rate's own day
  // counter and compounding.
  c.def(
      "compound_factor",
      [](const InterestRate& s, nb::handle start, nb::handle end) {
        const auto a = conversion::extract_date(start);
        const auto b = conversion::extract_date(end);
        return s.value.compound_factor(a, b);
      },
      nb::arg("start").none(), nb::arg("end").none(),
      nb::sig("def compound_factor(self, start, end)"));
  // Uses the same date handling as compound_factor, but returns the rate's discount factor between
  // the two dates.
  c.def(
      "discount_factor",
      [](const InterestRate& s, nb::handle start, nb::handle end) {
        const auto a = conversion::extract_date(start);
        const auto b = conversion::extract_date(end);
        return s.value.discount_factor(a, b);
      },
      nb::arg("start").none(), nb::arg("end").none(),
      nb::sig("def discount_factor(self, start, end)"));
  c.def(
      "to_dict", [](const InterestRate& s) { return common::representation::to_dict(s.value); },
      nb::sig("def to_dict(self, /)"),
      "Returns the native interest-rate value and rate definition.");
  // Goes through read_record rather than read, so a dict carrying a non-finite rate is refused
  // here too.
  c.def_static(
      "from_dict", [](nb::handle obj) { return InterestRate{InterestRate::read_record(obj)}; },
      nb::arg("obj").none(), nb::sig("def from_dict(obj)"),
      "Restores the native interest-rate dictionary.");
  // keys together with __getitem__ lets dict(obj) build the record form.
  c.def("keys", [](nb::handle self) {
    return common::representation::record_keys(self);
  });
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return common::representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  return c;
}

}  // namespace kestrix::bindings
