// Timings of the multi-curve bootstrap: the SOFR OIS curve and the TermSOFR3m curve on SOFR
// discounting (each with all its quote sensitivities), their Newton steps, and a market of eight
// curves of thirty quotes each.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/multicurvebootstrapper.hpp"

namespace {

using namespace kestrix;
using indices::MarketIndex;
using QuoteMap = std::map<std::string, double>;

// Date given to every quote store built by store_of().
const time::Date kReference = time::Date::from_ymd(2025, 1, 15);
// Number of runs for each single-curve timing; the eight-curve market uses 3.
constexpr int kRuns = 9;

// Each quote becomes a record with only a mid and two empty optional fields. The map yields
// records in key order, and the store is dereferenced without a check.
quotes::QuoteStore store_of(const QuoteMap& quotes) {
  quotes::QuoteStoreRecords records{kReference, {}};
  for (const auto& [id, mid] : quotes)
    records.quotes.push_back({id, mid, std::nullopt, std::nullopt});
  return *quotes::QuoteStore::try_from(std::move(records));
}

// Lists the quote ids in map key order. The numbers are not read here; they come from the quote
// store when the bootstrap runs.
rates::CurveConfiguration definition(MarketIndex index, const QuoteMap& quotes) {
  rates::CurveConfiguration c;
  c.market_index = index;
  for (const auto& [id, _] : quotes) c.quotes.push_back(id);
  return c;
}

// A humped curve shape in years.
double level(double t, double base) {
  return base + 0.004 * std::exp(-t / 3.0) - 0.002 * (1.0 - std::exp(-t / 10.0));
}

// Twenty OIS quotes keyed "ois_USD_SOFR_<tenor>", each priced at level(t, 0.039) with t in years,
// from 1M (t = 1/12) to 30Y.
QuoteMap sofr20() {
  QuoteMap q;
  const std::vector<std::pair<std::string, double>> tenors{
      {"1M", 1.0 / 12}, {"2M", 2.0 / 12}, {"3M", 0.25}, {"6M", 0.5}, {"9M", 0.75},
      {"1Y", 1},        {"18M", 1.5},     {"2Y", 2},    {"3Y", 3},   {"4Y", 4},
      {"5Y", 5},        {"6Y", 6},        {"7Y", 7},    {"8Y", 8},   {"9Y", 9},
      {"10Y", 10},      {"12Y", 12},      {"15Y", 15},  {"20Y", 20}, {"30Y", 30}};
  for (const auto& [tenor, t] : tenors) q["ois_USD_SOFR_" + tenor] = level(t, 0.039);
  return q;
}

// One 3M deposit at 4.32% plus 19 swaps from 1Y to 50Y at level(y, 0.040), which makes 20 quotes.
QuoteMap tsofr3m20() {
  QuoteMap q{{"fixedratedeposit_USD_TermSOFR3m_3M", 0.0432}};
  for (const int y : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 25, 30, 35, 40, 45, 50}) {
    q["swap_USD_TermSOFR3m_" + std::to_string(y) + "Y"] = level(y, 0.040);
  }
  return q;
}

// Bootstrapped curves are discounted on SOFR for USD.
rates::BootstrapDiscountPolicy policy() { return {MarketIndex::SOFR, currencies::Currency::USD}; }

// A SOFR curve of n OIS quotes a month apart (1M to nM) on linear discount factors: how the
// cost of one curve grows with its pillar count.
QuoteMap sofr_monthly(int n) {
  // A key such as "ois_USD_SOFR_50M" is priced at t = 50/12, about 4.17 years.
  QuoteMap q;
  for (int m = 1; m <= n; ++m)
    q["ois_USD_SOFR_" + std::to_string(m) + "M"] = level(m / 12.0, 0.039);
  return q;
}

// Eight curves of thirty quotes: OIS, futures and swaps, two basis curves, quoted ESTR zero
// rates, the EUR collateral curve from FX forwards and cross-currency swaps, EUR swaps on it,
// and bonds.
std::pair<std::vector<rates::CurveConfiguration>, QuoteMap> market8x30() {
  // Curve definitions keep the order of the add() calls, and every quote is merged into `all`. A
  // key already present keeps its first value, but the prefixes here differ from curve to curve.
  std::vector<rates::CurveConfiguration> defs;
  QuoteMap all;
  const auto add = [&](MarketIndex index, const QuoteMap& q) {
    defs.push_back(definition(index, q));
    all.insert(q.begin(), q.end());
  };
  // `q` is reused for every curve; it is either reassigned or cleared before it is filled again.
  QuoteMap q;
  for (int y = 1; y <= 30; ++y) q["ois_USD_SOFR_" + std::to_string(y) + "Y"] = level(y, 0.039);
  add(MarketIndex::SOFR, q);
  q = {{"fixedratedeposit_USD_TermSOFR3m_1M", 0.0432}};
  // Futures prices step by 0.08, from 95.70 for H5 to 96.26 for Z6.
  double price = 95.70;
  for (const char* code : {"H5", "M5", "U5", "Z5", "H6", "M6", "U6", "Z6"}) {
    q[std::string("future_USD_TermSOFR3m_") + code] = price;
    price += 0.08;
  }
  // Swaps from 3Y to 23Y are 21 quotes; with the deposit and 8 futures the curve has 30.
  for (int y = 3; y <= 23; ++y)
    q["swap_USD_TermSOFR3m_" + std::to_string(y) + "Y"] = level(y, 0.040);
  add(MarketIndex::TermSOFR3m, q);
  q.clear();
  for (int y = 1; y <= 30; ++y)
    q["basisswap_USD_TermSOFR1m_SOFR_" + std::to_string(y) + "Y"] = -0.0005 - 0.00001 * y;
  add(MarketIndex::TermSOFR1m, q);
  q.clear();
  for (int y = 1; y <= 30; ++y)
    q["basisswap_USD_TermSOFR6m_SOFR_" + std::to_string(y) + "Y"] = 0.0008 + 0.00001 * y;
  add(MarketIndex::TermSOFR6m, q);
  q.clear();
  for (int y = 1; y <= 30; ++y) q["zerorate_EUR_ESTR_" + std::to_string(y) + "Y"] = level(y, 0.024);
  add(MarketIndex::ESTR, q);
  q.clear();
  const MarketIndex eur_coll =
      MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD);
  // Forward points are 1.1 × (exp(0.015 t) - 1); at 12M that is about 0.016624.
  for (int m = 1; m <= 12; ++m) {
    const double t = m / 12.0;
    q["fxforward_EURUSD_" + std::to_string(m) + "M_AnchorForwardPoints"] =
        1.1 * (std::exp((0.039 - 0.024) * t) - 1.0);
  }
  // This curve gets 9 fix-float quotes from 2Y to 10Y and 10 float-float quotes from 12Y to 30Y in
  // steps of 2, on top of the 12 forward quotes above.
  for (int y = 2; y <= 10; ++y)
    q["fixfloatcrosscurrencyswap_USD_ESTR_EUR_" + std::to_string(y) + "Y"] = level(y, 0.039);
  for (int y = 12; y <= 30; y += 2) {
    q["floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_" + std::to_string(y) + "Y"] = -0.0012;
  }
  add(eur_coll, q);
  q.clear();
  for (int y = 1; y <= 30; ++y)
    q["swap_EUR_EURIBOR3m_" + std::to_string(y) + "Y"] = level(y, 0.025);
  add(MarketIndex::EURIBOR3m, q);
  q.clear();
  for (int y = 1; y <= 30; ++y) {
    q["fixedratebond_USD_TermSOFR12m_" + std::to_string(y) + "Y_0.04_AnchorYield"] =
        level(y, 0.042);
  }
  add(MarketIndex::TermSOFR12m, q);
  return {defs, all};
}

}  // namespace

int main() {
  // One EURUSD rate of 1.1 serves the EUR collateral curve and the resolve() calls; the returned
  // status is ignored.
  quotes::FxStore fx;
  (void)fx.add_fx_rate(currencies::Currency::EUR, currencies::Currency::USD, ad::Dual(1.1));
  const quotes::FixingStore fixings;

  const QuoteMap sofr = sofr20();
  // The store holds both curves' quotes, while `sofr_only` defines SOFR alone.
  QuoteMap both = sofr;
  const QuoteMap term = tsofr3m20();
  both.insert(term.begin(), term.end());
  const quotes::QuoteStore store = store_of(both);
  const rates::MultiCurveBootstrapper sofr_only =
      rates::MultiCurveBootstrapper({definition(MarketIndex::SOFR, sofr)}, policy())
          .with_market_stores(fx, fixings);

  // Each run bootstraps the SOFR curve from scratch. A failure aborts, so no error path is ever
  // timed.
  const double sofr_ms = bench_util::median_time<std::milli>(kRuns, [&] {
    auto r = sofr_only.bootstrap_with_snapshots(store, quotes::Level::Mid);
    if (!r) std::abort();
  });

  // The second curve alone against the solved SOFR curve, parent block included.
  auto base = sofr_only.bootstrap_with_snapshots(store, quotes::Level::Mid);
  // Both definitions are resolved once against the store and the FX rate, outside the timed code;
  // the results are ignored.
  rates::CurveConfiguration term_def = definition(MarketIndex::TermSOFR3m, term);
  (void)term_def.resolve(store, quotes::Level::Mid, &fx);
  rates::CurveConfiguration sofr_def = definition(MarketIndex::SOFR, sofr);
  (void)sofr_def.resolve(store, quotes::Level::Mid, &fx);
  const double term_ms = bench_util::median_time<std::milli>(kRuns, [&] {
    auto r = sofr_only.construct_curve(term_def, base->elements, base->solved);
    if (!r) std::abort();
  });
  // The bootstrapper writes its Newton step counts through these pointers. SOFR starts from no
  // solved curves, and TermSOFR3m starts from the solved SOFR curve.
  int sofr_steps = 0;
  int term_steps = 0;
  (void)sofr_only.bootstrap_next_curve(MarketIndex::SOFR, sofr_def, rates::SolvedCurves{},
                                       &sofr_steps);
  (void)sofr_only.bootstrap_next_curve(MarketIndex::TermSOFR3m, term_def, base->solved,
                                       &term_steps);

  auto [defs, all] = market8x30();
  const quotes::QuoteStore market_store = store_of(all);
  const rates::MultiCurveBootstrapper market =
      rates::MultiCurveBootstrapper(defs, policy()).with_market_stores(fx, fixings);
  {
    // One untimed bootstrap comes first, so a failing market ends the program with code 1 and a
    // message instead of an abort inside the timing.
    auto r = market.bootstrap_with_snapshots(market_store, quotes::Level::Mid);
    if (!r) {
      std::fprintf(stderr, "market: %s\n", r.error().to_string().c_str());
      return 1;
    }
  }
  const double market_ms = bench_util::median_time<std::milli>(3, [&] {
    auto r = market.bootstrap_with_snapshots(market_store, quotes::Level::Mid);
    if (!r) std::abort();
  });

  // Curves with 20, 50 and 100 monthly pillars, interpolated linearly, show how the cost of one
  // curve grows with its pillar count.
  for (const int n : {20, 50, 100}) {
    const QuoteMap quotes = sofr_monthly(n);
    rates::CurveConfiguration linear = definition(MarketIndex::SOFR, quotes);
    linear.interpolator = math::Interpolator::Linear;
    const quotes::QuoteStore pillar_store = store_of(quotes);
    const rates::MultiCurveBootstrapper pillars =
        rates::MultiCurveBootstrapper({linear}, policy()).with_market_stores(fx, fixings);
    const double ms = bench_util::median_time<std::milli>(kRuns, [&] {
      auto r = pillars.bootstrap_with_snapshots(pillar_store, quotes::Level::Mid);
      if (!r) std::abort();
    });
    std::printf("curves.bootstrap_pillars_%d_ms: %.3f\n", n, ms);
  }

  std::printf("curves.bootstrap_sofr20_ms: %.3f\n", sofr_ms);
  std::printf("curves.bootstrap_tsofr3m20_ms: %.3f\n", term_ms);
  std::printf("curves.newton_steps_sofr20: %d\n", sofr_steps);
  std::printf("curves.newton_steps_tsofr3m20: %d\n", term_steps);
  std::printf("curves.bootstrap_market_8x30_ms: %.3f\n", market_ms);
  return 0;
}
