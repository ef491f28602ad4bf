// The two zero-curve classes: one set of queries over the dated curve, which the tenor form
// holds beside its tenors.
#include "rates/yieldtermstructure/zerocurves.hpp"

#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/calendar_enums.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/enums.hpp"
#include "common/errors.hpp"
#include "common/market_enums.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "common/time_enums.hpp"
#include "market/quote_enums.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
namespace errors = common::errors;
namespace binding = common::binding;
using DatedCurve = ::kestrix::rates::ZeroRateTermStructure<double>;

namespace market::curves {

// Moves the dated curve into a new Python ZeroRateTermStructure.
nb::object ZeroRateTermStructure::into_pyobject(DatedCurve curve) {
  return nb::cast(ZeroRateTermStructure{std::move(curve)});
}

// Accepts, in this order: a dated curve object (copied), a tenor-based object (its dated curve is
// copied and the tenors are dropped), or anything from_py can read as a dated curve record.
DatedCurve extract_zero_curve(nb::handle object) {
  if (nb::isinstance<ZeroRateTermStructure>(object) && nb::inst_ready(object)) {
    return nb::cast<const ZeroRateTermStructure&>(object).curve;
  }
  if (nb::isinstance<TenorBasedZeroRateTermStructure>(object) && nb::inst_ready(object)) {
    return nb::cast<const TenorBasedZeroRateTermStructure&>(object).curve.curve();
  }
  return conversion::from_py<DatedCurve>(object, "zero-rate curve");
}

}  // namespace market::curves

namespace {

using market::curves::TenorBasedZeroRateTermStructure;
using market::curves::ZeroRateTermStructure;

// These overloads let define_queries serve both classes, because every query reads the dated
// curve.
const DatedCurve& dated(const ZeroRateTermStructure& c) { return c.curve; }
const DatedCurve& dated(const TenorBasedZeroRateTermStructure& c) { return c.curve.curve(); }

// Each item must convert to a float, and errors name the "rates" argument.
std::vector<double> extract_rates(nb::handle rates) {
  std::vector<double> out;
  for (const nb::object& r : binding::sequence_items(rates, "rates"))
    out.push_back(binding::extract_float(r, "rates"));
  return out;
}

// The curve's convention and shape: defaults for absent or None; a compounded convention
// without periods per year is refused as for any rate.
struct Conventions {
  ::kestrix::rates::RateDefinition definition;
  math::Interpolator interpolator = math::Interpolator::Linear;
};

// The defaults here are Actual365, Continuous, Annual and Linear, unlike InterestRate's Actual360
// and Simple. The definition is built last, so an argument that fails to convert is reported
// before an invalid combination.
Conventions extract_conventions(nb::handle day_counter, nb::handle compounding,
                                nb::handle frequency, nb::handle interpolator) {
  ::kestrix::time::DayCounter dc = ::kestrix::time::DayCounter::Actual365;
  ::kestrix::rates::Compounding comp = ::kestrix::rates::Compounding::Continuous;
  ::kestrix::time::Frequency freq = ::kestrix::time::Frequency::Annual;
  Conventions out;
  if (!day_counter.is_none()) dc = conversion::extract_day_counter(day_counter);
  if (!compounding.is_none()) comp = conversion::extract_compounding(compounding);
  if (!frequency.is_none()) freq = conversion::extract_frequency(frequency);
  if (!interpolator.is_none()) out.interpolator = conversion::extract_interpolator(interpolator);
  out.definition = errors::unwrap(::kestrix::rates::RateDefinition::make(dc, comp, freq));
  return out;
}

// Writes the dated curve's record, so the tenor-based class exports a dated curve too.
nb::object curve_to_dict(const DatedCurve& curve) {
  // The record's own field order, not sorted.
  return conversion::to_python(utils::record::write(curve));
}

// Adds the same properties and queries to either class through dated(). `C` needs a dated()
// overload above.
template <class C>
void define_queries(nb::class_<C>& c) {
  c.def_prop_ro("reference_date",
                [](const C& self) { return time::to_python(dated(self).reference_date()); });
  c.def_prop_ro("dates", [](const C& self) {
    return time::to_python_list(dated(self).dates());
  });
  c.def_prop_ro("rates", [](const C& self) {
    nb::list out = common::memory::new_list();
    for (double r : dated(self).rates()) out.append(r);
    return out;
  });
  c.def_prop_ro("day_counter", [](const C& self) {
    return common::enums::to_python<common::enums::DayCounter>(
        dated(self).rate_definition().day_counter());
  });
  c.def_prop_ro("compounding", [](const C& self) {
    return common::enums::to_python<common::enums::Compounding>(
        dated(self).rate_definition().compounding());
  });
  c.def_prop_ro("frequency", [](const C& self) {
    return common::enums::to_python<common::enums::Frequency>(
        dated(self).rate_definition().frequency());
  });
  c.def_prop_ro("interpolator", [](const C& self) {
    return common::enums::to_python<common::enums::Interpolator>(dated(self).interpolator());
  });
  c.def_prop_ro("enable_extrapolation",
                [](const C& self) { return dated(self).enable_extrapolation(); });

  // The date becomes a time in years, from the reference date, under the curve's own day counter,
  // and then takes the same path as zero_rate_from_time.
  c.def(
      "zero_rate",
      [](const C& self, nb::handle date) {
        const DatedCurve& curve = dated(self);
        const ::kestrix::time::Date d = conversion::extract_date(date);
        return errors::unwrap(curve.zero_rate_from_time(
            curve.rate_definition().day_counter().year_fraction(curve.reference_date(), d)));
      },
      nb::arg("date").none());
  c.def(
      "discount_factor",
      [](const C& self, nb::handle date) {
        return errors::unwrap(dated(self).discount_factor(conversion::extract_date(date)));
      },
      nb::arg("date").none());
  // Compounding and frequency default to the curve's own, so each can be overridden independently
  // of the other.
  c.def(
      "forward_rate",
      [](const C& self, nb::handle start_date, nb::handle end_date, nb::handle compounding,
         nb::handle frequency) {
        const DatedCurve& curve = dated(self);
        const ::kestrix::time::Date start = conversion::extract_date(start_date);
        const ::kestrix::time::Date end = conversion::extract_date(end_date);
        auto comp = curve.rate_definition().compounding();
        auto freq = curve.rate_definition().frequency();
        if (!compounding.is_none()) comp = conversion::extract_compounding(compounding);
        if (!frequency.is_none()) freq = conversion::extract_frequency(frequency);
        return errors::unwrap(curve.forward_rate(start, end, comp, freq));
      },
      nb::arg("start_date").none(), nb::arg("end_date").none(),
      nb::arg("compounding").none() = nb::none(), nb::arg("frequency").none() = nb::none());
  // The time-based queries take year fractions directly and skip date conversion.
  c.def(
      "zero_rate_from_time",
      [](const C& self, nb::handle t) {
        return errors::unwrap(dated(self).zero_rate_from_time(binding::extract_float(t, "time")));
      },
      nb::arg("time").none());
  c.def(
      "discount_factor_from_time",
      [](const C& self, nb::handle t) {
        return errors::unwrap(
            dated(self).discount_factor_from_time(binding::extract_float(t, "time")));
      },
      nb::arg("time").none());
  c.def(
      "forward_rate_from_time",
      [](const C& self, nb::handle start, nb::handle end) {
        const double s = binding::extract_float(start, "start");
        const double e = binding::extract_float(end, "end");
        return errors::unwrap(dated(self).forward_rate_from_time(s, e));
      },
      nb::arg("start").none(), nb::arg("end").none());
  c.def(
      "to_dict", [](const C& self) { return curve_to_dict(dated(self)); },
      "Exports the equivalent dated curve.");
  // keys together with __getitem__ lets dict(obj) build the record form.
  c.def(
      "keys",
      [](nb::handle self) {
        return common::representation::record_keys(self);
      },
      "Keys in the serialized dictionary; supports dict(obj).");
  c.def(
      "__getitem__",
      [](nb::handle self, nb::handle key) -> nb::object {
        return common::representation::record_item(self, key);
      },
      nb::arg("key").none());
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  conversion::add_plain_form(c, &common::representation::record_form);
}

}  // namespace

nb::object define_zero_rate_term_structure(nb::module_& scope) {
  nb::class_<ZeroRateTermStructure> c(scope, "ZeroRateTermStructure",
                                      "A zero-rate curve with dated pillars.");
  // The dates sequence is listed before the rates are read but converted after them. So a bad
  // rate, flag or reference date is reported before a bad pillar date.
  c.def(
      "__init__",
      [](ZeroRateTermStructure* self, nb::handle reference_date, nb::handle dates, nb::handle rates,
         nb::handle day_counter, nb::handle compounding, nb::handle frequency,
         nb::handle interpolator, nb::handle enable_extrapolation) {
        const auto date_items = binding::sequence_items(dates, "dates");
        std::vector<double> rate_list = extract_rates(rates);
        const bool extrapolate =
            binding::extract_bool(enable_extrapolation, "enable_extrapolation");
        const ::kestrix::time::Date reference = conversion::extract_date(reference_date);
        std::vector<::kestrix::time::Date> date_list;
        for (const nb::object& d : date_items) date_list.push_back(conversion::extract_date(d));
        const Conventions conv =
            extract_conventions(day_counter, compounding, frequency, interpolator);
        // DatedCurve::make validates the reference date, pillars, rates and conventions, and
        // unwrap raises on refusal. Extrapolation defaults to False here but to True in
        // CurveConfiguration.
        new (self) ZeroRateTermStructure{
            errors::unwrap(DatedCurve::make(reference, std::move(date_list), std::move(rate_list),
                                            conv.definition, conv.interpolator, extrapolate))};
      },
      nb::arg("reference_date").none(), nb::arg("dates").none(), nb::arg("rates").none(),
      nb::arg("day_counter").none() = nb::none(), nb::arg("compounding").none() = nb::none(),
      nb::arg("frequency").none() = nb::none(), nb::arg("interpolator").none() = nb::none(),
      nb::arg("enable_extrapolation").none() = nb::bool_(false));
  define_queries(c);
  // Only the dated class has from_dict. The tenor class's to_dict writes a dated curve, so
  // restoring it with this method yields a ZeroRateTermStructure without tenors.
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        return ZeroRateTermStructure{conversion::from_py<DatedCurve>(obj, "zero-rate curve")};
      },
      nb::arg("obj").none());
  return c;
}

nb::object define_tenor_based_zero_rate_term_structure(nb::module_& scope) {
  nb::class_<TenorBasedZeroRateTermStructure> c(scope, "TenorBasedZeroRateTermStructure",
                                                "A zero-rate curve with tenor pillars.");
  // Argument order mirrors the dated constructor, with each tenor converted by extract_period in
  // place of a date.
  c.def(
      "__init__",
      [](TenorBasedZeroRateTermStructure* self, nb::handle reference_date, nb::handle tenors,
         nb::handle rates, nb::handle day_counter, nb::handle compounding, nb::handle frequency,
         nb::handle interpolator, nb::handle enable_extrapolation) {
        const auto tenor_items = binding::sequence_items(tenors, "tenors");
        std::vector<double> rate_list = extract_rates(rates);
        const bool extrapolate =
            binding::extract_bool(enable_extrapolation, "enable_extrapolation");
        const ::kestrix::time::Date reference = conversion::extract_date(reference_date);
        std::vector<::kestrix::time::Period> tenor_list;
        for (const nb::object& t : tenor_items) tenor_list.push_back(conversion::extract_period(t));
        const Conventions conv =
            extract_conventions(day_counter, compounding, frequency, interpolator);
        // The tenor factory builds the dated curve that the object holds beside its tenors, and
        // every shared query reads that dated curve.
        new (self) TenorBasedZeroRateTermStructure{
            errors::unwrap(::kestrix::rates::TenorBasedZeroRateTermStructure::make(
                reference, std::move(tenor_list), std::move(rate_list), conv.definition,
                conv.interpolator, extrapolate))};
      },
      nb::arg("reference_date").none(), nb::arg("tenors").none(), nb::arg("rates").none(),
      nb::arg("day_counter").none() = nb::none(), nb::arg("compounding").none() = nb::none(),
      nb::arg("frequency").none() = nb::none(), nb::arg("interpolator").none() = nb::none(),
      nb::arg("enable_extrapolation").none() = nb::bool_(false));
  define_queries(c);
  // Returns the tenors as new Python period objects, in the order the curve stores them.
  c.def_prop_ro("tenors", [](const TenorBasedZeroRateTermStructure& self) {
    return common::memory::object_list(
        self.curve.tenors(), [](const ::kestrix::time::Period& p) { return time::to_python(p); });
  });
  return c;
}

}  // namespace kestrix::bindings
