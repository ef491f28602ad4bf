/*
 * Checks the IMM helper: which codes it accepts in main-cycle mode and in the mode that takes
 * every month, which dates are IMM dates and what code each carries, stepping to the next date,
 * and turning a code back into a date from a reference date. Each bad input is expected to throw
 * utils::InternalError rather than return an error value.
 */
#include "time/imm.hpp"

#include <gtest/gtest.h>

#include "calendar_test_util.hpp"

namespace kestrix::time {
namespace {

using testing::ymd;

TEST(IMM, CodeTest) {
  for (const char* code : {"H5", "h5", "M0", "z9", "U1"}) {
    EXPECT_TRUE(IMM::is_imm_code(code, true)) << code;
    EXPECT_TRUE(IMM::is_imm_code(code, false)) << code;
  }
  // F5 passes only when the second argument is false, so that flag narrows which month letters
  // count.
  EXPECT_FALSE(IMM::is_imm_code("F5", true));
  EXPECT_TRUE(IMM::is_imm_code("F5", false));
  // Wrong length, digit first, a letter outside the month codes, empty text and bytes above 0x7F
  // are refused even in the laxer mode.
  for (const char* bad : {"H", "H55", "I5", "5H", "", "\xC3\xA9", "H\xC3"}) {
    EXPECT_FALSE(IMM::is_imm_code(bad, false)) << bad;
  }
}

TEST(IMM, DateTestAndCodes) {
  EXPECT_TRUE(IMM::is_imm_date(ymd(2024, 3, 20)));
  // The third Wednesday of January counts as well, so the one-argument form does not require a
  // quarterly month; 13 March is the second Wednesday and 21 March a Thursday.
  EXPECT_TRUE(IMM::is_imm_date(ymd(2024, 1, 17)));
  EXPECT_FALSE(IMM::is_imm_date(ymd(2024, 3, 13)));
  EXPECT_FALSE(IMM::is_imm_date(ymd(2024, 3, 21)));
  // A code is the month letter plus the last digit of the year: March 2024 gives H4, December 2025
  // gives Z5.
  EXPECT_EQ(IMM::code(ymd(2024, 3, 20)), "H4");
  EXPECT_EQ(IMM::code(ymd(2025, 12, 17)), "Z5");
  EXPECT_THROW((void)IMM::code(ymd(2024, 3, 13)), utils::InternalError);
}

struct NextCase {
  Date from;
  bool main_cycle;
  Date expected;
};

// The result is strictly after `from`: an IMM date steps a full cycle on (20 March to 19 June),
// and with main_cycle false the step is monthly (20 March to 17 April).
TEST(IMM, NextDate) {
  const NextCase cases[] = {
      {ymd(2024, 3, 20), true, ymd(2024, 6, 19)},  {ymd(2024, 3, 19), true, ymd(2024, 3, 20)},
      {ymd(2024, 12, 20), true, ymd(2025, 3, 19)}, {ymd(2024, 2, 10), true, ymd(2024, 3, 20)},
      {ymd(2024, 3, 20), false, ymd(2024, 4, 17)}, {ymd(2024, 12, 18), false, ymd(2025, 1, 15)},
      {ymd(2024, 3, 22), true, ymd(2024, 6, 19)},  {ymd(2024, 11, 30), true, ymd(2024, 12, 18)},
  };
  for (const NextCase& c : cases) {
    EXPECT_EQ(IMM::next_date(c.from, c.main_cycle), c.expected) << c.from.to_string();
  }
  EXPECT_EQ(IMM::next_code(ymd(2024, 3, 20), true), "M4");
  EXPECT_THROW((void)IMM::next_date(Date(), true), utils::InternalError);
}

TEST(IMM, DateOfCode) {
  EXPECT_EQ(IMM::date("H5", ymd(2024, 3, 21)), ymd(2025, 3, 19));
  EXPECT_EQ(IMM::date("H4", ymd(2024, 3, 20)), ymd(2024, 3, 20));
  // The reference 21 March 2024 is past March 2024's date, so h4 resolves to the next year ending
  // in 4, which is 2034.
  EXPECT_EQ(IMM::date("h4", ymd(2024, 3, 21)), ymd(2034, 3, 15));
  EXPECT_EQ(IMM::date("Z0", ymd(1905, 6, 1)), ymd(1910, 12, 21));
  // The digit 0 early in a decade names that decade's year, not one ten years on.
  EXPECT_EQ(IMM::date("Z0", ymd(1900, 6, 1)), ymd(1900, 12, 19));
  EXPECT_EQ(IMM::date("Z0", ymd(2000, 6, 1)), ymd(2000, 12, 20));
  // Characters after the letter and digit are ignored.
  EXPECT_EQ(IMM::date("H9xyz", ymd(2024, 1, 1)), ymd(2029, 3, 21));
  EXPECT_EQ(IMM::next_date_with_code("H4", true, ymd(2024, 3, 1)), ymd(2024, 6, 19));
  EXPECT_THROW((void)IMM::date("I4", ymd(2024, 1, 1)), utils::InternalError);
  EXPECT_THROW((void)IMM::date("Hx", ymd(2024, 1, 1)), utils::InternalError);
  EXPECT_THROW((void)IMM::date("H4", Date()), utils::InternalError);
}

}  // namespace
}  // namespace kestrix::time
