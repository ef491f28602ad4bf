// Nesting limits: every kind of nested construct is accepted to 1000 levels and refused beyond,
// and trees at the limit survive every stage on a thread with a small stack.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "script_engine_util.hpp"
#include "support/result.hpp"
#include "support/smallstack.hpp"

namespace kestrix::scripting {
namespace {

// Reserving the final size first lets the loop append without reallocating. When n is 0 the result
// is an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Nesting {
  const char* name;
  // A larger n must add one more level of the construct, so the limit is crossed at exactly n =
  // 1001.
  std::function<std::string(std::size_t)> text;  // a script with n levels of the construct
};

// Binary, method and index chains are included, which shows that each operator in a flat chain
// counts as one level toward the limit, just like brackets or blocks do.
const Nesting kNestings[] = {
    {"Parentheses",
     [](std::size_t n) { return "x = " + repeat("(", n) + "1" + repeat(")", n) + ";"; }},
    {"UnaryMinus", [](std::size_t n) { return "x = " + repeat("-", n) + "y;"; }},
    {"UnaryPlus", [](std::size_t n) { return "x = " + repeat("+", n) + "y;"; }},
    {"Brackets", [](std::size_t n) { return "x = " + repeat("[", n) + repeat("]", n) + ";"; }},
    {"Calls",
     [](std::size_t n) { return "x = " + repeat("exp(", n) + "1" + repeat(")", n) + ";"; }},
    {"IfBlocks", [](std::size_t n) { return repeat("if true { x = 1; ", n) + repeat("}", n); }},
    {"ForBlocks", [](std::size_t n) { return repeat("for i in y { x = i; ", n) + repeat("}", n); }},
    {"SumChain", [](std::size_t n) { return "x = 1" + repeat(" + 1", n) + ";"; }},
    {"ProductChain", [](std::size_t n) { return "x = 2" + repeat(" * 2", n) + ";"; }},
    {"PowerChain", [](std::size_t n) { return "x = 2" + repeat(" ** 1", n) + ";"; }},
    {"LogicalChain", [](std::size_t n) { return "x = a" + repeat(" or b", n) + ";"; }},
    {"MethodChain", [](std::size_t n) { return "x = y" + repeat(".append(1)", n) + ";"; }},
    {"IndexChain", [](std::size_t n) { return "x = y" + repeat("[0]", n) + ";"; }},
    {"NestedPayments", [](std::size_t n) { return "x = " + repeat("pays ", n) + "1;"; }},
};

class NestingLimit : public testing::TestWithParam<Nesting> {};

TEST_P(NestingLimit, AcceptsTheLimitAndRefusesOneMore) {
  auto at_limit = Node::try_from(GetParam().text(1000));
  EXPECT_OK(at_limit);
  // 100000 checks that input far past the limit is refused with the same parsing error and the
  // same message suffix as the first level beyond it.
  for (std::size_t n : {std::size_t{1001}, std::size_t{100000}}) {
    auto beyond = Node::try_from(GetParam().text(n));
    ASSERT_FALSE(beyond.has_value()) << n;
    EXPECT_EQ(beyond.error().variant(), utils::ErrorKind::ParsingErr);
    EXPECT_TRUE(beyond.error().text().ends_with(": Nesting deeper than 1000 levels"))
        << beyond.error().text();
  }
}

INSTANTIATE_TEST_SUITE_P(Constructs, NestingLimit, testing::ValuesIn(kNestings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NestingLimit, ErrorPointsWhereTheLimitIsPassed) {
  auto beyond = Node::try_from("x = " + repeat("(", 1001) + "1" + repeat(")", 1001) + ";");
  // The error text has the "Error at line L, column C" form followed by the same suffix. The
  // expected column is built from the pieces of the script's layout.
  EXPECT_ERR(beyond, ParsingErr,
             "Error at line 1, column " + std::to_string(1 + 6 + 9 * 1001) +
                 ": Nesting deeper than 1000 levels");
}

TEST(NestingLimit, TreesAtTheLimitSurviveEveryStageOnASmallStack) {
  // Values for the names the constructs use, so that evaluation goes all the way down.
  const std::string kValues = "y = [1];\nz = 1;\n";
  // Problems are gathered as text inside the worker and reported in a single expectation once it
  // returns.
  std::vector<std::string> failures;
  test_support::on_thread_with_stack(test_support::kSmallStack, [&] {
    for (const auto& nesting : kNestings) {
      auto stream = EventStream::try_from(
          {{kValues + nesting.text(1000), time::Date::from_ymd(2025, 6, 30)}});
      if (!stream) {
        failures.push_back(std::string(nesting.name) + ": " + stream.error().to_string());
        continue;
      }
      // Copying and comparing a 1000-level tree must also complete on the small stack.
      EventStream copy = *stream;
      if (!(copy.events[0].node == stream->events[0].node))
        failures.push_back(std::string(nesting.name) + ": copy differs");
      // The engine's reference date is before the event's date.
      auto engine = ScriptEngine::make(std::move(copy), time::Date::from_ymd(2025, 1, 15),
                                       currencies::Currency::USD, indices::MarketIndex::SOFR);
      if (!engine) {
        failures.push_back(std::string(nesting.name) + ": " + engine.error().to_string());
        continue;
      }
      // 1000 nested `if true` blocks must report an `if` depth of exactly 1000.
      if (std::string(nesting.name) == "IfBlocks" && engine->max_if_depth() != 1000)
        failures.push_back("IfBlocks depth");
      // The value or an evaluation error: either way the walk came back.
      (void)engine->evaluate_scenario(testing_util::flat_scenario(*engine));
      testing_util::FakeModel model;
      // Two paths run the model evaluation over more than one path.
      model.paths = 2;
      (void)engine->evaluate(model, std::nullopt);
      (void)engine->evaluate_payment(0, time::Date::from_ymd(2025, 1, 15), {});
    }
  });
  // gtest evaluates the streamed message only on failure, so `front()` is never called on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace kestrix::scripting
