// Script front end: compiling a 40-event swap script, and parsing speed on a 1 MB script.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.hpp"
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
        "floating = notional * (RateIndex(\"EURIBOR3m\", \"{0}\", \"{1}\") + 0.0010) * cvg(\"{0}\", \"{1}\", \"actual360\");\n"
        "if floating > fixed {{ net = floating - fixed; }} else {{ net = 0 - (fixed - floating); }}\n"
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
        "if a{0} > 100 and b{0} <= 2 {{ total pays a{0} * 0.5 on \"2026-06-30\" in \"USD\"; }} else {{ c{0} += 1; }}\n"
        "pays (a{0} - 1) / 2;  # the balance\n",
        i % 97);
    ++i;
  }
  return text;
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
  return 0;
}
