// Timings of the market-index parser, the rate-index conventions lookup and the compound factor.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "bench_util.hpp"
#include "indices/marketindex.hpp"
#include "indices/rateindex.hpp"
#include "rates/compounding.hpp"

namespace {

using kestrix::indices::MarketIndex;
using kestrix::rates::Compounding;

using kestrix::bench_util::keep;
using kestrix::bench_util::median_ns_per_call;

}  // namespace

int main() {
  constexpr int kRuns = 9;
  constexpr int kCalls = 200000;

  // A mix of rate-index names in several letter cases and texts that become `Other`.
  const std::array<std::string, 8> texts{
      "SOFR",           "euribor3m",           "TermSOFR12m", "sonia",
      "FxPair(EURUSD)", "Collateral(USD/EUR)", "my curve",    "ESTR"};
  std::printf("index.from_str_ns: %.1f\n", median_ns_per_call(kRuns, kCalls, [&](int i) {
                const MarketIndex index =
                    MarketIndex::from_str(texts[static_cast<std::size_t>(i) % texts.size()]);
                keep(index);
              }));

  // The lookup and the conventions a leg reads from it (not the calendar, which is a value of its
  // own).
  const std::array<MarketIndex, 4> indices{MarketIndex::SOFR, MarketIndex::EURIBOR3m,
                                           MarketIndex::BBSW3m, MarketIndex::TONAR};
  const kestrix::time::Period tenor{5, kestrix::time::TimeUnit::Years};
  std::printf("index.rate_index_details_ns: %.1f\n", median_ns_per_call(kRuns, kCalls, [&](int i) {
                const auto details = indices[static_cast<std::size_t>(i) & 3].rate_index_details();
                const auto swap = details->swap_conventions(tenor);
                keep(details->rate_definition());
                keep(swap);
              }));

  constexpr std::array<Compounding, 4> rules{Compounding::Simple, Compounding::Compounded,
                                             Compounding::Continuous,
                                             Compounding::SimpleThenCompounded};
  std::printf(
      "rates.compound_factor_ns.double: %.1f\n", median_ns_per_call(kRuns, kCalls, [&](int i) {
        const double factor =
            kestrix::rates::compound_factor_of(0.03 + 1e-9 * (i & 7), rules[i & 3], 4.0, 1.75);
        keep(factor);
      }));

  // The AD number while the tape records, rewound to its mark after each run so it stays small.
  const kestrix::ad::RecordingScope recording;
  const kestrix::ad::Dual rate = kestrix::ad::Dual::new_leaf(0.03);
  const kestrix::ad::MarkScope runs;
  std::printf("rates.compound_factor_ns.dual: %.1f\n",
              median_ns_per_call(kRuns, kCalls / 4, [&](int i) {
                const kestrix::ad::Dual factor =
                    kestrix::rates::compound_factor_of(rate, rules[i & 3], 4.0, 1.75);
                keep(factor);
                if ((i & 1023) == 1023) kestrix::ad::Tape::rewind_to_mark_fwd();
              }));
  return 0;
}
