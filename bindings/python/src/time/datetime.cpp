// kestrix.DateTime: an immutable UTC instant with nanoseconds, and the timestamp reader.
#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "common/binding.hpp"
#include "common/compare.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "time/types.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace kt = ::kestrix::time;
using common::binding::Integer;
using common::errors::unwrap;

namespace time {

nb::object to_python(kt::DateTime instant) { return nb::cast(DateTime{instant}); }

namespace datetime {

// A kestrix.DateTime, an RFC 3339 text, or any object whose isoformat() gives one.
kt::DateTime extract_datetime(nb::handle value) {
  // A kestrix.DateTime is copied straight out, with no round trip through text, so its nanoseconds
  // are kept.
  if (nb::isinstance<DateTime>(value)) return common::compare::ready<DateTime>(value).value;
  nb::object text;
  if (PyUnicode_Check(value.ptr())) {
    text = nb::borrow(value);
  } else {
    // isoformat is called with no arguments. For example, an aware datetime at midnight UTC gives
    // 2024-01-01T00:00:00+00:00, which is then parsed as RFC 3339.
    text = common::errors::required_attribute(value, "isoformat")();
    // Anything but a text from isoformat() is the binding layer's text-conversion error.
    if (!PyUnicode_Check(text.ptr())) {
      // The message names the type that isoformat actually returned.
      throw nb::type_error(("'" + std::string(nb::type_name(text.type()).c_str()) +
                            "' object cannot be converted to 'str'")
                               .c_str());
    }
  }
  // Parse failures raise through unwrap. Text that is not RFC 3339 is refused here, not earlier.
  return unwrap(kt::DateTime::parse_rfc3339(common::utf8_view(text)));
}

}  // namespace datetime

}  // namespace time

namespace {

using PyDateTime = time::DateTime;

}  // namespace

nb::object define_date_time(nb::module_& scope) {
  nb::class_<PyDateTime> c(
      scope, "DateTime",
      "A UTC date and time. Parsing accepts offset-aware RFC 3339 timestamps and preserves "
      "nanoseconds.");
  c.def(
      "__init__",
      [](PyDateTime* self, Integer<std::int32_t> year, Integer<std::uint32_t> month,
         Integer<std::uint32_t> day, Integer<std::uint32_t> hour, Integer<std::uint32_t> minute,
         Integer<std::uint32_t> second) {
        // Hour, minute and second default to zero. from_components decides which component values
        // are valid, and its errors raise through unwrap.
        new (self) PyDateTime{unwrap(kt::DateTime::from_components(
            year.value, month.value, day.value, hour.value, minute.value, second.value))};
      },
      nb::arg("year"), nb::arg("month"), nb::arg("day"), nb::arg("hour") = 0, nb::arg("minute") = 0,
      nb::arg("second") = 0);
  c.def_static(
      "parse",
      [](std::string_view s, std::optional<std::string_view> fmt) {
        // Without fmt, the text must be RFC 3339. With fmt, from_str reads the text under that
        // strftime-style format.
        return time::to_python(
            unwrap(fmt ? kt::DateTime::from_str(s, *fmt) : kt::DateTime::parse_rfc3339(s)));
      },
      nb::arg("s"), nb::arg("fmt") = nb::none(),
      "Parses RFC 3339 text, or text with a strftime-style format that reads the offset.");
  c.def_static(
      "from_date",
      [](nb::handle date, Integer<std::uint32_t> hour, Integer<std::uint32_t> minute,
         Integer<std::uint32_t> second) {
        // The date argument is read like any other date argument, then combined with the UTC clock
        // time given.
        const kt::Date d = common::conversion::extract_date(date);
        return time::to_python(
            unwrap(kt::DateTime::from_date(d, hour.value, minute.value, second.value)));
      },
      nb::arg("date").none(), nb::arg("hour") = 0, nb::arg("minute") = 0, nb::arg("second") = 0,
      "Combines a date and a UTC clock time.");
  c.def_static(
      "from_datetime",
      [](nb::handle value) { return time::to_python(time::datetime::extract_datetime(value)); },
      nb::arg("value").none(),
      "Reads a kestrix.DateTime, RFC 3339 text or an aware datetime.datetime.");
  c.def(
      "to_str",
      [](const PyDateTime& self, std::optional<std::string_view> fmt) {
        // Without fmt, the result is the same RFC 3339 text that __str__ gives.
        return fmt ? unwrap(self.value.to_str(*fmt)) : self.value.to_string();
      },
      nb::arg("fmt") = nb::none(), "RFC 3339 text, or the UTC instant formatted strftime-style.");
  c.def("__str__", [](const PyDateTime& self) { return self.value.to_string(); });
  c.def("__repr__",
        [](const PyDateTime& self) { return "DateTime('" + self.value.to_string() + "')"; });
  c.def(
      "to_datetime",
      [](const PyDateTime& self) {
        // Six fractional digits match datetime's microsecond precision, so nanoseconds beyond that
        // are not carried over. The %:z offset makes fromisoformat return an aware datetime.
        const std::string text = unwrap(self.value.to_str("%Y-%m-%dT%H:%M:%S%.6f%:z"));
        return time::import_datetime().attr("datetime").attr("fromisoformat")(text);
      },
      "The instant as an aware datetime.datetime in UTC (microseconds).");
  // date builds a new kestrix.Date from the instant's UTC calendar day.
  c.def_prop_ro("date", [](const PyDateTime& self) { return time::to_python(self.value.date()); });
  c.def_prop_ro("year", [](const PyDateTime& self) { return self.value.year(); });
  c.def_prop_ro("month", [](const PyDateTime& self) { return self.value.month(); });
  c.def_prop_ro("day", [](const PyDateTime& self) { return self.value.day(); });
  c.def_prop_ro("hour", [](const PyDateTime& self) { return self.value.hour(); });
  c.def_prop_ro("minute", [](const PyDateTime& self) { return self.value.minute(); });
  c.def_prop_ro("second", [](const PyDateTime& self) { return self.value.second(); });
  c.def_prop_ro("nanosecond", [](const PyDateTime& self) { return self.value.nanosecond(); });
  c.def("__hash__", [](const PyDateTime& self) {
    // The native std::hash is cast to int64. As with Date, -1 maps to -2 because CPython treats -1
    // as an error.
    const auto h = static_cast<std::int64_t>(std::hash<kt::DateTime>{}(self.value));
    return h == -1 ? std::int64_t{-2} : h;
  });
  // Ordering and equality compare the native instants held in value.
  common::compare::def_ordering(c, &PyDateTime::value);
  return c;
}

}  // namespace kestrix::bindings
