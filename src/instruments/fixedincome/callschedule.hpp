// One issuer call of a callable bond: the price at which the issuer may redeem the whole
// outstanding bond, on one date or on every date of an inclusive window.
#pragma once

#include <optional>

#include "time/date.hpp"

namespace kestrix::instruments {

struct CallScheduleEntry {
  time::Date start_date;                 // the call date, or the first date of a window
  std::optional<time::Date> end_date;    // set for a window, never before the start
  double strike = 0.0;                   // a price per `units` of principal

  // A single call date: no end date, or an end equal to the start.
  [[nodiscard]] bool is_single_date() const noexcept { return !end_date || *end_date == start_date; }
  // The last date on which the issuer may call.
  [[nodiscard]] time::Date last_date() const noexcept { return end_date ? *end_date : start_date; }

  friend bool operator==(const CallScheduleEntry&, const CallScheduleEntry&) = default;
};

}  // namespace kestrix::instruments
