// The strftime-style reader shared by Date and DateTime (directives listed in date.hpp).
#pragma once

#include <string_view>

#include "time/date.hpp"
#include "time/datewriter.hpp"
#include "utils/errors.hpp"

namespace kestrix::time::detail {

struct ParsedInstant {
  Date date;
  ClockTime time;
};
// Parses an instant that carries its offset and converts it to UTC.
[[nodiscard]] utils::Result<ParsedInstant> parse_instant(std::string_view text,
                                                         std::string_view format);

}  // namespace kestrix::time::detail
