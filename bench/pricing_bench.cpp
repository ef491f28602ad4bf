// The discounted-cashflow pricer on a warm context: a 10Y SOFR OIS swap on a curve bootstrapped
// from twenty OIS quotes (value alone, value with every quote's sensitivity, and bump-and-revalue
// through twenty one-quote scenario views), and a 10Y float-float cross-currency swap on three
// curves (SOFR bootstrapped, ESTR and the EUR collateral curve given) with FX.
//
// For a peer comparison that alternates with it, `--swap-ms RUNS` prints only the median time in
// milliseconds of a 30Y SOFR OIS swap's value with every quote's sensitivity, and
// `--portfolio-ms RUNS` that of a portfolio of 10,000 SOFR OIS swaps (1Y to 30Y) valued with
// their sensitivities through the portfolio pricer, on the same context.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/portfolio.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/rates/makeovernightindexswap.hpp"
#include "pricers/cashflows/discountedcashflowpricer.hpp"
#include "pricers/portfoliopricer.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"

namespace {

using namespace kestrix;
using currencies::Currency;
using indices::MarketIndex;
using K = core::Request::Kind;
using SwapTrade = instruments::SwapTrade<ad::Dual>;
using XccyTrade = instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>;

// Valuation date of the quote store, of every swap built by ois_swap and of the first pillar of
// each given curve.
const time::Date kToday = time::Date::from_ymd(2025, 1, 15);
// Number of interleaved repetitions whose medians are reported, and the run count of the
// cross-currency timing.
constexpr int kRuns = 15;

// Each tenor is appended to a curve's prefix to form one quote identifier, so every bootstrapped
// curve gets twenty quotes and the bump loop builds one scenario per entry here.
const std::vector<std::string> kTenors{"1M",  "3M",  "6M",  "9M",  "1Y",  "18M", "2Y",
                                       "3Y",  "4Y",  "5Y",  "6Y",  "7Y",  "8Y",  "9Y",
                                       "10Y", "12Y", "15Y", "20Y", "25Y", "30Y"};

// Every failed Result ends the process through here with status 1, so no figure is printed for a
// run that did not price.
[[noreturn]] void fail(const utils::KXError& error) {
  std::fprintf(stderr, "pricing: %s\n", error.to_string().c_str());
  std::exit(1);
}

// Twenty OIS quotes per index; `extra` supplies curves that are not bootstrapped.
core::PricingContext market(const std::vector<std::pair<MarketIndex, std::string>>& curves,
                            core::ConstructedElementStore extra = {}) {
  quotes::QuoteStoreRecords records{kToday, {}};
  std::vector<rates::CurveConfiguration> configurations;
  // Level of the first curve; each further curve in `curves` starts 1.5% lower.
  double base = 0.039;
  for (const auto& [index, prefix] : curves) {
    rates::CurveConfiguration c;
    c.market_index = index;
    for (std::size_t i = 0; i < kTenors.size(); ++i) {
      c.quotes.push_back(prefix + kTenors[i]);
      // Quote i is base + 0.003·e^(-0.15·i): on the first curve 1M (i = 0) is 4.2% and 30Y (i =
      // 19) about 3.917%, a curve falling gently with tenor.
      records.quotes.push_back({c.quotes.back(),
                                base + 0.003 * std::exp(-0.15 * static_cast<double>(i)),
                                std::nullopt, std::nullopt});
    }
    configurations.push_back(std::move(c));
    base -= 0.015;
  }
  quotes::FxStore fx;
  // EUR/USD at 1.1 is what the cross-currency swap converts with; a rejected rate ends the process
  // with status 1 and no message.
  if (!fx.add_fx_rate(Currency::EUR, Currency::USD, 1.1)) std::exit(1);
  return core::PricingContext()
      .with_quote_store(*quotes::QuoteStore::try_from(std::move(records)))
      .with_curve_configurations(std::move(configurations))
      .with_fx_store(std::move(fx))
      .with_constructed_elements(std::move(extra));
}

// Builds the swap through the maker at a notional of 1e7, then rewraps both legs as ad::Dual legs
// so the pricer can carry quote sensitivities; the trade is held long-receive.
SwapTrade ois_swap(int years = 10, double rate = 0.041) {
  instruments::MakeOvernightIndexSwap maker(MarketIndex::SOFR, kToday,
                                            {years, time::TimeUnit::Years}, rate);
  maker.with_notional(1e7);
  auto swap = maker.build();
  if (!swap) fail(swap.error());
  return SwapTrade{instruments::Swap<ad::Dual>(swap->identifier(),
                                               instruments::Leg<ad::Dual>::from(swap->legs[0]),
                                               instruments::Leg<ad::Dual>::from(swap->legs[1]),
                                               MarketIndex::SOFR, Currency::USD),
                   1e7, kToday, core::Side::LongReceive};
}

// A quarterly floating leg with notional exchanges.
instruments::Leg<ad::Dual> xccy_leg(MarketIndex index, Currency currency, double notional,
                                    core::Side side, std::uint64_t id) {
  instruments::Leg<ad::Dual> leg;
  leg.currency_ = currency;
  leg.side = side;
  leg.leg_id = id;
  leg.asset_class_ = core::AssetClass::InterestRate;
  leg.market_index = index;
  const time::Date start = time::Date::from_ymd(2025, 1, 17);
  time::Date previous = start;
  // Each coupon end is the start plus 3·q months rather than the previous end plus three months,
  // so forty coupons span exactly ten years and each accrual runs from the prior end.
  for (int q = 1; q <= 40; ++q) {
    const time::Date end = start + time::Period(3 * q, time::TimeUnit::Months);
    leg.cashflows.emplace_back(
        instruments::FloatingRateCoupon<ad::Dual>(index, notional, 0.0, previous, end, end));
    previous = end;
  }
  // The notional is paid out at the leg start and returned on the last coupon end, which
  // `previous` holds after the loop.
  leg.cashflows.emplace_back(instruments::Disbursement{notional, start});
  leg.cashflows.emplace_back(instruments::Redemption{notional, previous});
  return leg;
}

// A curve of given factors, one labelled input per year out to 31 years.
void add_given_curve(core::ConstructedElementStore& store, const MarketIndex& index, double rate,
                     const std::string& prefix) {
  std::vector<time::Date> dates{kToday};
  // The factor at today is 1 and year y gets e^(-rate·y); for ESTR at 0.024 the 5Y factor is
  // e^(-0.12), about 0.887.
  std::vector<ad::Dual> dfs{1.0};
  // Labels run prefix+"0" to prefix+"31", one per date, 32 in all.
  std::vector<std::string> labels{prefix + "0"};
  for (int y = 1; y <= 31; ++y) {
    dates.push_back(kToday + time::Period(y, time::TimeUnit::Years));
    dfs.emplace_back(std::exp(-rate * y));
    labels.push_back(prefix + std::to_string(y));
  }
  auto made = rates::DiscountTermStructure<ad::Dual>::make(
      dates, std::move(dfs), time::DayCounter::Actual365, math::Interpolator::LogLinear, true);
  if (!made) fail(made.error());
  auto curve = std::move(*made).with_pillar_labels(std::move(labels));
  if (!curve) fail(curve.error());
  // Each curve is stored under its own index, so the two curves of euro_curves sit side by side in
  // one store.
  store.discount_curves.emplace(
      index,
      core::DiscountCurveElement(
          index, std::make_unique<rates::DiscountTermStructure<ad::Dual>>(std::move(*curve))));
}

// ESTR projection and the EUR collateral curve against USD, of given factors.
core::ConstructedElementStore euro_curves() {
  core::ConstructedElementStore store;
  // ESTR factors at a flat 2.4% continuous rate, the collateral curve at 2.2%.
  add_given_curve(store, MarketIndex::ESTR, 0.024, "ESTR_");
  add_given_curve(store, MarketIndex::collateral(Currency::EUR, Currency::USD), 0.022, "EUR_COLL_");
  return store;
}

// A new pricer and discount policy are made on every call, so the timed loops that use this
// include that setup; a result without a price gives 0.
template <class Trade>
double evaluate(const core::PricingContext& context, const Trade& trade,
                const std::vector<core::Request>& requests,
                const core::MarketDataProvider& provider) {
  pricers::DiscountedCashflowPricer<Trade> pricer;
  pricer.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(context.csa_policy()));
  auto got = pricer.evaluate(trade, requests, provider);
  if (!got) fail(got.error());
  return got->price.value_or(0.0);
}

// The member pricer of a portfolio of swaps: each one under the context's CSA policy.
class SwapMember {
 public:
  // Same discount policy as evaluate, but set once per member, so the portfolio pricer reuses one
  // pricer for every trade.
  explicit SwapMember(const core::PricingContext& context) {
    pricer_.set_discount_policy(
        std::make_unique<core::SingleCurveCSADiscountPolicy>(context.csa_policy()));
  }
  utils::Result<core::EvaluationResults> evaluate(const SwapTrade& trade,
                                                  std::span<const core::Request> requests,
                                                  const core::MarketDataProvider& market) const {
    return pricer_.evaluate(trade, requests, market);
  }

 private:
  pricers::DiscountedCashflowPricer<SwapTrade> pricer_;
};

// 10,000 swaps of 1 to 30 years at rates around the curve.
core::Portfolio<SwapTrade> swap_book() {
  std::vector<SwapTrade> swaps;
  swaps.reserve(10000);
  // Maturity cycles 1 to 30 years and rate 3.50% to 3.99%; for example i = 73 gives a 14Y swap at
  // 3.73%.
  for (int i = 0; i < 10000; ++i) swaps.push_back(ois_swap(1 + i % 30, 0.035 + 0.0001 * (i % 50)));
  auto book = core::Portfolio<SwapTrade>::make("BOOK", std::move(swaps));
  if (!book) fail(book.error());
  return std::move(*book);
}

// The median over `runs` of one valuation with every sensitivity, in milliseconds.
template <class F>
double median_ms(int runs, F&& evaluate_once) {
  // A failing valuation ends the process inside the timed run, so medians are only reported over
  // successful ones.
  return bench_util::median_time<std::milli>(runs, [&] {
    auto got = evaluate_once();
    if (!got) fail(got.error());
    bench_util::keep(got->price);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Only SOFR is bootstrapped here; initialize must succeed before any view of this context is
  // taken.
  core::PricingContext sofr = market({{MarketIndex::SOFR, "ois_USD_SOFR_"}});
  if (auto ok = sofr.initialize(); !ok) fail(ok.error());
  // Unshocked view reused by every base valuation, both in the peer modes and in the interleaved
  // loop.
  const core::MarketView warm = core::MarketView::base(sofr);
  const std::vector<core::Request> value{K::Value};
  const std::vector<core::Request> value_and_risk{K::Value, K::Sensitivities};
  if (argc == 3 && std::strcmp(argv[1], "--swap-ms") == 0) {
    const SwapTrade swap = ois_swap(30);
    // Unlike evaluate, the pricer is built once outside the timed lambda, so only the evaluation
    // itself is measured.
    pricers::DiscountedCashflowPricer<SwapTrade> pricer;
    pricer.set_discount_policy(
        std::make_unique<core::SingleCurveCSADiscountPolicy>(sofr.csa_policy()));
    std::printf("%.6f\n", median_ms(std::atoi(argv[2]), [&] {
                  return pricer.evaluate(swap, value_and_risk, warm);
                }));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--portfolio-ms") == 0) {
    const core::Portfolio<SwapTrade> book = swap_book();
    // The book and the member pricer are both built before timing starts.
    const pricers::PortfolioPricer<SwapMember> pricer{SwapMember(sofr)};
    std::printf("%.6f\n", median_ms(std::atoi(argv[2]), [&] {
                  return pricer.evaluate(book, value_and_risk, warm);
                }));
    return 0;
  }
  const SwapTrade swap = ois_swap();
  // One untimed value-and-risk valuation, so the first timed run does not pay first-use costs.
  evaluate(sofr, swap, value_and_risk, warm);

  // Interleaved repetitions, so machine noise falls on both sides alike.
  std::vector<double> value_ns;
  std::vector<double> risk_ns;
  std::vector<double> bump_ns;
  // Each repetition times value, value with risk and bump-and-revalue back to back, and the
  // medians across repetitions are taken afterwards.
  for (int r = 0; r < kRuns; ++r) {
    value_ns.push_back(
        bench_util::median_time(5, [&] { bench_util::keep(evaluate(sofr, swap, value, warm)); }));
    risk_ns.push_back(bench_util::median_time(
        5, [&] { bench_util::keep(evaluate(sofr, swap, value_and_risk, warm)); }));
    // One base value plus twenty revaluations, each on a view shifting a single quote by an
    // absolute 1e-4; building each shocked view falls inside the timed region.
    bump_ns.push_back(bench_util::elapsed([&] {
      bench_util::keep(evaluate(sofr, swap, value, warm));
      for (const std::string& tenor : kTenors) {
        const core::MarketView shocked(
            sofr,
            quotes::Scenario{{{"ois_USD_SOFR_" + tenor, 1e-4, quotes::ScenarioType::Absolute}}});
        bench_util::keep(evaluate(sofr, swap, value, shocked));
      }
    }));
  }
  const double value_median = bench_util::median(value_ns);
  const double risk_median = bench_util::median(risk_ns);
  const double bump_median = bench_util::median(bump_ns);

  // SOFR is bootstrapped from quotes while the ESTR and EUR collateral curves arrive ready-made
  // through `extra`.
  core::PricingContext three = market({{MarketIndex::SOFR, "ois_USD_SOFR_"}}, euro_curves());
  if (auto ok = three.initialize(); !ok) fail(ok.error());
  // The USD leg pays 1.1e7 and the EUR leg receives 1e7, which match at the stored EUR/USD rate of
  // 1.1 (1e7 × 1.1 = 1.1e7).
  const XccyTrade xccy{
      instruments::FloatFloatCrossCurrencySwap<ad::Dual>(
          "XCCY10Y", xccy_leg(MarketIndex::SOFR, Currency::USD, 1.1e7, core::Side::PayShort, 0),
          xccy_leg(MarketIndex::ESTR, Currency::EUR, 1e7, core::Side::LongReceive, 1),
          Currency::USD, Currency::EUR, MarketIndex::SOFR, MarketIndex::ESTR),
      1.1e7, 1e7, kToday, core::Side::LongReceive};
  const core::MarketView warm_three = core::MarketView::base(three);
  // Untimed warm-up on the three-curve view before the timed runs.
  evaluate(three, xccy, value_and_risk, warm_three);
  const double xccy_us = bench_util::median_time<std::micro>(
      kRuns, [&] { bench_util::keep(evaluate(three, xccy, value_and_risk, warm_three)); });

  // Cost of adding every quote's sensitivity, relative to value alone.
  std::printf("pricing.swap_value_and_risk_vs_value_ratio: %.3f\n", risk_median / value_median);
  // Twenty-one value-only valuations measured against a single value-with-risk valuation.
  std::printf("pricing.swap_bump_and_revalue_vs_value_and_risk_ratio: %.3f\n",
              bump_median / risk_median);
  std::printf("pricing.xccy_swap_10y_value_and_risk_us: %.3f\n", xccy_us);
  return 0;
}
