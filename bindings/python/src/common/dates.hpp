// Readers of Python dates and periods: a kestrix.Date, "YYYY-MM-DD" text or any object with
// year, month and day; a kestrix.Period or its text ("5Y", "1Y6M").
#pragma once

#include <string_view>

#include <nanobind/nanobind.h>

#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::bindings::common::conversion {

namespace nb = nanobind;

::kestrix::time::Date extract_date(nb::handle object);
::kestrix::time::Period extract_period(nb::handle object);
// A period read from its text form; a failure is ParsingErr "invalid period '{text}': {reason}".
utils::Result<::kestrix::time::Period> parse_str_enum_period(std::string_view text);

}  // namespace kestrix::bindings::common::conversion
