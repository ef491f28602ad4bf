// Script front end: compiling a 40-event swap script, and parsing speed on a 1 MB script.
// Script valuation on the LGM model: a quarterly swap, a callable swap and a weekly barrier,
// and the cost of the callable's sensitivities. One scripted payment valued on one exposure path,
// alone and from four threads sharing the payoff.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ad/scope.hpp"
#include "bench_util.hpp"
#include "models/lgm/lgmmarketmodel.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "scripting/product.hpp"
#include "scripting/runtime.hpp"
#include "scripting/visitors/ifconditiontransform.hpp"
#include "scripting/visitors/ifprocessor.hpp"
#include "scripting/visitors/varindexer.hpp"

using namespace kestrix;
using namespace kestrix::scripting;

namespace {

// A 10Y quarterly payer swap: one event per period, fixed against EURIBOR3m.
std::vector<CodedEvent> swap_events() {
  std::vector<CodedEvent> events;
  time::Date start = time::Date::from_ymd(2025, 3, 31);
  for (int i = 0; i < 40; ++i) {
    const time::Date end = start.advance(3, time::TimeUnit::Months).value();
    const std::string s = start.to_string();
    const std::string e = end.to_string();
    std::string code = fmt::format(
        "notional = 10000000;\n"
        "fixed = notional * 0.0325 * cvg(\"{0}\", \"{1}\", \"thirty360\");\n"
        "floating = notional * (RateIndex(\"EURIBOR3m\", \"{0}\", \"{1}\") + 0.0010) * "
        "cvg(\"{0}\", \"{1}\", \"actual360\");\n"
        "if floating > fixed {{ net = floating - fixed; }} else {{ net = 0 - (fixed - floating); "
        "}}\n"
        "swap pays net on \"{1}\" in \"EUR\";\n",
        s, e);
    events.push_back({std::move(code), end});
    start = end;
  }
  return events;
}

// Lexes, parses, indexes and transforms the events; the compiled trees are what an engine keeps.
std::optional<EventStream> compile(const std::vector<CodedEvent>& coded) {
  auto stream = EventStream::try_from(coded);
  if (!stream) return std::nullopt;
  VarIndexer indexer = VarIndexer().with_local_market_index(indices::MarketIndex::ESTR);
  indexer.local_currency = currencies::Currency::EUR;
  if (!indexer.visit_events(*stream)) return std::nullopt;
  for (auto& e : stream->events) IfConditionTransform().visit(e.node);
  IfProcessor processor;
  for (auto& e : stream->events) (void)processor.visit(e.node);
  if (processor.max_depth != 1) return std::nullopt;
  return std::move(*stream);
}

// Median wall time of `make`, in units of Period; the result is dropped after the clock stops,
// so that freeing what was built is not counted.
template <class Period, class F>
double median_build_time(int runs, F&& make) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = bench_util::Clock::now();
    auto built = make();
    const auto stop = bench_util::Clock::now();
    times.push_back(std::chrono::duration<double, Period>(stop - start).count());
  }
  return bench_util::median(std::move(times));
}

std::string megabyte_script() {
  std::string text;
  int i = 0;
  while (text.size() < 1000000) {
    text += fmt::format(
        "a{0} = b{0} * 1.25 + max(c{0}, 0.5) - Df(\"2030-01-01\");\n"
        "if a{0} > 100 and b{0} <= 2 {{ total pays a{0} * 0.5 on \"2026-06-30\" in \"USD\"; }} "
        "else {{ c{0} += 1; }}\n"
        "pays (a{0} - 1) / 2;  # the balance\n",
        i % 97);
    ++i;
  }
  return text;
}

// ---- Valuation on the LGM model: 20 pillars, lambda 3%, sigma 1%, 10,000 paths, seed 42.

const time::Date kRef = time::Date::from_ymd(2025, 1, 15);
constexpr std::size_t kPaths = 10000;

time::Date plus(time::Date d, int n, time::TimeUnit unit) {
  return d.add_period(time::Period(n, unit));
}

// Pillars 3M, 6M, 1Y to 12Y, 15Y, 20Y, 25Y, 30Y, 40Y and 50Y on a gently rising curve; the
// factors and the sigma are tape leaves when the tape records while the market is made.
struct LgmMarket {
  using Curve = rates::DiscountTermStructure<ad::Dual>;
  std::optional<Curve> curve;
  std::unique_ptr<models::LgmMarketModel> model;

  LgmMarket() {
    std::vector<time::Date> dates{kRef, plus(kRef, 3, time::TimeUnit::Months),
                                  plus(kRef, 6, time::TimeUnit::Months)};
    for (int y = 1; y <= 12; ++y) dates.push_back(plus(kRef, y, time::TimeUnit::Years));
    for (int y : {15, 20, 25, 30, 40, 50}) dates.push_back(plus(kRef, y, time::TimeUnit::Years));
    std::vector<ad::Dual> factors{ad::Dual(1.0)};
    const time::DayCounter dc(time::DayCounter::Actual365);
    for (std::size_t i = 1; i < dates.size(); ++i) {
      const double t = dc.year_fraction(kRef, dates[i]);
      factors.push_back(ad::Dual::new_leaf(std::exp(-(0.03 + 0.0004 * t) * t)));
    }
    curve.emplace(*Curve::make(dates, factors, time::DayCounter::Actual365,
                               math::Interpolator::LogLinear, true));
    model = std::make_unique<models::LgmMarketModel>(
        currencies::Currency::USD, indices::MarketIndex::SOFR, kRef, time::DayCounter::Actual365);
    model->add_curve_model(indices::MarketIndex::SOFR,
                           *models::LgmRateModel<ad::Dual>::new_piecewise(
                               ad::Dual(0.03), {{0.0, ad::Dual::new_leaf(0.01)}}, *curve));
    model->set_n_paths(kPaths);
    model->set_seed(42);
  }
};

ScriptEngine engine_of(std::vector<CodedEvent> coded) {
  auto stream = EventStream::try_from(coded);
  if (!stream) {
    std::fprintf(stderr, "%s\n", stream.error().to_string().c_str());
    std::exit(1);
  }
  auto engine = ScriptEngine::make(std::move(*stream), kRef, currencies::Currency::USD,
                                   indices::MarketIndex::SOFR);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*engine);
}

// A 10Y quarterly payer swap on SOFR: per period, fixed at its start, paid at its end.
std::vector<CodedEvent> lgm_swap_events() {
  std::vector<CodedEvent> events;
  for (int i = 0; i < 40; ++i) {
    const time::Date start = plus(kRef, 3 * i, time::TimeUnit::Months);
    const time::Date end = plus(kRef, 3 * (i + 1), time::TimeUnit::Months);
    std::string code = fmt::format(
        "{2}swap pays 10000000 * (RateIndex(\"SOFR\", \"{0}\", \"{1}\") - 0.031) * cvg(\"{0}\", "
        "\"{1}\", "
        "\"actual360\") on \"{1}\";\n",
        start.to_string(), end.to_string(), i == 0 ? "swap = 0;\n" : "");
    events.push_back({std::move(code), start});
  }
  return events;
}

// Ten annual rights, in years 1 to 10, to enter a receiver swap maturing in 11Y; the swap's
// value is built from discount factors, and a flag keeps the right from being used twice.
std::vector<CodedEvent> callable_events() {
  std::vector<CodedEvent> events;
  for (int i = 1; i <= 10; ++i) {
    std::string annuity;
    for (int k = i + 1; k <= 11; ++k) {
      annuity += fmt::format("{}Df(\"{}\")", k == i + 1 ? "" : " + ",
                             plus(kRef, k, time::TimeUnit::Years).to_string());
    }
    std::string code = fmt::format(
        "{0}swap = 10000000 * (0.031 * ({1}) - 1 + Df(\"{2}\"));\n"
        "if swap > 0 and exercised < 0.5 {{ value pays swap; exercised = 1; }}\n",
        i == 1 ? "value = 0;\nexercised = 0;\n" : "", annuity,
        plus(kRef, 11, time::TimeUnit::Years).to_string());
    events.push_back({std::move(code), plus(kRef, i, time::TimeUnit::Years)});
  }
  return events;
}

// A 2Y weekly knock-out: the note pays at the end unless a weekly 3M SOFR fixing rose above 4%.
std::vector<CodedEvent> barrier_events() {
  std::vector<CodedEvent> events;
  for (int w = 1; w <= 104; ++w) {
    const time::Date d = kRef.add_days(7 * w);
    std::string code =
        fmt::format("{0}if RateIndex(\"SOFR\", \"{1}\", \"{2}\") > 0.04 {{ alive = 0; }}\n{3}",
                    w == 1 ? "alive = 1;\nvalue = 0;\n" : "", d.to_string(),
                    plus(d, 3, time::TimeUnit::Months).to_string(),
                    w == 104 ? "value pays alive * 1000000;\n" : "");
    events.push_back({std::move(code), d});
  }
  return events;
}

// Paths per second of a full valuation (pilot paths included) with the tape off.
double paths_per_second(const ScriptEngine& engine, const std::string& result) {
  LgmMarket market;
  const double seconds = bench_util::median_seconds(3, [&] {
    auto means = engine.evaluate(*market.model, result);
    if (!means) {
      std::fprintf(stderr, "%s\n", means.error().to_string().c_str());
      std::exit(1);
    }
    bench_util::keep(means);
  });
  return static_cast<double>(kPaths) / seconds;
}

// Time of a valuation with sensitivities to every model input (curve pillars and sigma as
// leaves) over the same valuation with the tape off.
double risk_vs_value_ratio(const ScriptEngine& engine, const std::string& result) {
  const double value_paths_per_s = paths_per_second(engine, result);
  ad::RecordingScope recording;
  LgmMarket market;
  const double seconds = bench_util::median_seconds(3, [&] {
    auto means = engine.evaluate(*market.model, result);
    if (!means) {
      std::fprintf(stderr, "%s\n", means.error().to_string().c_str());
      std::exit(1);
    }
    bench_util::keep(means);
  });
  return seconds * value_paths_per_s / static_cast<double>(kPaths);
}

// A response block of the callable: every request answered by a discount factor between
// about 0.74 and 0.97, so that some exercise tests pass and others fail.
std::vector<Response> callable_block(const ScriptEngine& engine) {
  std::vector<Response> block(engine.simulation_requests().size());
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i].discount = ad::Dual(std::exp(-0.03 * (1.0 + static_cast<double>(i % 10))));
  return block;
}

constexpr int kPayoffCalls = 20000;

// kPayoffCalls valuations of the fifth exercise payment after exposure dates a week apart.
void value_payments(const ScriptedPayoff& payoff, const std::vector<Response>& block) {
  for (int i = 0; i < kPayoffCalls; ++i) {
    auto value = payoff.evaluate(kRef.add_days(7 * (i % 200)), block);
    if (!value) {
      std::fprintf(stderr, "%s\n", value.error().to_string().c_str());
      std::exit(1);
    }
    bench_util::keep(value);
  }
}

// Microseconds per payment valuation, and the throughput of four threads sharing one payoff over
// that of one thread doing the same work.
std::pair<double, double> payoff_figures(std::shared_ptr<const ScriptEngine> engine) {
  const ScriptedPayoff payoff{engine, 4};
  const std::vector<Response> block = callable_block(*engine);
  const double serial = bench_util::median_seconds(7, [&] { value_payments(payoff, block); });
  const double parallel = bench_util::median_seconds(7, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { value_payments(payoff, block); });
    for (auto& th : threads) th.join();
  });
  return {serial * 1e6 / kPayoffCalls, 4.0 * serial / parallel};
}

}  // namespace

int main() {
  const auto events = swap_events();
  if (!compile(events)) {
    std::fprintf(stderr, "swap script does not compile\n");
    return 1;
  }
  const double compile_us = median_build_time<std::micro>(31, [&] { return compile(events); });
  std::printf("script.compile_40_events_us: %.1f\n", compile_us);

  const std::string big = megabyte_script();
  if (!Node::try_from(big)) {
    std::fprintf(stderr, "1 MB script does not parse\n");
    return 1;
  }
  const double seconds = median_build_time<std::ratio<1>>(9, [&] { return Node::try_from(big); });
  std::printf("script.parse_mb_per_s: %.1f\n", static_cast<double>(big.size()) / 1e6 / seconds);

  const ScriptEngine swap = engine_of(lgm_swap_events());
  std::printf("script.swap_10y_quarterly_paths_per_s: %.0f\n", paths_per_second(swap, "swap"));
  const ScriptEngine callable = engine_of(callable_events());
  std::printf("script.callable_10y_paths_per_s: %.0f\n", paths_per_second(callable, "value"));
  const ScriptEngine barrier = engine_of(barrier_events());
  std::printf("script.barrier_2y_weekly_paths_per_s: %.0f\n", paths_per_second(barrier, "value"));
  std::printf("script.callable_10y_risk_vs_value_ratio: %.2f\n",
              risk_vs_value_ratio(callable, "value"));
  const auto [payoff_us, speedup] =
      payoff_figures(std::make_shared<const ScriptEngine>(engine_of(callable_events())));
  std::printf("script.payoff_evaluate_us: %.2f\n", payoff_us);
  std::printf("script.payoff_evaluate_4_threads_speedup: %.2f\n", speedup);
  return 0;
}
