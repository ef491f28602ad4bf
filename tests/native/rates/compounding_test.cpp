// Compounding names: the text parser and the exact record names.
#include "rates/compounding.hpp"

#include <gtest/gtest.h>

namespace kestrix::rates {
namespace {

TEST(Compounding, ParsesAnyAsciiCaseAndQuotesTheTextOnFailure) {
  EXPECT_EQ(compounding_try_from("CONTINUOUS"), Compounding::Continuous);
  EXPECT_EQ(compounding_try_from("continuous"), Compounding::Continuous);
  EXPECT_EQ(compounding_try_from("Continuous"), Compounding::Continuous);
  EXPECT_EQ(compounding_try_from("compoundedthensimple"), Compounding::CompoundedThenSimple);
  EXPECT_EQ(compounding_try_from("SimpleThenCompounded"), Compounding::SimpleThenCompounded);
  for (const char* text : {" Simple", "cont", "", "Simple\n"}) {
    auto parsed = compounding_try_from(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind().second, "InvalidValueErr");
    EXPECT_EQ(parsed.error().text(), fmt::format("Invalid compounding: {}", text));
  }
}

TEST(Compounding, RecordNamesAreExact) {
  for (std::size_t i = 0; i < kCompoundingCount; ++i) {
    const auto c = static_cast<Compounding>(i);
    EXPECT_EQ(compounding_from_name(compounding_name(c)), c);
  }
  EXPECT_EQ(compounding_name(Compounding::SimpleThenCompounded), "SimpleThenCompounded");
  EXPECT_EQ(compounding_from_name("continuous"), std::nullopt);
  EXPECT_EQ(fmt::format("{}", Compounding::Compounded), "Compounded");
}

}  // namespace
}  // namespace kestrix::rates
