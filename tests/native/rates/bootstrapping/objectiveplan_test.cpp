// The objective's pricing plan against the bootstrap step evaluation: for each instrument kind
// the plan takes, on each trial method it takes it on, the plan's residuals are the generic
// pricer's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bootstrapmarket.hpp"
#include "quotes/fixingstore.hpp"
#include "rates/bootstrapping/bootstrapcalibrationinstrument.hpp"
#include "rates/bootstrapping/multicurvebootstrapper.hpp"
#include "rates/bootstrapping/objectiveplan.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using namespace testing;
using math::Interpolator;

const MarketIndex kEurCollateral =
    MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD);

struct PlanRow {
  const char* name;
  MarketIndex index;
  QuoteMap quotes;
  Interpolator trial;
  Interpolator sofr;  // the parent's method: the trial's own is interpolated, any other sampled
  double tolerance;   // 0: bit for bit
};

class PlanResiduals : public ::testing::TestWithParam<PlanRow> {};

// The parents (SOFR from OIS quotes, ESTR from quoted zero rates) are solved; the trial curve is
// a made-up one with uneven forward rates, so that every residual is far from zero.
TEST_P(PlanResiduals, EqualTheStepEvaluation) {
  const PlanRow& row = GetParam();
  const QuoteMap estr{{"zerorate_EUR_ESTR_1Y", 0.024}, {"zerorate_EUR_ESTR_10Y", 0.026}};
  const QuoteMap all = merged(merged(sofr_quotes(), estr), row.quotes);
  quotes::FxStore fx;
  ASSERT_OK(fx.add_fx_rate(currencies::Currency::EUR, currencies::Currency::USD, ad::Dual(1.1)));
  const quotes::FixingStore fixings;
  const BootstrapDiscountPolicy policy = sofr_policy();
  SolvedCurves parents;
  if (row.index != MarketIndex(MarketIndex::SOFR)) {
    CurveConfiguration sofr = definition(MarketIndex::SOFR, sofr_quotes());
    sofr.interpolator = row.sofr;
    auto built = MultiCurveBootstrapper({sofr, definition(MarketIndex::ESTR, estr)}, policy)
                     .with_market_stores(fx, fixings)
                     .bootstrap_with_snapshots(store_of(all), quotes::Level::Mid);
    ASSERT_OK(built);
    parents = std::move(built->solved);
  }
  const CurveConfiguration own = resolved_with(definition(row.index, row.quotes), all, fx);
  const std::vector<quotes::CalibrationInstrument>& instruments = *own.calibration_instruments;

  BootstrappedCurve trial;
  trial.times = {0.0};
  trial.discount_factors = {1.0};
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const double t = own.day_counter.year_fraction(kReference, instruments[i].pillar_date);
    trial.times.push_back(t);
    trial.discount_factors.push_back(std::exp(-(0.03 + 0.01 * static_cast<double>(i % 3)) * t));
  }
  trial.market_index = row.index;
  trial.reference_date = kReference;
  trial.interpolation = row.trial;
  trial.day_counter = own.day_counter;
  const std::vector<double> x(trial.discount_factors.begin() + 1, trial.discount_factors.end());

  const BootstrapStep step(parents, trial, policy, fx, &fixings);
  const auto plan = detail::make_plan(instruments, trial, parents, policy, step);
  ASSERT_TRUE(plan->generic.empty()) << "an instrument of the row is not planned";
  std::vector<double> planned(instruments.size(), 0.0);
  plan->evaluate(x, planned);

  const BootstrapStepEvaluation evaluation(step);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    auto generic = evaluation.price(instruments[i]);
    ASSERT_OK(generic);
    EXPECT_GT(std::abs(*generic), 1e-6) << instruments[i].pillar_label();
    if (row.tolerance == 0.0) {
      EXPECT_EQ(planned[i], *generic) << instruments[i].pillar_label();
    } else {
      EXPECT_NEAR(planned[i], *generic, row.tolerance) << instruments[i].pillar_label();
    }
  }
}

const QuoteMap kSwaps{{"swap_USD_TermSOFR3m_1Y", 0.0415},
                      {"swap_USD_TermSOFR3m_5Y", 0.0381},
                      {"swap_USD_TermSOFR3m_10Y", 0.0388},
                      {"swap_USD_TermSOFR3m_30Y", 0.0387}};

// Log-linear plans interpolate exp(log D_a + (log D_r - log D_l) w) where the interpolator takes
// (D_r / D_l)^w D_a: equal factors but for a few ulps, so leg values on a unit notional agree
// to 1e-14. Linear plans use the interpolator's own expression and agree bit for bit.
constexpr double kLogLinear = 1e-14;

// Overnight legs whose coupons start and end on business days telescope; the 5Y basis swap holds a
// coupon ending on 2028-01-17, a SOFR holiday: its partial last observation is planned apart.
INSTANTIATE_TEST_SUITE_P(
    Bootstrap, PlanResiduals,
    ::testing::Values(
        // Overnight coupons on the trial curve itself.
        PlanRow{"OisLogLinear", MarketIndex::SOFR, sofr_quotes(), Interpolator::LogLinear,
                Interpolator::LogLinear, kLogLinear},
        PlanRow{"OisLinear", MarketIndex::SOFR, sofr_quotes(), Interpolator::Linear,
                Interpolator::Linear, 0.0},
        // Term coupons, discounted on a parent that the plan interpolates or samples.
        PlanRow{"SwapsLogLinear", MarketIndex::TermSOFR3m, kSwaps, Interpolator::LogLinear,
                Interpolator::LogLinear, kLogLinear},
        PlanRow{"SwapsLinear", MarketIndex::TermSOFR3m, kSwaps, Interpolator::Linear,
                Interpolator::Linear, 0.0},
        PlanRow{"SwapsOnSampledParent", MarketIndex::TermSOFR3m, kSwaps, Interpolator::Linear,
                Interpolator::CubicSpline, 0.0},
        PlanRow{"BasisSwaps",
                MarketIndex::TermSOFR1m,
                {{"basisswap_USD_TermSOFR1m_SOFR_6M", -0.0004},
                 {"basisswap_USD_TermSOFR1m_SOFR_1Y", -0.0005},
                 {"basisswap_USD_TermSOFR1m_SOFR_2Y", -0.0006}},
                Interpolator::Linear,
                Interpolator::Linear,
                0.0},
        // Legs in two currencies, the ESTR leg fixed on quoted zero rates.
        PlanRow{"CrossCurrencySwaps",
                kEurCollateral,
                {{"floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_6M", -0.0016},
                 {"fixfloatcrosscurrencyswap_USD_ESTR_EUR_1Y", 0.041},
                 {"floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_18M", -0.0015},
                 {"fixfloatcrosscurrencyswap_USD_ESTR_EUR_2Y", 0.040}},
                Interpolator::Linear,
                Interpolator::Linear,
                0.0},
        PlanRow{"BasisSwapsEndingOnAHoliday",
                MarketIndex::TermSOFR1m,
                {{"basisswap_USD_TermSOFR1m_SOFR_1Y", -0.0005},
                 {"basisswap_USD_TermSOFR1m_SOFR_5Y", -0.0007}},
                Interpolator::LogLinear,
                Interpolator::LogLinear,
                kLogLinear},
        // Prices per 100, planned on log-linear curves only. The plan also cancels the
        // disbursements in closed form where the step evaluation discounts them and divides them
        // back out: a few ulps of a price of 100 on top.
        PlanRow{"Bonds",
                MarketIndex::TermSOFR12m,
                {{"fixedratebond_USD_TermSOFR12m_2Y_0.04_AnchorPrice", 100.5},
                 {"fixedratebond_USD_TermSOFR12m_5Y_0.035_AnchorYield", 0.038},
                 {"fixedratebond_USD_TermSOFR12m_10Y_0.04_AnchorPrice", 99.0}},
                Interpolator::LogLinear,
                Interpolator::LogLinear,
                1e-12}),
    [](const ::testing::TestParamInfo<PlanRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix::rates
