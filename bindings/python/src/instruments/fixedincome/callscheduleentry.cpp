// kestrix.CallScheduleEntry: one issuer call on a date or over an inclusive window.
#include "instruments/fixedincome/callscheduleentry.hpp"

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace errors = common::errors;
using Entry = ::kestrix::instruments::CallScheduleEntry;
using pricing::products::CallScheduleEntry;

namespace {

// errors::unwrap raises if validate reports a failure; otherwise the entry is returned by value.
Entry validated(Entry entry) {
  errors::unwrap(entry.validate());
  return entry;
}

// Exactly one of date or start_date must be given. Both or neither raise ValueError before any
// date is converted.
Entry make_entry(nb::handle date, double strike, nb::handle start_date, nb::handle end_date) {
  if (!date.is_none() && !start_date.is_none())
    common::binding::raise_value_error("specify date or start_date, not both");
  if (date.is_none() && start_date.is_none())
    common::binding::raise_value_error("date or start_date is required");
  Entry entry;
  // A single date is stored as start_date, so the date and start_date properties always agree.
  entry.start_date = conversion::extract_date(date.is_none() ? start_date : date);
  // Without end_date the member keeps its default, and window_end() decides the last exercise
  // date.
  if (!end_date.is_none()) entry.end_date = conversion::extract_date(end_date);
  entry.strike = strike;
  return validated(entry);
}

}  // namespace

namespace pricing::products {

// Only a fully initialised instance is copied directly. Anything else, including an instance whose
// __init__ has not finished, goes through the dict reader and validation.
Entry CallScheduleEntry::read(nb::handle object) {
  if (nb::isinstance<CallScheduleEntry>(object) && nb::inst_ready(object))
    return nb::cast<const CallScheduleEntry&>(object).value;
  return validated(conversion::from_py<Entry>(object, "call schedule entry"));
}

}  // namespace pricing::products

nb::object define_call_schedule_entry(nb::module_& scope) {
  nb::class_<CallScheduleEntry> c(scope, "CallScheduleEntry",
                                  "One dated issuer call in a callable bond's schedule.");
  c.def(
      "__init__",
      [](CallScheduleEntry* self, nb::handle date, nb::handle strike, nb::handle start_date,
         nb::handle end_date) {
        // The strike is converted before the date rules are checked, so a bad strike is reported
        // first.
        const double k = common::binding::extract_float(strike, "strike");
        new (self) CallScheduleEntry{make_entry(date, k, start_date, end_date)};
      },
      nb::arg("date").none() = nb::none(), nb::arg("strike").none() = 100.0,
      nb::arg("start_date").none() = nb::none(), nb::arg("end_date").none() = nb::none(),
      nb::sig("def __init__(self, date=None, strike=100.0, start_date=None, end_date=None)"));
  c.def_static(
      "window",
      [](nb::handle start_date, nb::handle end_date, nb::handle strike) {
        const double k = common::binding::extract_float(strike, "strike");
        // Passes None as the date, so start_date is required and a window cannot be built from a
        // single date.
        return CallScheduleEntry{make_entry(nb::none(), k, start_date, end_date)};
      },
      nb::arg("start_date").none(), nb::arg("end_date").none(), nb::arg("strike").none(),
      nb::sig("def window(start_date, end_date, strike)"),
      "Creates an inclusive issuer-call window.");
  c.def_static(
      "from_dict",
      [](nb::handle obj) {
        // This is the same path that read takes for non-instances, but here instances are not
        // accepted.
        return CallScheduleEntry{validated(conversion::from_py<Entry>(obj, "call schedule entry"))};
      },
      nb::arg("obj").none(), nb::sig("def from_dict(obj)"),
      "Builds a validated native call entry from a dict.");
  // Field order, not sorted: start_date, end_date, strike.
  c.def(
      "to_dict",
      [](const CallScheduleEntry& self) {
        return conversion::to_python(utils::record::write(self.value));
      },
      nb::sig("def to_dict(self, /)"), "Returns the native JSON-compatible schema.");
  c.def(
      "contains",
      [](const CallScheduleEntry& self, nb::handle date) {
        const auto d = conversion::extract_date(date);
        // Both ends are inclusive: a date equal to start_date or to window_end() gives True.
        return self.value.start_date <= d && d <= self.value.window_end();
      },
      nb::arg("date").none(), nb::sig("def contains(self, date)"),
      "Whether a date is inside the inclusive exercise window.");
  c.def_prop_ro(
      "date", [](const CallScheduleEntry& self) { return time::to_python(self.value.start_date); },
      "Issuer call date.");
  c.def_prop_ro(
      "start_date",
      [](const CallScheduleEntry& self) { return time::to_python(self.value.start_date); },
      "Inclusive first exercise date.");
  // Returns window_end() rather than the raw end_date member, so an entry without an end date
  // still shows a date here.
  c.def_prop_ro(
      "end_date",
      [](const CallScheduleEntry& self) { return time::to_python(self.value.window_end()); },
      "Inclusive final exercise date.");
  c.def_prop_ro(
      "strike", [](const CallScheduleEntry& self) { return self.value.strike; },
      "Call strike per bond units, excluding same-day coupon and amortization.");
  // keys and __getitem__ give dict-like access through the shared representation helpers.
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
