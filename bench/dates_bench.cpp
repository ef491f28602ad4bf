// Per-operation cost of the date moves and text forms, median of several runs on fixed inputs.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "time/date.hpp"

namespace {

using kestrix::bench_util::median_ns_per_op;
using kestrix::time::Date;
using kestrix::time::TimeUnit;

}  // namespace

int main() {
  // The same count is the loop length in every timed lambda and the first argument of each median
  // call below.
  constexpr std::size_t kN = 200000;
  std::vector<Date> dates;
  std::vector<std::string> texts;
  dates.reserve(kN);
  texts.reserve(kN);
  for (std::size_t i = 0; i < kN; ++i) {
    // Offsets step by 7 days modulo 20000, so i = 3000 gives 21000 % 20000 = 1000 days after
    // 1990-01-01. Since 7 and 20000 share no factor, the first 20000 dates are all distinct, and
    // the sequence then repeats.
    dates.push_back(Date::from_ymd(1990, 1, 1) + static_cast<std::int64_t>(i * 7 % 20000));
    // The texts are the dates' own to_string forms, and the parse loop reads them with the
    // "%Y-%m-%d" pattern.
    texts.push_back(dates.back().to_string());
  }

  // Each loop folds its results into this volatile so the measured work has a visible use.
  volatile std::int64_t sink = 0;
  const double add_months = median_ns_per_op(kN, [&] {
    std::int64_t acc = 0;
    for (std::size_t i = 0; i < kN; ++i) {
      // Month counts cycle from 1 to 25 (i = 30 gives 6). A failed advance adds 0 instead of
      // stopping the loop.
      auto r = dates[i].advance(static_cast<std::int32_t>(i % 25) + 1, TimeUnit::Months);
      acc += r ? r->days_since_epoch() : 0;
    }
    sink = sink + acc;
  });
  const double parse = median_ns_per_op(kN, [&] {
    std::int64_t acc = 0;
    for (std::size_t i = 0; i < kN; ++i) {
      auto r = Date::from_str(texts[i], "%Y-%m-%d");
      acc += r ? r->days_since_epoch() : 0;
    }
    sink = sink + acc;
  });
  const double format = median_ns_per_op(kN, [&] {
    std::int64_t acc = 0;
    for (std::size_t i = 0; i < kN; ++i) {
      auto r = dates[i].to_str("%Y-%m-%d");
      acc += r ? static_cast<std::int64_t>(r->size()) : 0;
    }
    sink = sink + acc;
  });

  std::printf("dates.add_months_ns: %.1f\n", add_months);
  std::printf("dates.parse_ns: %.1f\n", parse);
  std::printf("dates.format_ns: %.1f\n", format);
  return 0;
}
