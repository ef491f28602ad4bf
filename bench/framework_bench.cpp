// The pricing framework on an OIS curve and four forward curves on it, thirty pillars each: eager
// initialisation, the first request of every curve through a base view, a scenario with one
// forward-curve quote shocked, and a warm request of two cached curves.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"

namespace {

using namespace kestrix;
using indices::MarketIndex;
using R = core::ConstructedElementRequest;

const time::Date kReference = time::Date::from_ymd(2025, 1, 15);
constexpr int kRuns = 9;

// This is the quote shape over maturity t: base plus a hump that fades with scale 3, and a drift
// down towards base - 0.002 with scale 10. At t = 1 and base 0.039 it gives 0.039 + 0.002866 -
// 0.000190 = 0.041676.
double level(double t, double base) {
  return base + 0.004 * std::exp(-t / 3.0) - 0.002 * (1.0 - std::exp(-t / 10.0));
}

core::PricingContext market() {
  std::map<std::string, double> quotes;
  std::vector<rates::CurveConfiguration> curves;
  // Adds one configuration with 30 quote ids, each the prefix followed by 1Y to 30Y, and records
  // each id's value in the shared map.
  const auto add = [&](MarketIndex index, const std::string& prefix, auto value) {
    rates::CurveConfiguration c;
    c.market_index = index;
    for (int y = 1; y <= 30; ++y) {
      c.quotes.push_back(prefix + std::to_string(y) + "Y");
      quotes[c.quotes.back()] = value(y);
    }
    curves.push_back(std::move(c));
  };
  add(MarketIndex::SOFR, "ois_USD_SOFR_", [](int y) { return level(y, 0.039); });
  add(MarketIndex::TermSOFR3m, "swap_USD_TermSOFR3m_", [](int y) { return level(y, 0.040); });
  // The three basis curves get small spreads that move a little with maturity; TermSOFR1m at 10Y
  // is -0.0005 - 0.0001 = -0.0006.
  add(MarketIndex::TermSOFR1m, "basisswap_USD_TermSOFR1m_SOFR_",
      [](int y) { return -0.0005 - 0.00001 * y; });
  add(MarketIndex::TermSOFR6m, "basisswap_USD_TermSOFR6m_SOFR_",
      [](int y) { return 0.0008 + 0.00001 * y; });
  add(MarketIndex::TermSOFR12m, "basisswap_USD_TermSOFR12m_SOFR_",
      [](int y) { return 0.0012 + 0.00001 * y; });
  // Only the mid value of each record is set, and the other two fields stay empty.
  quotes::QuoteStoreRecords records{kReference, {}};
  for (const auto& [id, mid] : quotes)
    records.quotes.push_back({id, mid, std::nullopt, std::nullopt});
  return core::PricingContext()
      .with_quote_store(*quotes::QuoteStore::try_from(std::move(records)))
      .with_curve_configurations(std::move(curves));
}

// Builds one discount-curve request per index, in the order given.
core::MarketDataRequest request_of(const std::vector<MarketIndex>& indices) {
  std::vector<R> list;
  for (const MarketIndex& index : indices) list.push_back(R::discount_curve(index));
  return core::MarketDataRequest{}.with_constructed_elements_request(std::move(list));
}

// A failed request prints its error and ends the program with status 1, so no timing covers an
// error path.
void check(const utils::Result<core::MarketData>& got) {
  if (!got) {
    std::fprintf(stderr, "framework: %s\n", got.error().to_string().c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  const core::PricingContext base = market();
  const core::MarketDataRequest all =
      request_of({MarketIndex::SOFR, MarketIndex::TermSOFR3m, MarketIndex::TermSOFR1m,
                  MarketIndex::TermSOFR6m, MarketIndex::TermSOFR12m});

  // eager is initialised by the timed runs and then serves as the base of the scenario view and
  // the warm view.
  core::PricingContext eager = base;
  const double initialize_ms = bench_util::median_time<std::milli>(kRuns, [&] {
    if (!eager.initialize()) std::exit(1);
  });

  // Each run on a context with a cache of its own (a builder installs a new one).
  std::vector<double> lazy;
  for (int r = 0; r < kRuns; ++r) {
    core::PricingContext fresh = core::PricingContext(base).with_quote_level(quotes::Level::Mid);
    lazy.push_back(bench_util::elapsed<std::milli>(
        [&] { check(core::MarketView::base(fresh).handle_request(all)); }));
  }
  // Each fresh context is timed once, and the median of the nine times is kept.
  const double lazy_ms = bench_util::median(lazy);

  // One 10Y swap quote is moved by 0.0001 absolute, and all five curves are requested again
  // through the view.
  const quotes::Scenario one_quote{
      {{"swap_USD_TermSOFR3m_10Y", 0.0001, quotes::ScenarioType::Absolute}}};
  const double scenario_ms = bench_util::median_time<std::milli>(
      kRuns, [&] { check(core::MarketView(eager, one_quote).handle_request(all)); });

  const core::MarketDataRequest two = request_of({MarketIndex::SOFR, MarketIndex::TermSOFR3m});
  const core::MarketView warm = core::MarketView::base(eager);
  // A first request outside the timing fills the cache, so the timed calls measure requests for
  // curves already built.
  check(warm.handle_request(two));
  // This runs 9 times, with 2000 calls in each run.
  const double warm_ns = bench_util::median_ns_per_call(kRuns, 2000, [&](int) {
    auto got = warm.handle_request(two);
    bench_util::keep(got);
  });

  std::printf("context.initialize_5x30_ms: %.3f\n", initialize_ms);
  // Lazy and scenario times are printed as fractions of the eager time; for example, 0.5 means
  // half of initialize_ms.
  std::printf("view.lazy_vs_initialize_ratio: %.3f\n", lazy_ms / initialize_ms);
  std::printf("view.scenario_one_quote_vs_initialize_ratio: %.3f\n", scenario_ms / initialize_ms);
  std::printf("view.warm_request_ns: %.0f\n", warm_ns);
  return 0;
}
