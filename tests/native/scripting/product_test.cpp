// Scripted payments valued again and again on one thread: the same amounts whatever ran before,
// and no allocation once the thread's working storage has grown to the script.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "script_engine_util.hpp"
#include "scripting/product.hpp"
#include "support/allocations.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using test_support::t_allocations;

using testing_util::compile;
using time::Date;

// Every request of the engine answered by a discount factor between 0.74 and 0.97.
std::vector<Response> block_of(const ScriptEngine& engine) {
  std::vector<Response> block(engine.simulation_requests().size());
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i].discount = ad::Dual(std::exp(-0.03 * (1.0 + static_cast<double>(i % 10))));
  return block;
}

// Three yearly rights to receive the sum of three discount factors, used at most once; the
// first test lies close enough to its strike that its `if` blends both branches.
std::shared_ptr<const ScriptEngine> callable() {
  const char* strikes[] = {"2.8", "2.55", "2.35"};
  std::vector<CodedEvent> events;
  for (int i = 1; i <= 3; ++i) {
    events.push_back(
        {std::string(i == 1 ? "v = 0;\nused = 0;\n" : "") +
             "s = Df(\"2029-01-15\") + Df(\"2030-01-15\") + Df(\"2031-01-15\");\nif s > " +
             strikes[i - 1] + " and used < 0.5 { v pays s on \"202" + std::to_string(5 + i) +
             "-06-15\"; used = 1; }\n",
         Date::from_ymd(2025 + i, 1, 15)});
  }
  return std::make_shared<const ScriptEngine>(compile(events));
}

// No `if`: the exact evaluator, with a text among the variables.
std::shared_ptr<const ScriptEngine> plain() {
  return std::make_shared<const ScriptEngine>(
      compile({{"t = \"note\";\nq = 0;\nq pays 7 * Df(\"2027-01-15\") on \"2026-01-15\";",
                Date::from_ymd(2025, 6, 30)}}));
}

TEST(ScriptedPayoff, ValuesDoNotDependOnEarlierCalls) {
  const auto smoothed = callable();
  const auto exact = plain();
  ASSERT_NE(smoothed->max_if_depth(), 0u);
  ASSERT_EQ(exact->max_if_depth(), 0u);
  const std::vector<Response> smoothed_block = block_of(*smoothed);
  const std::vector<Response> exact_block = block_of(*exact);
  const std::vector<Date> dates{Date::from_ymd(2025, 3, 1), Date::from_ymd(2026, 9, 1),
                                Date::from_ymd(2028, 7, 1)};
  auto values = [&](const ScriptedPayoff& payoff, const std::vector<Response>& block) {
    std::vector<double> out;
    for (const Date& d : dates) out.push_back(payoff.evaluate(d, block)->value());
    return out;
  };
  const ScriptedPayoff rights{smoothed, 0};
  const ScriptedPayoff note{exact, 0};
  // Each payoff alone on a fresh thread is the reference.
  std::vector<double> rights_alone, note_alone;
  std::thread([&] { rights_alone = values(rights, smoothed_block); }).join();
  std::thread([&] { note_alone = values(note, exact_block); }).join();
  // The first right, blended at a degree near 0.96, pays part of its sum of about 2.826.
  EXPECT_GT(rights_alone[0], 2.6);
  EXPECT_LT(rights_alone[0], 2.8);
  EXPECT_EQ(rights_alone[2], 0.0);  // every right lies before the exposure date
  EXPECT_GT(note_alone[0], 0.0);

  // Interleaved on this thread, and after failures left the storage half used.
  const std::vector<Response> too_short(1);
  for (int round = 0; round < 3; ++round) {
    EXPECT_ERR(rights.evaluate(dates[0], too_short), Context,
               "evaluating scripted payment 0 on 2025-03-01");
    EXPECT_EQ(values(note, exact_block), note_alone);
    EXPECT_EQ(values(rights, smoothed_block), rights_alone);
    EXPECT_ERR(note.evaluate(dates[0], too_short), Context,
               "evaluating scripted payment 0 on 2025-03-01");
  }
}

TEST(ScriptedPayoff, RepeatedValuationAllocatesNothing) {
  for (const auto& engine : {callable(), plain()}) {
    const std::vector<Response> block = block_of(*engine);
    const ScriptedPayoff payoff{engine, 0};
    ASSERT_OK(payoff.evaluate(Date::from_ymd(2025, 3, 1), block));
    const std::size_t before = t_allocations;
    double total = 0.0;
    for (int d = 0; d < 50; ++d)
      total += payoff.evaluate(Date::from_ymd(2025, 3, 1).add_days(30 * d), block)->value();
    EXPECT_EQ(t_allocations, before) << engine->max_if_depth();
    EXPECT_GT(total, 0.0);
  }
}

}  // namespace
}  // namespace kestrix::scripting
