// IMM date tests, codes and the search for the next IMM date.
#include "time/imm.hpp"

#include "utils/ascii.hpp"

namespace kestrix::time {

namespace {

// The letter at position i is the code of month i + 1, used both for writing codes and for reading
// them back.
constexpr std::string_view kLetters = "FGHJKMNQUVXZ";

}  // namespace

bool IMM::is_imm_code(std::string_view code, bool main_cycle) noexcept {
  if (code.size() != 2) return false;
  // Both letter cases are listed, so the test needs no case folding.
  const std::string_view letters = main_cycle ? "hmzuHMZU" : "fghjkmnquvxzFGHJKMNQUVXZ";
  return letters.find(code[0]) != std::string_view::npos && code[1] >= '0' && code[1] <= '9';
}

bool IMM::is_imm_date(Date date) noexcept {
  const std::uint32_t day = date.day();
  // The third Wednesday of any month always falls on the 15th to the 21st, so this window
  // identifies it without computing it.
  return date.weekday() == Weekday::Wednesday && day >= 15 && day <= 21;
}

char IMM::month_letter(std::uint32_t month) {
  if (month < 1 || month > 12) utils::fatal("Invalid month number");
  return kLetters[month - 1];
}

std::string IMM::code(Date imm_date) {
  if (!is_imm_date(imm_date)) utils::fatal(imm_date.to_string() + " is not an IMM date");
  std::string out(1, month_letter(imm_date.month()));
  // The last digit of the year, also for years before 1 (-5 gives 5).
  const std::int32_t year = imm_date.year();
  // C++ remainder keeps the sign of the dividend, so a negative year yields a negative digit that
  // has to be negated.
  out += static_cast<char>('0' + (year < 0 ? -(year % 10) : year % 10));
  return out;
}

Date IMM::date(std::string_view code, Date reference) {
  if (reference.is_empty()) utils::fatal("No reference date provided");
  if (code.empty()) utils::fatal("Invalid IMM month letter");
  // Only the first two characters are read; the letter is upper-cased before the lookup, so "h4"
  // and "H4" name the same date.
  const char letter = utils::ascii_upper(code[0]);
  const auto at = kLetters.find(letter);
  if (at == std::string_view::npos) utils::fatal("Invalid IMM month letter");
  const auto month = static_cast<std::uint32_t>(at + 1);
  if (code.size() < 2)
    utils::fatal("Invalid IMM year number: cannot parse integer from empty string");
  if (code[1] < '0' || code[1] > '9')
    utils::fatal("Invalid IMM year number: invalid digit found in string");
  const std::int32_t digit = code[1] - '0';
  // The digit names the year within the reference decade; a year already past moves on ten years.
  const std::int32_t year = reference.year() / 10 * 10 + digit;
  // From the 1st of the month the search always returns that month's own third Wednesday. With
  // reference 2024-05-10, "Z4" gives 2024-12-18, while "H4" gives 2024-03-20, which is before the
  // reference, so March 2034's third Wednesday is taken.
  const Date candidate = next_date(Date::from_ymd(year, month, 1), false);
  if (candidate < reference) return next_date(Date::from_ymd(year + 10, month, 1), false);
  return candidate;
}

// The search starts from the given month and day and moves month by month, or by quarter with
// main_cycle, until a third Wednesday lies strictly after the date. From 2024-03-20 with
// main_cycle, March's candidate equals the date, so June is tried next and 2024-06-19 is returned.
Date IMM::next_date(Date date, bool main_cycle) {
  if (date.is_empty()) utils::fatal("No reference date provided");
  const std::uint32_t step = main_cycle ? 3 : 1;
  YearMonthDay c = date.ymd();
  std::int32_t year = c.year;
  std::uint32_t month = c.month;
  std::uint32_t day = c.day;
  for (;;) {
    // This rounds the month up to the next multiple of the step, so April becomes June with
    // main_cycle. When the month is already a multiple but the day is the 22nd or later, that
    // month's third Wednesday has passed, so a whole step is added.
    if (month % step != 0 || day >= 22) month += step - month % step;
    // The month can reach at most 15, so a single wrap into the next year is enough.
    if (month > 12) {
      month -= 12;
      ++year;
    }
    const Date candidate = Date::nth_weekday(3, Weekday::Wednesday, month, year);
    if (date < candidate) return candidate;
    // After a candidate that is not late enough, the day is forced to 22, so the next pass
    // advances to the following month or cycle month.
    day = 22;
  }
}

std::string IMM::next_code(Date date, bool main_cycle) { return code(next_date(date, main_cycle)); }

Date IMM::next_date_with_code(std::string_view code, bool main_cycle, Date reference) {
  // The search starts from the day after the date the code names, so it returns the IMM date that
  // follows it in the chosen cycle: "H4" with reference 2024-01-01 and main_cycle gives
  // 2024-06-19.
  return next_date(IMM::date(code, reference) + std::int64_t{1}, main_cycle);
}

}  // namespace kestrix::time
