// The XVA engine on a two-currency netting set: 100 spot-starting swaps from 1Y to 10Y (50 on
// SOFR; 50 on ESTR in EUR, discounted on the EUR/USD collateral curve that follows ESTR), a USD
// CSA with variation margin, flat CVA and funding-curve FVA, monthly exposure dates and every
// sensitivity. Prints the run time, paths per second per core, the time per claim and date,
// thread scaling, the cost of recording and the share of the set-up.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"
#include "xva/engine.hpp"
#include "xva/makecontigentclaim.hpp"

namespace {

using namespace kestrix;
using currencies::Currency;
using indices::MarketIndex;
using time::Date;

// Valuation date from which every curve pillar, claim date and exposure grid is counted.
const Date kT0 = Date::from_ymd(2025, 1, 15);
const MarketIndex kColl = MarketIndex::collateral(Currency::EUR, Currency::USD);
// Actual/365 measures curve times; Actual/360 measures coupon accruals in claim().
const time::DayCounter kA365(time::DayCounter::Actual365);
const time::DayCounter kA360(time::DayCounter::Actual360);

// Twenty labelled pillars out to 30 years on a gently rising curve.
core::DiscountCurveElement curve(const MarketIndex& index, double rate, const std::string& prefix) {
  // Twenty pillars from 0 to 360 months. The 0-month pillar sits at kT0 itself, where the discount
  // factor is exactly 1.
  const std::vector<int> months{0,  1,  3,  6,  9,   12,  18,  24,  36,  48,
                                60, 72, 84, 96, 108, 120, 144, 180, 240, 360};
  std::vector<Date> dates;
  std::vector<ad::Dual> dfs;
  std::vector<std::string> labels;
  for (int m : months) {
    const Date d = kT0 + time::Period(m, time::TimeUnit::Months);
    const double t = kA365.year_fraction(kT0, d);
    dates.push_back(d);
    // The continuous rate climbs 0.0001 per year above the base rate. With base 0.04 at t ≈ 10,
    // the discount factor is exp(-0.041 x 10), about 0.664.
    dfs.emplace_back(std::exp(-(rate + 0.001 * t / 10.0) * t));
    // Each label is the prefix followed by the month count, for example "ois_USD_SOFR_12M", in
    // pillar order.
    labels.push_back(prefix + std::to_string(m) + "M");
  }
  auto made = rates::DiscountTermStructure<ad::Dual>::make(dates, std::move(dfs), kA365,
                                                           math::Interpolator::LogLinear, true);
  auto labelled = std::move(*made).with_pillar_labels(std::move(labels));
  return {index, std::make_unique<rates::DiscountTermStructure<ad::Dual>>(std::move(*labelled))};
}

struct Market {
  core::PricingContext context;
  core::MarketData data;

  Market() {
    quotes::FxStore fx;
    // Without the EUR/USD rate the EUR claims cannot be converted to USD, so the benchmark aborts
    // instead of running.
    if (!fx.add_fx_rate(Currency::EUR, Currency::USD, 1.1)) std::abort();
    context = core::PricingContext()
                  .with_quote_store(quotes::QuoteStore(kT0))
                  .with_fx_store(std::move(fx))
                  .with_base_index(MarketIndex::SOFR)
                  .with_base_currency(Currency::USD);
    // Four curves at base rates of 4% (SOFR), 2.5% (ESTR), 2.7% (collateral) and 4.6% (the
    // TermSOFR3m funding curve named in the CSA).
    data.elements.discount_curves.emplace(MarketIndex::SOFR,
                                          curve(MarketIndex::SOFR, 0.04, "ois_USD_SOFR_"));
    data.elements.discount_curves.emplace(MarketIndex::ESTR,
                                          curve(MarketIndex::ESTR, 0.025, "ois_EUR_ESTR_"));
    data.elements.discount_curves.emplace(kColl, curve(kColl, 0.027, "xccy_EURUSD_"));
    data.elements.discount_curves.emplace(MarketIndex::TermSOFR3m,
                                          curve(MarketIndex::TermSOFR3m, 0.046, "fund_USD_"));
  }
};

xva::XvaEngineConfig config(std::size_t paths) {
  xva::XvaEngineConfig c;
  // Builds an LGM configuration with the given lambda and a fixed source for the single sigma.
  auto fixed = [](const MarketIndex& index, double lambda, double sigma) {
    return xva::LgmModelConfig{index, lambda, models::GaussianParameterSource::fixed({sigma}),
                               std::nullopt};
  };
  // SOFR and ESTR get their own parameters. The collateral index gets none, only ESTR in its last
  // field.
  c.model_configs = {fixed(MarketIndex::SOFR, 0.03, 0.01),
                     fixed(MarketIndex::ESTR, 0.02, 0.008),
                     {kColl, std::nullopt, std::nullopt, MarketIndex::ESTR}};
  c.fx_configs = {{Currency::EUR, 0.1, 0.25}};
  c.n_paths = paths;
  // The seed is the same for every run, so the timings below differ only in path count, worker
  // count and recording.
  c.seed = 2025;
  c.frequency = time::Frequency::Monthly;
  return c;
}

xva::ContingentClaim claim(const std::string& trade, Currency ccy, core::Side side, double notional,
                           Date s, Date e, const MarketIndex* index, double fixed_rate) {
  xva::MakeContingentClaim m;
  m.trade_id = trade;
  // Leg 0 holds the fixed claims and leg 1 the floating claims of each trade.
  m.leg_id = index ? 1 : 0;
  m.payment_date = e;
  m.currency = ccy;
  m.notional = notional;
  m.side = side;
  if (index == nullptr) {
    // The fixed amount is the Act/360 accrual times the rate. For 15 Jan to 15 Apr 2025 that is
    // 90/360 = 0.25, and at 4% it gives 0.01 per unit of notional.
    m.evaluation_strategy = xva::FixedAmount{kA360.year_fraction(s, e) * fixed_rate};
  } else {
    m.evaluation_strategy = xva::FloatingCoupon{0.0, kA360};
    m.market_index = *index;
    m.fixing_date = s;
    m.accrual_start = s;
    m.accrual_end = e;
  }
  return *std::move(m).build();
}

// One netting set of 100 swaps; the horizon is the 10Y swap, so the grid has 120 monthly steps.
std::map<std::string, xva::NettingSet> netting_sets() {
  std::vector<xva::ContingentClaim> claims;
  // The first 50 swaps are USD on SOFR and the last 50 are EUR on ESTR. For example, k = 57 is an
  // 8-year EUR swap paying fixed on a notional of 2e6 at 0.025, since 57 % 7 = 1 and 57 % 5 = 2.
  for (int k = 0; k < 100; ++k) {
    const bool usd = k < 50;
    const int years = 1 + k % 10;
    const Currency ccy = usd ? Currency::USD : Currency::EUR;
    const MarketIndex index = usd ? MarketIndex::SOFR : MarketIndex::ESTR;
    const core::Side side = k % 2 == 0 ? core::Side::LongReceive : core::Side::PayShort;
    const core::Side other = k % 2 == 0 ? core::Side::PayShort : core::Side::LongReceive;
    const std::string id = "SWP" + std::to_string(k);
    const double notional = 1e6 * (1 + k % 7);
    const double rate = (usd ? 0.04 : 0.025) + 0.0005 * (k % 5 - 2);
    // Each quarter adds one fixed claim and one floating claim on opposite sides. Maturities 1..10
    // repeat in every block of 10 swaps, giving 2200 quarters and so 4400 claims.
    for (int q = 1; q <= 4 * years; ++q) {
      const Date s = kT0 + time::Period(3 * (q - 1), time::TimeUnit::Months);
      const Date e = kT0 + time::Period(3 * q, time::TimeUnit::Months);
      claims.push_back(claim(id, ccy, side, notional, s, e, nullptr, rate));
      claims.push_back(claim(id, ccy, other, notional, s, e, &index, 0.0));
    }
  }
  xva::CsaTerms csa;
  csa.collateral_index = MarketIndex::SOFR;
  csa.collateral_currency = Currency::USD;
  csa.variation_margin = true;
  csa.counterparty_threshold = 1e6;
  csa.own_threshold = 1e6;
  csa.minimum_transfer_amount = 1e5;
  csa.credit_spread = 0.015;
  csa.recovery = 0.4;
  csa.funding_index = MarketIndex::TermSOFR3m;
  std::map<std::string, xva::NettingSet> sets;
  sets.emplace("CPTY", xva::NettingSet::with_csa_terms(std::move(claims), std::move(csa)));
  return sets;
}

// Claim-date pairs a path values: each claim at every grid date before its payment.
std::size_t claim_dates(const std::map<std::string, xva::NettingSet>& sets,
                        const std::vector<Date>& grid) {
  // Counts, for each claim, the grid dates strictly before its payment date.
  std::size_t n = 0;
  for (const auto& [name, set] : sets) {
    for (const auto& c : set.claims) {
      for (Date d : grid) n += c.payment_date > d ? 1 : 0;
    }
  }
  return n;
}

// Builds the engine and the netting sets outside the timer, so only engine->run is timed. Any
// failure aborts. When pairs is given, it counts the claim-date pairs against the grid of the
// first NPV cube.
double run_seconds(const Market& market, std::size_t paths, std::size_t workers, bool record,
                   std::size_t* pairs = nullptr) {
  auto engine = xva::XvaEngine::from_market(market.context, market.data,
                                            core::MarketView::base(market.context), config(paths));
  if (!engine) std::abort();
  engine->setup.recording = record;
  auto sets = netting_sets();
  xva::ExposureResult result;
  const double s = bench_util::elapsed<std::ratio<1>>([&] {
    auto r = engine->run(sets, workers);
    if (!r) {
      std::fprintf(stderr, "xva run failed: %s\n", r.error().to_string().c_str());
      std::abort();
    }
    result = std::move(*r);
  });
  if (pairs) *pairs = claim_dates(sets, result.npv_cubes.front().dates);
  // Keeps the result alive as an observed value, so the optimiser cannot drop the run that
  // produced it.
  bench_util::keep(result);
  return s;
}

}  // namespace

int main() {
  // Line buffering makes each figure appear as soon as it is printed, even when stdout is piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Market market;
  const std::size_t cores = xva::default_worker_count();
  const std::size_t full = 2000;
  // The per-core, scaling and recording figures on the full run's paths: with fewer, each
  // worker's fixed cost (its model, its first touch of memory) weighs on the speed-up.
  const std::size_t few = full;

  std::size_t pairs = 0;
  // This one-worker run with recording is the baseline for the per-core speed, the time per pair,
  // the scaling and the cost of recording.
  const double one = run_seconds(market, few, 1, true, &pairs);
  std::printf("xva.paths_per_sec_per_core: %.2f\n", static_cast<double>(few) / one);
  // Time per claim-date pair per path: seconds x 1e9 / (pairs x paths).
  std::printf("xva.claim_date_ns: %.1f\n",
              one * 1e9 / (static_cast<double>(pairs) * static_cast<double>(few)));
  std::printf("xva.cores: %zu\n", cores);
  // Worker counts above the core count are skipped. The speed-up is one / t; for example, 10 s on
  // one worker and 3 s on four print 3.33.
  for (std::size_t w : {2u, 4u, 8u}) {
    if (w > cores) continue;
    const double t = run_seconds(market, few, w, true);
    std::printf("xva.scaling_%zuw: %.2f\n", w, one / t);
  }
  // The same run without recording, so the printed ratio is the cost of recording the
  // sensitivities.
  const double value_only = run_seconds(market, few, 1, false);
  std::printf("xva.risk_vs_value_ratio: %.2f\n", one / value_only);

  const double total = run_seconds(market, full, cores, true);
  std::printf("xva.netting100_2ccy_2000x120_s: %.3f\n", total);
  // The set-up from a built market against the whole run.
  const double setup = bench_util::median_seconds(5, [&] {
    auto engine = xva::XvaEngine::from_market(market.context, market.data,
                                              core::MarketView::base(market.context), config(full));
    if (!engine) std::abort();
    bench_util::keep(*engine);
  });
  std::printf("xva.setup_share: %.5f\n", setup / (setup + total));
  return 0;
}
