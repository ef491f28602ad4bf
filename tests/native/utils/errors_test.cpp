/*
 * Checks KXError and the result helpers around it: how contexts stack and print, the text and
 * short code each error kind gives, deep cloning, and that fatal throws. The second half builds
 * small functions on parse_digit to run each propagation macro on a success and a failure, then
 * checks the failure messages EXPECT_OK and EXPECT_ERR print.
 */
#include "utils/errors.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/result.hpp"

namespace kestrix::utils {
namespace {

// Each context is put in front, so the last one added prints first and contexts() lists it at
// index 0.
TEST(KXError, ContextChainReadsOutsideIn) {
  KXError e = KXError::invalid_value("x").context("inner").context("outer");
  EXPECT_EQ(e.to_string(), "outer: inner: Invalid value error: x");
  // kind() pairs the short code with the ErrorKind name.
  EXPECT_EQ(e.kind(),
            std::make_pair(std::string_view("invalid_value"), std::string_view("InvalidValueErr")));
  ASSERT_EQ(e.contexts().size(), 2u);
  EXPECT_EQ(e.contexts()[0], "outer");
  EXPECT_EQ(e.contexts()[1], "inner");
}

// An empty message still prints the kind's prefix.
TEST(KXError, PlainErrorHasNoContexts) {
  KXError e = KXError::solver("");
  EXPECT_TRUE(e.contexts().empty());
  EXPECT_EQ(e.kind().first, "solver");
  EXPECT_EQ(e.kind().second, "SolverErr");
  EXPECT_EQ(e.to_string(), "Solver error: ");
}

struct TextCase {
  const char* name;
  KXError (*make)();
  const char* text;
  const char* code;
};

// Codes do not always follow the factory's name: dual_fwd gives dual_forward and make_schedule
// gives schedule; an empty context still adds its colon and space.
const TextCase kTexts[] = {
    {"node_not_indexed", [] { return KXError::node_not_indexed(); }, "Node not indexed in tape",
     "node_not_indexed"},
    {"node_not_indexed_in_context", [] { return KXError::node_not_indexed().context("m"); },
     "m: Node not indexed in tape", "node_not_indexed"},
    {"empty_context", [] { return KXError::solver("s").context(""); }, ": Solver error: s",
     "solver"},
    {"invalid_type", [] { return KXError::invalid_type("float", "str"); },
     "Invalid type error: expected float, got str", "invalid_type"},
    {"dual_fwd", [] { return KXError::dual_fwd("d"); }, "AD Real error: d", "dual_forward"},
    {"date_parsing", [] { return KXError::date_parsing(DateParseFailure::TooLong); },
     "Date parsing error: trailing input", "date_parsing"},
    {"make_schedule", [] { return KXError::make_schedule("m"); }, "MakeSchedule error: m",
     "schedule"},
    {"not_implemented", [] { return KXError::not_implemented("n"); }, "Not implemented: n",
     "not_implemented"},
};

class KXErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KXErrorText, TextAndCode) {
  KXError e = GetParam().make();
  EXPECT_EQ(e.to_string(), GetParam().text);
  EXPECT_EQ(e.kind().first, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Variants, KXErrorText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Same text, but source() compares unequal, so the clone does not share the original's source.
TEST(KXError, CloneIsDeep) {
  KXError e = KXError::parsing("p").context("c");
  KXError c = e.clone();
  EXPECT_EQ(c.to_string(), e.to_string());
  EXPECT_NE(c.source(), e.source());
}

TEST(KXError, FatalThrowsInternalError) {
  EXPECT_THROW(fatal("mark 3 exceeds len 2"), InternalError);
}

}  // namespace
}  // namespace kestrix::utils

namespace kestrix::utils {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(KXError::parsing(std::string(1, c)));
  return c - '0';
}

// Fills the slot chosen by `first`, the way readers fill one of several fields.
Result<std::pair<int, int>> fill(char c, bool first) {
  // -1 marks the slot the macro did not fill.
  std::pair<int, int> slots{-1, -1};
  KX_ASSIGN(first ? slots.first : slots.second,
            parse_digit(c));  // the whole conditional is the target
  return slots;
}

Result<int> two_digits(char a, char b) {
  KX_TRY(tens, parse_digit(a));
  // KX_CHECK only propagates the error and binds nothing, so the digit is parsed again below.
  KX_CHECK(parse_digit(b));
  return tens * 10 + *parse_digit(b);
}

// The address KX_TRY_REF binds: the value inside `held`, not a copy of it.
Result<int*> bound(Result<int>& held) {
  // On failure the function returns held's error instead.
  KX_TRY_REF(digit, held);
  return &digit;
}

Result<int> with_context(char a, int* built) {
  // The context expression runs only on failure; the comma expression counts those runs in *built
  // and yields the text.
  KX_TRY_CONTEXT(d, parse_digit(a), (++*built, "reading a"));
  // Reached only after the same parse succeeded above, so in this test it never adds its context.
  KX_CHECK_CONTEXT(parse_digit(a), "checking a");
  return d;
}

TEST(Propagation, MacrosPassValuesAndErrorsThrough) {
  EXPECT_EQ(fill('4', true), std::pair(4, -1));
  EXPECT_EQ(fill('4', false), std::pair(-1, 4));
  EXPECT_ERR(fill('x', true), ParsingErr, "x");
  EXPECT_EQ(two_digits('4', '2'), 42);
  EXPECT_ERR(two_digits('x', '2'), ParsingErr, "x");
  EXPECT_ERR(two_digits('4', 'y'), ParsingErr, "y");
  Result<int> held = parse_digit('5');
  // Equal addresses show the macro bound the value in place.
  EXPECT_EQ(bound(held), &*held);
  Result<int> failed = parse_digit('q');
  EXPECT_ERR(bound(failed), ParsingErr, "q");

  int built = 0;
  EXPECT_EQ(with_context('7', &built), 7);
  EXPECT_EQ(built, 0);  // the message is made only on failure
  auto wrapped = with_context('z', &built);
  EXPECT_EQ(built, 1);
  // The wrapping error's kind is Context and its message is the context text.
  EXPECT_ERR(wrapped, Context, "reading a");
}

// A failed check says what was there instead: the error's kind and text, or the value.
TEST(ResultChecks, FailuresNameWhatWasThere) {
  // EXPECT_NONFATAL_FAILURE from gtest-spi passes when the inner check fails with a message
  // containing this text.
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(parse_digit('x')),
                          "failed with ParsingErr \"Parsing error: x\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERR(parse_digit('4'), ParsingErr, "4"), "succeeded with 4");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERR(parse_digit('x'), SolverErr, "x"),
                          "expected to fail with SolverErr \"x\"; it failed with ParsingErr");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERR(parse_digit('x'), ParsingErr, "y"), "(text \"x\")");
  // EXPECT_ERR also takes a kind held in a variable, not only a bare kind name.
  const ErrorKind kind = ErrorKind::ParsingErr;
  EXPECT_ERR(parse_digit('x'), kind, "x");
}

}  // namespace
}  // namespace kestrix::utils
