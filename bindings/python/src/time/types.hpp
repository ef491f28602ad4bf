// The binding classes of the time values: each holds one native value and nothing else.
#pragma once

#include <nanobind/nanobind.h>

#include "common/memory.hpp"
#include "time/date.hpp"
#include "time/datetime.hpp"
#include "time/period.hpp"

namespace kestrix::bindings::time {

namespace nb = nanobind;

struct Date {
  ::kestrix::time::Date value;
};

struct DateTime {
  ::kestrix::time::DateTime value;
};

struct Period {
  ::kestrix::time::Period value;
};

// New Python objects holding copies of native values.
nb::object to_python(::kestrix::time::Date date);
nb::object to_python(::kestrix::time::DateTime instant);
nb::object to_python(::kestrix::time::Period period);

// A new list of Python dates, room for them reserved first.
template <class Dates>
nb::list to_python_list(const Dates& dates) {
  return common::memory::object_list(dates,
                                     [](::kestrix::time::Date d) { return to_python(d); });
}

// A date read from Python must be a real date: the earliest representable day is the empty
// date and is refused as out of range by every reader of the Python layer.
utils::Result<::kestrix::time::Date> parse_date(std::string_view text, std::string_view format);

// The module `datetime`, imported on each call. The import goes through the import machinery
// directly, so it also works inside calls whose Python frame has no __builtins__.
nb::object import_datetime();

}  // namespace kestrix::bindings::time

namespace kestrix::bindings::time::datetime {
// A kestrix.DateTime, an RFC 3339 text, or any object whose isoformat() gives one.
::kestrix::time::DateTime extract_datetime(nanobind::handle value);
}  // namespace kestrix::bindings::time::datetime
