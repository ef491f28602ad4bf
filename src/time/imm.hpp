// IMM dates (third Wednesdays) and their two-character codes: a month letter and the last digit
// of the year (H5 is March of a year ending in 5).
#pragma once

#include <string>
#include <string_view>

#include "time/date.hpp"

namespace kestrix::time {

// Plain functions; `code`, `date` and `next_date` need valid input (checked by their callers with
// is_imm_code, is_imm_date and a non-empty date) and stop with a fatal internal error otherwise.
class IMM {
 public:
  // Two ASCII characters: a month letter (with main_cycle only H, M, U, Z), any case, then a digit.
  [[nodiscard]] static bool is_imm_code(std::string_view code, bool main_cycle) noexcept;
  // A Wednesday from the 15th to the 21st of any month.
  [[nodiscard]] static bool is_imm_date(Date date) noexcept;
  // 2024-03-20 gives "H4".
  [[nodiscard]] static std::string code(Date imm_date);
  // The IMM date the code names as seen from the reference date: the third Wednesday of the code's
  // month in the reference decade's year with that last digit, or ten years later when that is
  // before the reference date.
  [[nodiscard]] static Date date(std::string_view code, Date reference);
  // The first IMM date strictly after the date, in March, June, September or December with
  // main_cycle.
  [[nodiscard]] static Date next_date(Date date, bool main_cycle);
  [[nodiscard]] static std::string next_code(Date date, bool main_cycle);
  [[nodiscard]] static Date next_date_with_code(std::string_view code, bool main_cycle,
                                                Date reference);
  // The month letter of months 1 to 12 (fatal "Invalid month number" otherwise).
  [[nodiscard]] static char month_letter(std::uint32_t month);
};

}  // namespace kestrix::time
