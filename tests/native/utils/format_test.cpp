/*
 * Checks the two text forms of a double and the builders for debug text. `display` writes a plain
 * decimal with no exponent. `debug` marks whole numbers with `.0` and switches to exponent form
 * outside the range the bound cases mark out. Both keep the sign of negative zero, and both give
 * the shortest digits that read back to the same value. The last test covers the struct, tuple,
 * option and quoted-string builders that compose debug text.
 */
#include "utils/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kestrix::utils {
namespace {

// A null `display` means the case checks only the debug form.
struct NumberCase {
  const char* name;
  double value;
  const char* display;
  const char* debug;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// The plain-debug range is pinned from both sides: 1e-4 stays plain while 1e-5 turns to `1e-5`,
// and 9999999999999998 stays plain while 1e16 turns to `1e16`.
const NumberCase kNumbers[] = {
    {"one", 1.0, "1", "1.0"},
    {"zero", 0.0, "0", "0.0"},
    {"negative_zero", -0.0, "-0", "-0.0"},
    {"rate", 0.05, "0.05", "0.05"},
    {"negative", -2.5, "-2.5", "-2.5"},
    {"lower_bound_of_plain_debug", 1e-4, "0.0001", "0.0001"},
    {"below_plain_debug", 1e-5, "0.00001", "1e-5"},
    {"small_with_digits", 1.5e-7, "0.00000015", "1.5e-7"},
    {"upper_bound_of_plain_debug", 1e16, "10000000000000000", "1e16"},
    {"just_below_upper_bound", 9999999999999998.0, "9999999999999998", "9999999999999998.0"},
    {"large_with_digits", -1.25e20, "-125000000000000000000", "-1.25e20"},
    {"shortest_round_trip", 0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    {"integer", 100.0, "100", "100.0"},
    {"nan", std::nan(""), "NaN", "NaN"},
    {"inf", kInf, "inf", "inf"},
    {"minus_inf", -kInf, "-inf", "-inf"},
    {"smallest_subnormal", 5e-324, nullptr, "5e-324"},
};

class NumberForms : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberForms, DisplayAndDebug) {
  const NumberCase& c = GetParam();
  // The smallest subnormal is skipped here because its plain text has hundreds of digits; the next
  // test checks it instead.
  if (c.display) {
    EXPECT_EQ(display(c.value), c.display);
  }
  EXPECT_EQ(debug(c.value), c.debug);
}

// The lambda turns each case's `name` into the test name, so the names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Format, NumberForms, testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Format, DisplayOfTinyValueHasNoExponentAndReadsBack) {
  std::string text = display(5e-324);
  EXPECT_EQ(text.find('e'), std::string::npos);
  // A plain text that `strtod` reads back to 5e-324 shows that `display` keeps enough digits, even
  // for a subnormal.
  EXPECT_EQ(std::strtod(text.c_str(), nullptr), 5e-324);
}

TEST(Format, RecordDebugTexts) {
  EXPECT_EQ(DebugStruct("Period").field("length", "3").field("units", "Months").finish(),
            "Period { length: 3, units: Months }");
  // A struct with no fields prints as its bare name, with no braces.
  EXPECT_EQ(DebugStruct("Empty").finish(), "Empty");
  EXPECT_EQ(debug_tuple("Max", {"Index", "Const(0.05)"}), "Max(Index, Const(0.05))");
  EXPECT_EQ(debug_option(std::optional<double>(3.0), [](double v) { return debug(v); }),
            "Some(3.0)");
  EXPECT_EQ(debug_option(std::optional<double>(), [](double v) { return debug(v); }), "None");
  // The quote, the backslash and the newline each come out as a backslash escape inside added
  // double quotes.
  EXPECT_EQ(debug_str("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

}  // namespace
}  // namespace kestrix::utils
