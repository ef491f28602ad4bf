// One issuer call of a callable bond: a call price on a single date or over an inclusive window.
//
// Record form: {"start_date": date (also read as "date"), "end_date": date or null, "strike": x};
// every other key is refused.
#pragma once

#include <optional>

#include "time/date.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::instruments {

struct CallScheduleEntry {
  time::Date start_date;
  std::optional<time::Date> end_date;  // absent: a call on start_date alone
  double strike = 0.0;                 // the call price

  // The sort key of a call schedule.
  [[nodiscard]] time::Date date() const noexcept { return start_date; }
  // The last callable date: the end date, or the start date of a single-date call.
  [[nodiscard]] time::Date window_end() const noexcept { return end_date.value_or(start_date); }
  // A single call date: no end date, or an end equal to the start.
  [[nodiscard]] bool is_single_date() const noexcept {
    return !end_date || *end_date == start_date;
  }

  // An end not before the start ("Bond call window end date must not precede its start date"),
  // then a finite positive strike ("Bond call strike must be finite and positive, got {}").
  [[nodiscard]] utils::Result<void> validate() const;

  friend bool operator==(const CallScheduleEntry&, const CallScheduleEntry&) = default;
};

}  // namespace kestrix::instruments

template <>
struct kestrix::utils::record::Codec<kestrix::instruments::CallScheduleEntry> {
  static bool read(Reader& r, const Value& v, kestrix::instruments::CallScheduleEntry& out);
  static Value write(const kestrix::instruments::CallScheduleEntry& entry);
};
