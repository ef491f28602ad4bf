#include "utils/errors.hpp"

#include <gtest/gtest.h>

namespace kestrix::utils {
namespace {

TEST(KXError, ContextChainReadsOutsideIn) {
  KXError e = KXError::invalid_value("x").context("inner").context("outer");
  EXPECT_EQ(e.to_string(), "outer: inner: Invalid value error: x");
  EXPECT_EQ(e.kind(), std::make_pair(std::string_view("invalid_value"), std::string_view("InvalidValueErr")));
  ASSERT_EQ(e.contexts().size(), 2u);
  EXPECT_EQ(e.contexts()[0], "outer");
  EXPECT_EQ(e.contexts()[1], "inner");
}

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

const TextCase kTexts[] = {
    {"node_not_indexed", [] { return KXError::node_not_indexed(); }, "Node not indexed in tape", "node_not_indexed"},
    {"node_not_indexed_in_context", [] { return KXError::node_not_indexed().context("m"); },
     "m: Node not indexed in tape", "node_not_indexed"},
    {"empty_context", [] { return KXError::solver("s").context(""); }, ": Solver error: s", "solver"},
    {"invalid_type", [] { return KXError::invalid_type("float", "str"); },
     "Invalid type error: expected float, got str", "invalid_type"},
    {"dual_fwd", [] { return KXError::dual_fwd("d"); }, "AD Real error: d", "dual_forward"},
    {"date_parsing", [] { return KXError::date_parsing(DateParseFailure::TooLong); },
     "Date parsing error: trailing input", "date_parsing"},
    {"make_schedule", [] { return KXError::make_schedule("m"); }, "MakeSchedule error: m", "schedule"},
    {"not_implemented", [] { return KXError::not_implemented("n"); }, "Not implemented: n", "not_implemented"},
};

class KXErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KXErrorText, TextAndCode) {
  KXError e = GetParam().make();
  EXPECT_EQ(e.to_string(), GetParam().text);
  EXPECT_EQ(e.kind().first, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Variants, KXErrorText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXError, CloneIsDeep) {
  KXError e = KXError::parsing("p").context("c");
  KXError c = e.clone();
  EXPECT_EQ(c.to_string(), e.to_string());
  EXPECT_NE(c.source(), e.source());
}

TEST(KXError, FatalThrowsInternalError) { EXPECT_THROW(fatal("mark 3 exceeds len 2"), InternalError); }

}  // namespace
}  // namespace kestrix::utils
