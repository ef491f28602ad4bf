/*
 * Checks how Interpolator and ExtrapolationPolicy are read from JSON text and from record::Value
 * trees tagged with an origin, comparing exact error texts. A name is accepted as a bare string or
 * as a map with a single key, and names are case-sensitive. A map's value must be null from JSON
 * but may be anything from Python. Writing gives the quoted name, and reading it back returns the
 * same variant.
 */
#include <gtest/gtest.h>

#include <string>

#include "math/interpolation/extrapolation.hpp"
#include "math/interpolation/interpolator.hpp"
#include "utils/record.hpp"

namespace kestrix::math {
namespace {

namespace record = utils::record;

// A null error means the text must read as LogLinear.
struct JsonCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads as LogLinear
};

std::ostream& operator<<(std::ostream& os, const JsonCase& c) { return os << c.name; }

class InterpolatorJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(InterpolatorJson, Reads) {
  const auto got = record::read_json_text<Interpolator>(GetParam().json);
  if (GetParam().error == nullptr) {
    // On failure, the error's display text is printed with the assertion.
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, Interpolator::LogLinear);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, GetParam().error);
  }
}

// Each error text lists the accepted variants, or names the type actually found, exactly as the
// reader reports it.
const JsonCase kJson[] = {
    {"name", R"("LogLinear")", nullptr},
    {"map_with_null", R"({"LogLinear": null})", nullptr},
    {"lower_case", R"("loglinear")",
     "unknown variant `loglinear`, expected one of `Linear`, `LogLinear`, `CubicSpline`"},
    {"blank_between_words", R"("Log Linear")",
     "unknown variant `Log Linear`, expected one of `Linear`, `LogLinear`, `CubicSpline`"},
    {"two_keys", R"({"Linear": null, "Flat": null})",
     "invalid value: map, expected map with a single key"},
    {"empty_map", R"({})", "invalid value: map, expected map with a single key"},
    {"number", R"(5)", "invalid type: integer `5`, expected string or map"},
};

INSTANTIATE_TEST_SUITE_P(Records, InterpolatorJson, ::testing::ValuesIn(kJson),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterpolationRecords, MapValueMustBeNullFromJsonOnly) {
  // JSON refuses a non-null value under the key, yet the same map built with Origin::Python is
  // accepted.
  EXPECT_FALSE(record::read_json_text<Interpolator>(R"({"LogLinear": 1})").has_value());
  record::Value map = record::Value::object();
  map.add("LogLinear", record::Value::of(1.5));
  const auto from_python = record::read<Interpolator>(map, record::Origin::Python);
  ASSERT_TRUE(from_python.has_value());
  EXPECT_EQ(*from_python, Interpolator::LogLinear);
}

// Input from Python is still case-sensitive and still refuses maps with two keys and plain
// numbers.
TEST(InterpolationRecords, PythonShapesAndNames) {
  EXPECT_EQ(*record::read<ExtrapolationPolicy>(record::Value::of(std::string("Flat")),
                                               record::Origin::Python),
            ExtrapolationPolicy::Flat);
  const auto lower = record::read<ExtrapolationPolicy>(record::Value::of(std::string("flat")),
                                                       record::Origin::Python);
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error().text, "unknown variant `flat`, expected `Reject` or `Flat`");
  record::Value two = record::Value::object();
  two.add("Linear", record::Value::null());
  two.add("Flat", record::Value::null());
  EXPECT_FALSE(record::read<Interpolator>(two, record::Origin::Python).has_value());
  EXPECT_FALSE(
      record::read<Interpolator>(record::Value::of(2.0), record::Origin::Python).has_value());
}

TEST(InterpolationRecords, WritesVariantNames) {
  EXPECT_EQ(record::write_json_text(Interpolator::CubicSpline), "\"CubicSpline\"");
  EXPECT_EQ(record::write_json_text(ExtrapolationPolicy::Reject), "\"Reject\"");
  for (Interpolator m :
       {Interpolator::Linear, Interpolator::LogLinear, Interpolator::CubicSpline}) {
    // Each variant survives being written and then read back with Origin::Json.
    EXPECT_EQ(*record::read<Interpolator>(record::write(m), record::Origin::Json), m);
  }
}

}  // namespace
}  // namespace kestrix::math
