// kestrix.Date: an immutable calendar date.
#include <cstdio>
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
using common::binding::Integer;
using common::errors::unwrap;

namespace time {

// A failed parse passes through unchanged. A successful parse that lands on the empty date becomes
// an OutOfRange parse failure. The constructor, Date.parse and every other caller of this helper
// therefore see the empty date as an error.
utils::Result<kt::Date> parse_date(std::string_view text, std::string_view format) {
  auto date = kt::Date::from_str(text, format);
  if (date && date->is_empty())
    return std::unexpected(utils::KXError::date_parsing(utils::DateParseFailure::OutOfRange));
  return date;
}

nb::object to_python(kt::Date date) { return nb::cast(Date{date}); }

nb::object import_datetime() {
  // Level 0 makes the import absolute. A null return leaves the Python error set, and
  // nb::python_error captures that error and raises it.
  PyObject* module = PyImport_ImportModuleLevel("datetime", nullptr, nullptr, nullptr, 0);
  if (!module) throw nb::python_error();
  // steal takes over the new reference returned by the import, so no extra reference is added.
  return nb::steal(module);
}

}  // namespace time

namespace {

using PyDate = time::Date;

// The result of a move from Python: outside the range, or onto the empty date, is refused.
nb::object moved(utils::Result<kt::Date> result) {
  // unwrap raises first on a failed result, so the empty-date check below only ever sees
  // successful moves.
  kt::Date date = unwrap(std::move(result));
  if (date.is_empty()) {
    common::errors::raise(
        common::errors::invalid_value("Date advancement is outside the supported date range"));
  }
  return time::to_python(date);
}

// A Python int that fits 64 bits (bool included, and any integer with __index__ such as NumPy's),
// else nullopt. What its __index__ (the caller's code) raised is handed to `cause`.
std::optional<std::int64_t> as_int64(nb::handle object, nb::object& cause) {
  // An object with neither int type nor __index__, such as a Period or a str, returns here with
  // cause left null. The caller then reads it as a period.
  if (!PyLong_Check(object.ptr()) && !PyIndex_Check(object.ptr())) return std::nullopt;
  // PyNumber_Index returns a new reference, or null with the error set; steal owns the result
  // either way.
  nb::object integer = nb::steal(PyNumber_Index(object.ptr()));
  if (!integer.is_valid()) {
    // The exception raised by __index__ is kept in cause, and period_operand later attaches it to
    // its own refusal.
    cause = common::errors::hook_exception();
    return std::nullopt;
  }
  int overflow = 0;
  // Values beyond long long set overflow instead of raising. For example, 2**63 gives overflow 1,
  // and that integer then falls through to the period path.
  const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  // -1 is also a valid integer, so it only signals failure when an error is actually set.
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (overflow != 0) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The period operand of a date that is no whole number; its refusal carries the cause of the
// failed reading as one.
kt::Period period_operand(nb::handle object, nb::handle cause) {
  try {
    return common::conversion::extract_period(object);
  } catch (nb::python_error& refused) {
    // The original python_error is rethrown after the cause is attached, so its type and message
    // stay the same.
    common::errors::caused_by(nb::borrow(refused.value()), cause);
    throw;
  }
}

}  // namespace

nb::object define_date(nb::module_& scope) {
  nb::class_<PyDate> c(scope, "Date", "A calendar date.");
  c.def(
      "__init__",
      [](PyDate* self, Integer<std::int32_t> y, Integer<std::uint32_t> m,
         Integer<std::uint32_t> d) {
        const std::int32_t year = y.value;
        const std::uint32_t month = m.value, day = d.value;
        // 64 bytes hold the longest output: a signed 11-character year, two 10-digit unsigned
        // fields and two dashes. Date(2024, 2, 30) formats as 2024-02-30, the parse fails, and the
        // message reads invalid date: 2024-2-30.
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, day);
        auto date = time::parse_date(text, "%Y-%m-%d");
        if (!date) {
          common::errors::raise(
              common::errors::invalid_value("invalid date: " + std::to_string(year) + "-" +
                                            std::to_string(month) + "-" + std::to_string(day)));
        }
        // Placement new builds the value in nanobind's uninitialised instance storage, and this
        // only happens after a successful parse.
        new (self) PyDate{*date};
      },
      nb::arg("year"), nb::arg("month"), nb::arg("day"));
  c.def_static(
      "parse",
      [](std::string_view s, std::string_view fmt) {
        // Unparseable text and text that resolves to the empty date both raise through unwrap.
        return time::to_python(unwrap(time::parse_date(s, fmt)));
      },
      nb::arg("s"), nb::arg("fmt") = "%Y-%m-%d", "Parses a date with a strftime-style format.");
  c.def(
      "to_str",
      [](const PyDate& self, std::string_view fmt) { return unwrap(self.value.to_str(fmt)); },
      nb::arg("fmt") = "%Y-%m-%d", "Formats the date with a strftime-style format.");
  c.def("__str__", [](const PyDate& self) { return self.value.to_string(); });
  c.def("__repr__", [](const PyDate& self) { return "Date('" + self.value.to_string() + "')"; });
  c.def_prop_ro("year", [](const PyDate& self) { return self.value.year(); });
  c.def_prop_ro("month", [](const PyDate& self) { return self.value.month(); });
  c.def_prop_ro("day", [](const PyDate& self) { return self.value.day(); });
  c.def(
      "weekday", [](const PyDate& self) { return std::string(kt::name(self.value.weekday())); },
      "The English name of the day of the week.");
  c.def(
      "day_of_year", [](const PyDate& self) { return self.value.day_of_year(); },
      "Day of the year, 1-based.");
  c.def(
      "days_in_month", [](const PyDate& self) { return self.value.days_in_month(); },
      "Number of days in the date's month.");
  c.def(
      "is_leap_year", [](const PyDate& self) { return self.value.is_leap_year(); },
      "Whether the date's year is a Gregorian leap year.");
  c.def(
      "end_of_month", [](const PyDate& self) { return time::to_python(self.value.end_of_month()); },
      "The last calendar day of the date's month.");
  c.def(
      "advance",
      [](const PyDate& self, Integer<std::int32_t> n, nb::handle units) {
        const kt::TimeUnit unit = common::conversion::extract_time_unit(units);
        // When the native advance reports an error, unwrap raises it as a Python exception.
        return time::to_python(unwrap(self.value.advance(n.value, unit)));
      },
      nb::arg("n"), nb::arg("units").none(), "Moves the date by n days, weeks, months or years.");
  c.def(
      "add_period",
      [](const PyDate& self, nb::handle period) {
        return moved(self.value.try_add_period(common::conversion::extract_period(period)));
      },
      nb::arg("period").none(), "Moves the date by a period such as '6M'.");
  c.def(
      "to_datetime",
      [](const PyDate& self) {
        // Builds datetime.date(year, month, day) from the components. A year outside
        // datetime.date's range of 1 to 9999 raises Python's ValueError.
        return time::import_datetime().attr("date")(self.value.year(), self.value.month(),
                                                    self.value.day());
      },
      "The date as a datetime.date.");
  c.def("__hash__", [](const PyDate& self) {
    // CPython reserves -1 as the error marker of hash, so -1 maps to -2. As a result, days -1 and
    // -2 before the epoch share a hash.
    const std::int64_t h = self.value.days_since_epoch();
    return h == -1 ? std::int64_t{-2} : h;
  });
  common::compare::def_ordering(c, &PyDate::value);
  c.def(
      "__add__",
      [](nb::handle self_object, nb::handle other) -> nb::object {
        const PyDate& self = common::compare::ready<PyDate>(self_object);
        // cause stays null unless the other operand's __index__ raised.
        nb::object cause;
        // An integer operand counts as days, so d + 30 adds thirty days. Any other operand is read
        // as a period, so d + '6M' moves the date six months.
        if (auto days = as_int64(other, cause)) return moved(self.value.try_add_days(*days));
        return moved(self.value.try_add_period(period_operand(other, cause)));
      },
      nb::arg("other").none());
  c.def(
      "__sub__",
      [](nb::handle self_object, nb::handle other) -> nb::object {
        const PyDate& self = common::compare::ready<PyDate>(self_object);
        // Date minus Date gives the difference in days as a Python int. Dates are checked first,
        // so no Date ever reaches the integer or period readers.
        if (nb::isinstance<PyDate>(other))
          return nb::int_(self.value - common::compare::ready<PyDate>(other).value);
        nb::object cause;
        if (auto days = as_int64(other, cause)) {
          // -INT64_MIN does not fit in int64, so that value is refused with the out-of-range
          // message instead of being negated.
          if (*days == INT64_MIN)
            return moved(std::unexpected(utils::KXError::invalid_value(
                "Date advancement is outside the supported date range")));
          return moved(self.value.try_add_days(-*days));
        }
        // Subtracting a period uses the native try_sub_period, and the result passes through the
        // same empty-date refusal as addition.
        return moved(self.value.try_sub_period(period_operand(other, cause)));
      },
      nb::arg("other").none());
  return c;
}

}  // namespace kestrix::bindings
