// The XVA engine end to end on given curves: without volatility the cube is the discounted-cashflow
// value and CVA and FVA follow the profile formulas; with volatility the exposures follow the LGM
// closed form, the aggregator sensitivities the profiles and the market sensitivities same-seed
// bumps; worker counts, the caller's tape, and every refused set-up and run.
#include "xva/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ad/tape.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "models/hwmarket.hpp"
#include "pricers/cashflows/dcfmarket.hpp"
#include "support/result.hpp"
#include "xva/makecontigentclaim.hpp"

namespace kestrix::xva {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;
using utils::ErrorKind;

// Builds one fixed four-curve market, turns swap, bond and cross-currency flow lists into netting
// sets of contingent claims, runs the XVA engine and checks its cubes, figures and sensitivities
// against values recomputed here from plain double copies of the same curves. Market owns the
// pricing context and market data every test starts from; config, csa_terms and netting_set build
// the engine and trade inputs, and dcf_value, value_of, sensitivity, total_xva and cube_of read
// the results back. The parameterized suites change one item of an otherwise valid configuration
// or netting set and expect the named error. The tape test rewinds the forward tape before and
// after, because it records a leaf of its own around the runs.
const Date kToday = Date::from_ymd(2025, 1, 15);
// The EUR/USD collateral index: the CSA discount curve of EUR flows, simulated through a model
// derived from ESTR in config.
const MarketIndex kColl = MarketIndex::collateral(Currency::EUR, Currency::USD);
// Actual365 gives the year fractions of the curve factors and of the CVA and FVA intervals;
// Actual360 is the accrual basis of coupons.
const time::DayCounter kA365(time::DayCounter::Actual365);
const time::DayCounter kA360(time::DayCounter::Actual360);

// Six pillars as day offsets from t0, so every curve built by curve has labels prefix0 to prefix5.
std::vector<Date> curve_dates(Date t0 = kToday) {
  return {t0, t0 + 365, t0 + 730, t0 + 1826, t0 + 3652, t0 + 7305};
}

// A flat continuous rate on Actual365 at the curve dates, each factor a labelled pillar.
core::DiscountCurveElement curve(const MarketIndex& index, double rate, const std::string& prefix,
                                 time::DayCounter dc = kA365, Date t0 = kToday) {
  // Factors use Actual365 time whatever dc is, so two curves that differ only in dc agree by date;
  // rate 0.035 at 730 days gives exp(-0.07), about 0.9324.
  std::vector<ad::Dual> dfs;
  std::vector<std::string> labels;
  for (Date d : curve_dates(t0)) {
    dfs.emplace_back(std::exp(-rate * kA365.year_fraction(t0, d)));
    // The label index is the count of labels so far, so the labels run prefix0, prefix1 and so on
    // in pillar order.
    labels.push_back(prefix + std::to_string(labels.size()));
  }
  auto made = rates::DiscountTermStructure<ad::Dual>::make(curve_dates(t0), std::move(dfs), dc,
                                                           math::Interpolator::LogLinear, true);
  // These labels become the names of the curve's entries in ExposureResult::sensitivities.
  auto labelled = std::move(*made).with_pillar_labels(std::move(labels));
  return {index, std::make_unique<rates::DiscountTermStructure<ad::Dual>>(std::move(*labelled))};
}

// The common starting market: a EUR/USD spot and four flat discount curves, with a base context on
// SOFR in USD.
struct Market {
  // Kept next to the FX store so dcf_value can convert EUR flows at the same spot the engine sees.
  double eur_usd = 1.1;
  core::PricingContext context;
  core::MarketData data;

  // sofr_dc changes only the base curve's day counter; its factors by date stay the same, which
  // the first test relies on.
  explicit Market(double spot = 1.1, time::DayCounter sofr_dc = kA365) : eur_usd(spot) {
    quotes::FxStore fx;
    // Inside a constructor a failed add is reported but construction continues with an empty FX
    // store.
    EXPECT_TRUE(fx.add_fx_rate(Currency::EUR, Currency::USD, spot));
    context = core::PricingContext()
                  .with_quote_store(quotes::QuoteStore(kToday))
                  .with_fx_store(std::move(fx))
                  .with_base_index(MarketIndex::SOFR)
                  .with_base_currency(Currency::USD);
    // SOFR at 3.5%, ESTR at 2.5%, collateral at 2.7% and TermSOFR3m at 3.7%; config gives
    // TermSOFR3m no model, so it is snapshotted but not simulated.
    data.elements.discount_curves.emplace(MarketIndex::SOFR,
                                          curve(MarketIndex::SOFR, 0.035, "SOFR_", sofr_dc));
    data.elements.discount_curves.emplace(MarketIndex::ESTR,
                                          curve(MarketIndex::ESTR, 0.025, "ESTR_"));
    data.elements.discount_curves.emplace(kColl, curve(kColl, 0.027, "COLL_"));
    data.elements.discount_curves.emplace(MarketIndex::TermSOFR3m,
                                          curve(MarketIndex::TermSOFR3m, 0.037, "TERM_"));
  }

  // The market view is the base view of the same context, so quotes and curves come from one
  // source.
  [[nodiscard]] utils::Result<XvaEngine> engine(XvaEngineConfig config) const {
    return XvaEngine::from_market(context, data, core::MarketView::base(context),
                                  std::move(config));
  }
  // Rebuilds a curve from its nodes with the dual values stripped, keeping dates, day counter and
  // log-linear interpolation, so reference values are computed off the tape on the same curve the
  // engine reads.
  [[nodiscard]] rates::DiscountTermStructure<double> plain(const MarketIndex& index) const {
    const auto c = data.elements.discount_curve(index)->curve();
    std::vector<Date> dates;
    std::vector<double> dfs;
    const auto nodes = c->nodes();
    for (const auto& [d, x] : *nodes) {
      dates.push_back(d);
      dfs.push_back(x.value());
    }
    return *rates::DiscountTermStructure<double>::make(dates, dfs, *c->day_counter(),
                                                       math::Interpolator::LogLinear, true);
  }
};

// A model with a constant sigma, a one-element fixed schedule, and no driver.
LgmModelConfig fixed(const MarketIndex& index, double lambda, double sigma) {
  return {index, lambda, models::GaussianParameterSource::fixed({sigma}), std::nullopt};
}

// SOFR and ESTR get their own lambda and sigma; the collateral curve sets only its driver ESTR,
// since the set-up refuses a driver combined with lambda or a parameter source. EUR is the only FX
// model, with fx_vol and rho 0.3.
XvaEngineConfig config(double sigma, double fx_vol, std::size_t paths) {
  XvaEngineConfig c;
  c.model_configs = {fixed(MarketIndex::SOFR, 0.03, sigma),
                     fixed(MarketIndex::ESTR, 0.02, sigma),
                     {kColl, std::nullopt, std::nullopt, MarketIndex::ESTR}};
  c.fx_configs = {{Currency::EUR, fx_vol, 0.3}};
  c.n_paths = paths;
  // A fixed seed makes separate engines with the same inputs draw the same paths, which the bump
  // and worker tests need.
  c.seed = 11;
  c.frequency = time::Frequency::Monthly;
  return c;
}

// A credit spread of 0.012 with recovery 0.4 gives the hazard rate 0.012 / 0.6 = 0.02 used in the
// reference formulas; 0.004 is the FVA funding spread.
CsaTerms csa_terms() {
  CsaTerms csa;
  csa.collateral_index = MarketIndex::SOFR;
  csa.collateral_currency = Currency::USD;
  csa.credit_spread = 0.012;
  csa.recovery = 0.4;
  csa.funding_spread = 0.004;
  return csa;
}

// One flow of a trade; the amount per unit of notional is fixed or a floating coupon.
struct Flow {
  Currency currency;
  core::Side side;
  double notional;
  Date pay;
  std::optional<double> fixed;  // amount per unit
  MarketIndex index = MarketIndex::SOFR;
  // Both the fixing date and the accrual start of a floating coupon.
  Date start{};
  double spread = 0.0;
};

// Every claim gets leg id 0; a fixed flow pays FixedAmount of its per-unit amount, a floating flow
// a coupon on its index fixed at start, accruing from start to pay on Actual360 plus the spread.
ContingentClaim make_claim(const std::string& trade, const Flow& f) {
  MakeContingentClaim m;
  m.trade_id = trade;
  m.leg_id = 0;
  m.payment_date = f.pay;
  m.currency = f.currency;
  m.notional = f.notional;
  m.side = f.side;
  if (f.fixed) {
    m.evaluation_strategy = FixedAmount{*f.fixed};
  } else {
    m.evaluation_strategy = FloatingCoupon{f.spread, kA360};
    m.market_index = f.index;
    m.fixing_date = f.start;
    m.accrual_start = f.start;
    m.accrual_end = f.pay;
  }
  return *std::move(m).build();
}

// Quarterly fixed against floating from `start`, and a bond of annual coupons plus redemption.
std::vector<Flow> swap_flows(Date start, int years, double notional) {
  std::vector<Flow> out;
  for (int q = 1; q <= 4 * years; ++q) {
    // Periods are whole months from start, so consecutive quarters touch and each floating coupon
    // starts where the previous one ends.
    const Date s = start + time::Period(3 * (q - 1), time::TimeUnit::Months);
    const Date e = start + time::Period(3 * q, time::TimeUnit::Months);
    out.push_back(
        {Currency::USD, core::Side::LongReceive, notional, e, kA360.year_fraction(s, e) * 0.036});
    out.push_back({Currency::USD, core::Side::PayShort, notional, e, std::nullopt,
                   MarketIndex::SOFR, s, 0.001});
  }
  return out;
}

// Three annual 4% coupons on Actual365 accrual, all received, plus the redemption of 1.0 on the
// third coupon's date, so that date carries two flows.
std::vector<Flow> bond_flows(double notional) {
  std::vector<Flow> out;
  for (int y = 1; y <= 3; ++y) {
    const Date s = kToday + time::Period(y - 1, time::TimeUnit::Years);
    const Date e = kToday + time::Period(y, time::TimeUnit::Years);
    out.push_back(
        {Currency::USD, core::Side::LongReceive, notional, e, kA365.year_fraction(s, e) * 0.04});
  }
  out.push_back({Currency::USD, core::Side::LongReceive, notional,
                 kToday + time::Period(3, time::TimeUnit::Years), 1.0});
  return out;
}

// Receive ESTR + notional in EUR, pay SOFR + notional in USD.
std::vector<Flow> xccy_flows(double eur_notional, double usd_notional) {
  std::vector<Flow> out;
  for (int q = 1; q <= 12; ++q) {
    const Date s = kToday + time::Period(3 * (q - 1), time::TimeUnit::Months);
    const Date e = kToday + time::Period(3 * q, time::TimeUnit::Months);
    out.push_back({Currency::EUR, core::Side::LongReceive, eur_notional, e, std::nullopt,
                   MarketIndex::ESTR, s, 0.002});
    out.push_back({Currency::USD, core::Side::PayShort, usd_notional, e, std::nullopt,
                   MarketIndex::SOFR, s, 0.0});
  }
  const Date end = kToday + time::Period(3, time::TimeUnit::Years);
  out.push_back({Currency::EUR, core::Side::LongReceive, eur_notional, end, 1.0});
  out.push_back({Currency::USD, core::Side::PayShort, usd_notional, end, 1.0});
  return out;
}

// All claims of the set share one trade id; the CSA defaults to csa_terms.
NettingSet netting_set(const std::string& trade, const std::vector<Flow>& flows,
                       CsaTerms csa = csa_terms()) {
  std::vector<ContingentClaim> claims;
  for (const Flow& f : flows) claims.push_back(make_claim(trade, f));
  return NettingSet::with_csa_terms(std::move(claims), std::move(csa));
}

// The discounted-cashflow value as of `t` of the flows paying after `t`, in USD at today's spot,
// each flow discounted on its CSA curve (SOFR for USD, the EUR/USD collateral curve for EUR).
double dcf_value(const Market& m, const std::vector<Flow>& flows, Date t) {
  double total = 0.0;
  for (const Flow& f : flows) {
    if (!(f.pay > t)) continue;
    const auto disc = m.plain(f.currency == Currency::USD ? MarketIndex::SOFR : kColl);
    double amount = f.fixed.value_or(0.0);
    if (!f.fixed) {
      const auto proj = m.plain(f.index);
      amount = *proj.discount_factor(f.start) / *proj.discount_factor(f.pay) - 1.0 +
               f.spread * kA360.year_fraction(f.start, f.pay);
    }
    const double sign = f.side == core::Side::LongReceive ? 1.0 : -1.0;
    const double fx = f.currency == Currency::USD ? 1.0 : m.eur_usd;
    total += sign * amount * f.notional * *disc.discount_factor(f.pay) * fx;
  }
  return total;
}

// Returns the first figure for the set and measure; on a miss it records a failure and returns
// NaN, so the caller's comparison fails too.
double value_of(const ExposureResult& r, const std::string& set, const std::string& measure) {
  for (const XvaValue& v : *r.xva_values) {
    if (v.netting_set == set && v.measure == measure) return v.value;
  }
  ADD_FAILURE() << "no " << set << " " << measure;
  return NAN;
}

// Same lookup by label in the sensitivity list, with the same NaN on a miss.
double sensitivity(const ExposureResult& r, const std::string& label) {
  for (const auto& [l, x] : *r.sensitivities) {
    if (l == label) return x;
  }
  ADD_FAILURE() << "no sensitivity " << label;
  return NAN;
}

// Sums every measure of every netting set: the scalar the bump test differentiates.
double total_xva(const ExposureResult& r) {
  double t = 0.0;
  for (const XvaValue& v : *r.xva_values) t += v.value;
  return t;
}

// On a miss it records a failure and returns the first cube.
const NpvCube& cube_of(const ExposureResult& r, const std::string& set) {
  for (const NpvCube& c : r.npv_cubes) {
    if (c.netting_set == set) return c;
  }
  ADD_FAILURE() << "no cube " << set;
  return r.npv_cubes.front();
}

// ---- Without volatility -------------------------------------------------------------------------

TEST(XvaEngine, WithoutVolatilityTheCubeIsTheDiscountedCashflowValue) {
  // An Actual360 base curve is read by date like the pricer does.
  for (time::DayCounter sofr_dc : {kA365, kA360}) {
    // Both day counters must give the same cube, since the engine reads the base curve by date as
    // the reference does.
    const Market m(1.1, sofr_dc);
    // Zero sigma and zero FX vol make the four paths identical, so one path's values are the
    // expectation.
    auto engine = m.engine(config(0.0, 0.0, 4));
    ASSERT_OK(engine);
    const auto swap = swap_flows(kToday, 5, 1e6);
    const auto bond = bond_flows(1e6);
    const auto xccy = xccy_flows(1e6, 1.1e6);
    std::map<std::string, NettingSet> sets{{"SWAP", netting_set("S", swap)},
                                           {"BOND", netting_set("B", bond)},
                                           {"XCCY", netting_set("X", xccy)}};
    auto r = engine->run(sets, 2);
    ASSERT_OK(r);
    // Claims asking the same share a request, across netting sets too: 20 USD fixed payment
    // dates, 20 SOFR periods, 12 ESTR periods and the EUR notional.
    EXPECT_EQ(engine->setup.requests.size(), 53u);
    const auto base = m.plain(MarketIndex::SOFR);
    for (const auto& [name, flows] :
         std::map<std::string, std::vector<Flow>>{{"SWAP", swap}, {"BOND", bond}, {"XCCY", xccy}}) {
      const NpvCube& cube = cube_of(*r, name);
      ASSERT_EQ(cube.npvs.size(), 4u);
      // Path 0 at the first grid date; the tolerance is 1e-10 of the 1e6 notional.
      EXPECT_NEAR(cube.npvs[0][0], dcf_value(m, flows, kToday), 1e-10 * 1e6) << name;
      // The XCCY cube is checked only at today.
      if (name == "XCCY") continue;  // the FX forward is stepped, not a closed form
      // EE(t_i) DF(t_i) is the value today of the flows still to come.
      const auto ee = cube.ee();
      const auto epe = cube.epe();
      double cva = 0.0, fva = 0.0;
      // 0.012 / (1 - 0.4) = 0.02.
      const double hazard = 0.012 / 0.6;
      for (std::size_t i = 0; i < cube.dates.size(); ++i) {
        const Date t = cube.dates[i];
        const double df = *base.discount_factor(t);
        EXPECT_NEAR(ee[i] * df, dcf_value(m, flows, t), 1e-10 * 1e6)
            << name << " " << t.to_string();
        // CVA and FVA sum over intervals from the previous grid date, valued at the interval's
        // end, so the first date opens no interval.
        if (i == 0) continue;
        const double s0 = std::exp(-hazard * kA365.year_fraction(kToday, cube.dates[i - 1]));
        const double s1 = std::exp(-hazard * kA365.year_fraction(kToday, t));
        // 0.6 is one minus recovery; CVA weighs positive discounted exposure by the default
        // probability of the interval, s0 - s1.
        cva += 0.6 * std::max(ee[i] * df, 0.0) * (s0 - s1);
        // FVA uses EE, not EPE, so negative exposure lowers it.
        fva += ee[i] * df * 0.004 * kA365.year_fraction(cube.dates[i - 1], t);
        // With identical paths, the mean of positive parts equals the positive part of the mean.
        EXPECT_EQ(epe[i], std::max(ee[i], 0.0));
      }
      EXPECT_NEAR(value_of(*r, name, "CVA"), cva, 1e-10 * 1e6) << name;
      EXPECT_NEAR(value_of(*r, name, "FVA"), fva, 1e-10 * 1e6) << name;
    }
    // The grid runs monthly from today to the last payment.
    const NpvCube& swap_cube = cube_of(*r, "SWAP");
    EXPECT_EQ(swap_cube.dates.front(), kToday);
    EXPECT_EQ(swap_cube.dates.back(), kToday + time::Period(5, time::TimeUnit::Years));
    // 60 monthly steps over five years plus today give 61 dates.
    EXPECT_EQ(swap_cube.dates.size(), 61u);
  }
}

// ---- With volatility ----------------------------------------------------------------------------

TEST(XvaEngine, ZeroBondExposureFollowsTheLgmClosedForm) {
  const Market m;
  const double sigma = 0.01, lambda = 0.03;
  // 4096 paths keep the standard error small next to the convexity effect checked below.
  XvaEngineConfig c = config(sigma, 0.0, 4096);
  // With no FX model the only simulated driver of a USD zero bond is SOFR.
  c.fx_configs.clear();
  c.frequency = time::Frequency::Monthly;
  auto engine = m.engine(c);
  ASSERT_OK(engine);
  const Date maturity = kToday + time::Period(5, time::TimeUnit::Years);
  // One unit of USD received at five years.
  std::map<std::string, NettingSet> sets{
      {"ZB", netting_set("Z", {{Currency::USD, core::Side::LongReceive, 1.0, maturity, 1.0}})}};
  auto r = engine->run(sets, 4);
  ASSERT_OK(r);
  const NpvCube& cube = cube_of(*r, "ZB");
  const auto ee = cube.ee();
  const auto sofr = m.plain(MarketIndex::SOFR);
  // The LGM function H(t) = (1 - exp(-lambda t)) / lambda.
  auto h = [&](double t) { return (1.0 - std::exp(-lambda * t)) / lambda; };
  // The first date and the last, the maturity when the bond pays, are left out.
  for (std::size_t i = 1; i + 1 < cube.dates.size(); ++i) {
    const double t = kA365.year_fraction(kToday, cube.dates[i]);
    const double big_t = kA365.year_fraction(kToday, maturity);
    // zeta(t) = sigma^2 (exp(2 lambda t) - 1) / (2 lambda), the variance of the LGM state.
    const double zeta = sigma * sigma * std::expm1(2 * lambda * t) / (2 * lambda);
    // The forward bond price DF(T) / DF(t) times the convexity factor exp(-H(t) (H(T) - H(t))
    // zeta(t)).
    const double expected = *sofr.discount_factor(maturity) / *sofr.discount_factor(cube.dates[i]) *
                            std::exp(-h(t) * (h(big_t) - h(t)) * zeta);
    // The seed spread of the mean from the antithetic pair means.
    double sum = 0.0, squares = 0.0;
    // Paths 2k and 2k+1 form an antithetic pair; their means are independent samples, which gives
    // an honest standard error.
    const std::size_t pairs = cube.npvs.size() / 2;
    for (std::size_t k = 0; k < pairs; ++k) {
      const double v = 0.5 * (cube.npvs[2 * k][i] + cube.npvs[2 * k + 1][i]);
      sum += v;
      squares += v * v;
    }
    const double mean = sum / pairs;
    const double se = std::sqrt(std::max(squares / pairs - mean * mean, 0.0) / (pairs - 1));
    // Four standard errors plus 1e-5 of the value leave room for the pair noise.
    EXPECT_NEAR(ee[i], expected, 4 * se + 1e-5 * expected) << cube.dates[i].to_string();
    // Beyond the first two dates the convexity factor must differ from one by more than 1e-5, so
    // the check tells the closed form apart from the plain forward.
    EXPECT_GT(std::abs(1.0 - expected * *sofr.discount_factor(cube.dates[i]) /
                                 *sofr.discount_factor(maturity)),
              i > 2 ? 1e-5 : 0.0);
  }
}

TEST(XvaEngine, AggregatesAndTheirSensitivitiesFollowTheProfiles) {
  const Market m;
  // Nonzero rate and FX volatility, so EPE and EE differ and the aggregator formulas are exercised
  // on real profiles.
  auto engine = m.engine(config(0.01, 0.1, 200));
  ASSERT_OK(engine);
  const auto swap = swap_flows(kToday, 5, 1e6);
  std::map<std::string, NettingSet> sets{{"SWAP", netting_set("S", swap)}};
  auto r = engine->run(sets, 3);
  ASSERT_OK(r);
  const NpvCube& cube = cube_of(*r, "SWAP");
  const auto epe = cube.epe();
  const auto ee = cube.ee();
  const auto base = m.plain(MarketIndex::SOFR);
  const double s = 0.012, rec = 0.4, fs = 0.004;
  // Hazard rate 0.02 from spread and recovery.
  const double h = s / (1 - rec);
  double cva = 0, fva = 0, d_spread = 0, d_recovery = 0, d_funding = 0;
  for (std::size_t i = 1; i < cube.dates.size(); ++i) {
    const double t0 = kA365.year_fraction(kToday, cube.dates[i - 1]);
    const double t1 = kA365.year_fraction(kToday, cube.dates[i]);
    const double f = *base.discount_factor(cube.dates[i]);
    const double s0 = std::exp(-h * t0), s1 = std::exp(-h * t1);
    // CVA weighs EPE, unlike FVA below, which weighs EE.
    cva += (1 - rec) * epe[i] * f * (s0 - s1);
    // dS/ds = -t S / (1 - R); dS/dR = -t s S / (1 - R)^2.
    d_spread += epe[i] * f * (-t0 * s0 + t1 * s1);
    // Product rule on (1 - R)(s0 - s1): the first term comes from d(1 - R)/dR = -1, the second
    // from the survival factors' dependence on R.
    d_recovery += -epe[i] * f * (s0 - s1) +
                  (1 - rec) * epe[i] * f *
                      (-t0 * s / std::pow(1 - rec, 2) * s0 + t1 * s / std::pow(1 - rec, 2) * s1);
    const double tau = kA365.year_fraction(cube.dates[i - 1], cube.dates[i]);
    fva += ee[i] * fs * tau * f;
    // FVA is linear in the funding spread, so its derivative is the FVA divided by 0.004.
    d_funding += ee[i] * tau * f;
  }
  const double scale = 1e6;
  EXPECT_NEAR(value_of(*r, "SWAP", "CVA"), cva, 1e-10 * scale);
  EXPECT_NEAR(value_of(*r, "SWAP", "FVA"), fva, 1e-10 * scale);
  EXPECT_NEAR(sensitivity(*r, "SWAP.CVA.credit_spread"), d_spread, 1e-10 * scale);
  EXPECT_NEAR(sensitivity(*r, "SWAP.CVA.recovery"), d_recovery, 1e-10 * scale);
  EXPECT_NEAR(sensitivity(*r, "SWAP.FVA.funding_spread"), d_funding, 1e-10 * scale);
  // A positive CVA keeps the comparisons from passing on all-zero values.
  EXPECT_GT(cva, 0.0);
}

// The total of all figures against re-runs with the same seed.
TEST(XvaEngine, MarketSensitivitiesMatchSameSeedBumps) {
  // Few paths are enough, because every bumped run draws the same paths from seed 11 and the noise
  // cancels in the difference.
  const std::size_t paths = 64;
  // Each bump builds a new market and engine, so the spot bump reaches the FX store and the credit
  // bumps reach the CSA.
  auto run_with = [&](double spot, double spread, double recovery) {
    const Market m(spot);
    auto engine = m.engine(config(0.01, 0.12, paths));
    CsaTerms csa = csa_terms();
    csa.credit_spread = spread;
    csa.recovery = recovery;
    std::map<std::string, NettingSet> sets{{"XCCY", netting_set("X", xccy_flows(1e6, 1.1e6), csa)}};
    return *engine->run(sets, 2);
  };
  const ExposureResult r = run_with(1.1, 0.012, 0.4);
  // Central difference with a spot bump of 1e-5: (f(+h) - f(-h)) / (2h).
  const double fd_spot =
      (total_xva(run_with(1.1 + 1e-5, 0.012, 0.4)) - total_xva(run_with(1.1 - 1e-5, 0.012, 0.4))) /
      2e-5;
  // Credit spread and recovery are bumped by 1e-6.
  const double fd_spread =
      (total_xva(run_with(1.1, 0.012 + 1e-6, 0.4)) - total_xva(run_with(1.1, 0.012 - 1e-6, 0.4))) /
      2e-6;
  const double fd_recovery =
      (total_xva(run_with(1.1, 0.012, 0.4 + 1e-6)) - total_xva(run_with(1.1, 0.012, 0.4 - 1e-6))) /
      2e-6;
  for (const auto& [label, fd] :
       std::vector<std::pair<std::string, double>>{{"FX.EURUSD.spot", fd_spot},
                                                   {"XCCY.CVA.credit_spread", fd_spread},
                                                   {"XCCY.CVA.recovery", fd_recovery}}) {
    const double ad = sensitivity(r, label);
    // Differences above one in size make the relative tolerance meaningful.
    EXPECT_GT(std::abs(fd), 1.0) << label;
    // The engine's adjoint sensitivity must match the bump to 1e-5 relative.
    EXPECT_NEAR(ad, fd, 1e-5 * std::abs(fd)) << label;
  }
}

TEST(XvaEngine, LabelsNameEveryMarketAndAggregatorInput) {
  const Market m;
  auto engine = m.engine(config(0.01, 0.1, 8));
  ASSERT_OK(engine);
  std::map<std::string, NettingSet> sets{{"XCCY", netting_set("X", xccy_flows(1e6, 1.1e6))}};
  auto r = engine->run(sets, 1);
  ASSERT_OK(r);
  std::vector<std::string> labels;
  for (const auto& [label, x] : *r->sensitivities) labels.push_back(label);
  std::vector<std::string> expected;
  // Three simulated curves with six pillars each give 18 curve labels; TermSOFR3m's TERM_ labels
  // are absent because it is not simulated.
  for (const std::string prefix : {"COLL_", "ESTR_", "SOFR_"})
    for (int i = 0; i < 6; ++i) expected.push_back(prefix + std::to_string(i));
  // FX spot and vol, then one credit spread, recovery and funding spread label per netting set.
  expected.insert(expected.end(), {"FX.EURUSD.spot", "FX.EURUSD.vol", "XCCY.CVA.credit_spread",
                                   "XCCY.CVA.recovery", "XCCY.FVA.funding_spread"});
  // The engine's list is compared in sorted order with no other entries allowed.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(labels, expected);
  // The receiver of EUR floating gains as the EUR curve falls.
  EXPECT_NE(sensitivity(*r, "ESTR_3"), 0.0);
  EXPECT_NE(sensitivity(*r, "SOFR_3"), 0.0);
}

TEST(XvaEngine, WorkerCountDoesNotChangeResultsNorTheCallersTape) {
  const Market m;
  auto engine = m.engine(config(0.01, 0.1, 50));
  ASSERT_OK(engine);
  std::map<std::string, NettingSet> sets{{"XCCY", netting_set("X", xccy_flows(1e6, 1.1e6))},
                                         {"SWAP", netting_set("S", swap_flows(kToday, 5, 1e6))}};
  // The caller's own forward tape is left recording during the runs, so the engine must leave it
  // intact.
  ad::Tape::rewind_to_init_fwd();
  ad::Tape::start_recording_fwd();
  // A leaf of the caller's, whose place on the tape must survive the runs.
  const ad::Dual mine = ad::Dual::new_leaf(2.5);
  const std::size_t length = ad::Tape::len_fwd();
  // One worker is the reference.
  auto one = engine->run(sets, 1);
  ASSERT_OK(one);
  // Results must match exactly, not within a tolerance, so the engine's sums must not depend on
  // how paths are split among workers.
  for (std::size_t workers : {2u, 8u}) {
    auto many = engine->run(sets, workers);
    ASSERT_OK(many);
    ASSERT_EQ(many->xva_values->size(), one->xva_values->size());
    for (std::size_t i = 0; i < one->xva_values->size(); ++i)
      EXPECT_EQ((*many->xva_values)[i].value, (*one->xva_values)[i].value);
    EXPECT_EQ(*many->sensitivities, *one->sensitivities);
    for (std::size_t s = 0; s < one->npv_cubes.size(); ++s)
      EXPECT_EQ(many->npv_cubes[s].npvs, one->npv_cubes[s].npvs);
  }
  // After all runs the caller's tape still records, has the same length, and still holds its leaf.
  EXPECT_TRUE(ad::Tape::is_recording_fwd());
  EXPECT_EQ(ad::Tape::len_fwd(), length);
  EXPECT_TRUE(mine.on_tape());
  // Stopping and rewinding leaves later tests an empty tape.
  ad::Tape::stop_recording_fwd();
  ad::Tape::rewind_to_init_fwd();
}

// ---- Set-up ----------------------------------------------------------------------------------

TEST(XvaEngineSetup, SnapshotsAndResolvedParameters) {
  const Market m;
  auto engine = m.engine(config(0.01, 0.1, 8));
  ASSERT_OK(engine);
  const InternalModelSetup& s = engine->setup;
  // Only the three modelled curves are snapshotted for simulation: SOFR, ESTR and the collateral
  // curve.
  EXPECT_EQ(s.curves.size(), 3u);
  // A fixed sigma resolves to a single step starting at time 0.
  EXPECT_EQ(s.lgm_params.at(MarketIndex::SOFR).sigma_schedule,
            (std::vector<std::pair<double, double>>{{0.0, 0.01}}));
  // Fixed parameters carry no vol pillars, so no vol labels appear.
  EXPECT_FALSE(s.lgm_params.at(MarketIndex::SOFR).vol_pillars);
  // The derived collateral model takes its driver and inherits ESTR's lambda 0.02.
  EXPECT_EQ(s.lgm_params.at(kColl).driver, MarketIndex::ESTR);
  EXPECT_EQ(s.lgm_params.at(kColl).lambda, 0.02);
  EXPECT_EQ(s.fx_spots.at(Currency::EUR), 1.1);
  EXPECT_EQ(s.curves.at(MarketIndex::SOFR).pillar_labels.front(), "SOFR_0");
  // Every curve of the market is snapshotted, simulated or not.
  EXPECT_EQ(engine->discount_curves.size(), 4u);
  EXPECT_TRUE(engine->discount_curves.contains(MarketIndex::TermSOFR3m));
  EXPECT_EQ(s.day_counter, kA365);
  // Requests are filled by run, so a fresh engine has none.
  EXPECT_TRUE(s.requests.empty());
}

struct SetupCase {
  std::string name;
  // Changes one item of a valid config.
  void (*change)(XvaEngineConfig&);
  ErrorKind kind;
  std::string message;
};

class XvaEngineSetupFailure : public ::testing::TestWithParam<SetupCase> {};

// Set-up alone must fail with the expected kind and message.
TEST_P(XvaEngineSetupFailure, OneFaultyItem) {
  const Market m;
  XvaEngineConfig c = config(0.01, 0.1, 8);
  GetParam().change(c);
  EXPECT_ERR(m.engine(c), GetParam().kind, GetParam().message);
}

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, XvaEngineSetupFailure,
    ::testing::Values(
        SetupCase{"NoPaths", [](XvaEngineConfig& c) { c.n_paths = 0; }, ErrorKind::InvalidValueErr,
                  "n_paths must be positive"},
        SetupCase{"MissingCurve",
                  [](XvaEngineConfig& c) {
                    // A model for a credit index the market has no discount curve for.
                    c.model_configs.push_back(fixed(MarketIndex::credit("X"), 0.01, 0.01));
                  },
                  ErrorKind::NotFoundErr, "Discount curve not found for index Credit(\"X\")"},
        SetupCase{
            "NoSource", [](XvaEngineConfig& c) { c.model_configs[0].parameter_source.reset(); },
            ErrorKind::InvalidValueErr, "LgmModelConfig for SOFR must set `parameter_source`"},
        SetupCase{"NoLambda", [](XvaEngineConfig& c) { c.model_configs[0].lambda.reset(); },
                  ErrorKind::InvalidValueErr,
                  "LgmModelConfig for SOFR must set `lambda` (or use `driver`)"},
        SetupCase{
            "NegativeSigma",
            [](XvaEngineConfig& c) { c.model_configs[1] = fixed(MarketIndex::ESTR, 0.02, -1); },
            ErrorKind::InvalidValueErr,
            "Gaussian short-rate sigma must be finite and non-negative, got -1"},
        SetupCase{"DerivedWithLambda", [](XvaEngineConfig& c) { c.model_configs[2].lambda = 0.1; },
                  ErrorKind::InvalidValueErr,
                  "LgmModelConfig for COLL:EUR/USD: `driver` is mutually exclusive with `lambda` "
                  "and `parameter_source` because the curve inherits its driver's dynamics"},
        SetupCase{"DriverNotResolved",
                  [](XvaEngineConfig& c) { c.model_configs[2].driver = MarketIndex::TermSOFR3m; },
                  ErrorKind::NotFoundErr,
                  "Driver model TermSOFR3m for COLL:EUR/USD must be configured as a non-derived "
                  "LgmModelConfig"},
        SetupCase{"NoFxSpot",
                  [](XvaEngineConfig& c) {
                    // No GBP/USD rate is in the FX store.
                    c.fx_configs.push_back({Currency::GBP, 0.1, 0.0});
                  },
                  ErrorKind::NotFoundErr, "FX spot not found for GBP/USD"},
        SetupCase{"FxInBaseCurrency",
                  [](XvaEngineConfig& c) {
                    // USD is the base currency and needs no FX model.
                    c.fx_configs.push_back({Currency::USD, 0.1, 0.0});
                  },
                  ErrorKind::InvalidValueErr, "FX model for USD duplicates the base currency"},
        SetupCase{"NegativeFxVol", [](XvaEngineConfig& c) { c.fx_configs[0].fx_vol = -0.1; },
                  ErrorKind::InvalidValueErr,
                  "FxModelConfig for EUR needs a finite fx_vol >= 0 and rho in [-1, 1]"},
        SetupCase{"RhoAboveOne", [](XvaEngineConfig& c) { c.fx_configs[0].rho = 1.5; },
                  ErrorKind::InvalidValueErr,
                  "FxModelConfig for EUR needs a finite fx_vol >= 0 and rho in [-1, 1]"}),
    [](const auto& info) { return info.param.name; });

// Sigmas calibrated to three swaptions: one vol pillar per instrument, whose market vols become
// labelled inputs.
TEST(XvaEngineSetup, CalibratedSigmasCarryTheirVolPillars) {
  using namespace models::testing;
  HwMarket hw;
  hw.add_cube(atm_swaptions());
  core::MarketData data;
  data.elements = hw.store;
  // Replaces the kIndex discount curve with a flat 3% labelled curve at kRef, so the run has
  // pillar labels.
  data.elements.discount_curves.insert_or_assign(kIndex, curve(kIndex, 0.03, "TERM_", kA365, kRef));
  const core::PricingContext context =
      core::PricingContext().with_quote_store(hw.quotes).with_base_index(kIndex).with_base_currency(
          Currency::USD);
  XvaEngineConfig c;
  // The calibrated source still needs the mean reversion; the end of the test removes it.
  c.model_configs = {{kIndex, 0.03,
                      models::GaussianParameterSource::calibrated(calibration_to(true)),
                      std::nullopt}};
  c.n_paths = 16;
  c.frequency = time::Frequency::Quarterly;
  // The view is the quote store that holds the swaptions, not the context's base view.
  auto engine = XvaEngine::from_market(context, data, hw.quotes, c);
  ASSERT_OK(engine);
  const LgmResolvedParams& p = engine->setup.lgm_params.at(kIndex);
  // One sigma step and one vol pillar per calibration swaption.
  ASSERT_EQ(p.sigma_schedule.size(), 3u);
  ASSERT_TRUE(p.vol_pillars);
  ASSERT_EQ(p.vol_pillars->size(), 3u);
  const auto nodes = atm_swaptions();
  for (std::size_t i = 0; i < 3; ++i) {
    // Labels and market vols come from the swaption nodes in order, and each sigma rises with its
    // vol.
    EXPECT_EQ((*p.vol_pillars)[i].label, nodes[i].id);
    EXPECT_EQ((*p.vol_pillars)[i].market_vol, nodes[i].vol);
    EXPECT_GT((*p.vol_pillars)[i].dsigma_dvol, 0.0);
    EXPECT_GT(p.sigma_schedule[i].second, 0.0);
  }
  // Five annual periods: receive kIndex floating, pay a fixed 0.03 per unit each year.
  std::vector<Flow> flows;
  for (int y = 1; y <= 5; ++y) {
    flows.push_back({Currency::USD, core::Side::LongReceive, 1e6,
                     kRef + time::Period(y, time::TimeUnit::Years), std::nullopt, kIndex,
                     kRef + time::Period(y - 1, time::TimeUnit::Years), 0.0});
    flows.push_back({Currency::USD, core::Side::PayShort, 1e6,
                     kRef + time::Period(y, time::TimeUnit::Years), 0.03});
  }
  CsaTerms csa = csa_terms();
  // Collateral on kIndex, so the run discounts on the simulated kIndex curve.
  csa.collateral_index = kIndex;
  std::map<std::string, NettingSet> sets{{"NS", netting_set("T", flows, csa)}};
  auto r = engine->run(sets, 2);
  ASSERT_OK(r);
  // A swaption vol reaches the run's sensitivities under the swaption's id.
  EXPECT_NE(sensitivity(*r, nodes[1].id), 0.0);
  // Calibrating needs a mean reversion.
  c.model_configs[0].lambda.reset();
  EXPECT_ERR(XvaEngine::from_market(context, data, hw.quotes, c), InvalidValueErr,
             "LgmModelConfig for TermSOFR3m must set `lambda` to calibrate");
}

// A curve the market gives without nodes fails the set-up when simulated and is left out of the
// snapshots otherwise.
class NodelessCurve final : public core::ADCurveElement {
 public:
  Date reference_date() const override { return kToday; }
  utils::Result<ad::Dual> discount_factor(Date) const override { return ad::Dual(1.0); }
  utils::Result<ad::Dual> forward_rate(Date, Date, rates::Compounding,
                                       time::Frequency) const override {
    return ad::Dual(0.0);
  }
  // The absent node list is the one property this curve exists to give; everything else returns
  // constants.
  std::optional<rates::CurveNodes<ad::Dual>> nodes() const override { return std::nullopt; }
  std::optional<time::DayCounter> day_counter() const override { return kA365; }
  utils::Result<ad::Dual> discount_factor_from_time(double) const override { return ad::Dual(1.0); }
  utils::Result<ad::Dual> forward_rate_from_time(double, double) const override {
    return ad::Dual(0.0);
  }
  std::optional<core::PillarRefs> pillars() const override { return std::nullopt; }
  std::optional<std::vector<std::string>> pillar_labels() const override { return std::nullopt; }
  void put_pillars_on_tape() override {}
  utils::Result<std::unique_ptr<core::ADCurveElement>> clone_curve() const override {
    return std::make_unique<NodelessCurve>();
  }
};

TEST(XvaEngineSetup, CurveWithoutNodes) {
  // Non-const, so a curve can be added to its market data.
  Market m;
  m.data.elements.discount_curves.emplace(
      MarketIndex::EURIBOR3m,
      core::DiscountCurveElement(MarketIndex::EURIBOR3m, std::make_unique<NodelessCurve>()));
  auto engine = m.engine(config(0.01, 0.1, 8));
  ASSERT_OK(engine);
  // An unsimulated curve without nodes is skipped, not refused.
  EXPECT_FALSE(engine->discount_curves.contains(MarketIndex::EURIBOR3m));
  XvaEngineConfig c = config(0.01, 0.1, 8);
  // Simulating the same curve needs its nodes and fails the set-up.
  c.model_configs.push_back(fixed(MarketIndex::EURIBOR3m, 0.01, 0.01));
  EXPECT_ERR(m.engine(c), NotFoundErr, "Curve has no nodes");
}

// The market request of a context: its curves are bootstrapped on the way and every quote of the
// base curve carries a sensitivity.
TEST(XvaEngineSetup, BootstrapsTheContextsCurvesInOneRequest) {
  core::PricingContext context = pricers::testing::sofr_context();
  XvaEngineConfig c;
  c.model_configs = {fixed(MarketIndex::SOFR, 0.03, 0.01)};
  c.n_paths = 8;
  c.seed = 3;
  c.frequency = time::Frequency::Quarterly;
  const core::MarketView view = core::MarketView::base(context);
  // The provider path requests the market from the context, bootstrapping its curves.
  auto engine = XvaEngine::with_market_provider(context, view, c);
  ASSERT_OK(engine);
  // The bootstrapped SOFR curve carries the derivatives of its factors to its quotes.
  ASSERT_TRUE(engine->setup.curves.at(MarketIndex::SOFR).ift_sensitivities);
  std::map<std::string, NettingSet> sets{
      {"SWAP", netting_set("S", swap_flows(context.evaluation_date(), 2, 1e6))}};
  auto r = engine->run(sets, 2);
  ASSERT_OK(r);
  // The run reports a sensitivity to a bootstrap quote by its quote label.
  EXPECT_NE(sensitivity(*r, "ois_USD_SOFR_2Y"), 0.0);
  // This context's market has no ESTR curve, so modelling ESTR fails the set-up.
  c.model_configs.push_back(fixed(MarketIndex::ESTR, 0.03, 0.01));
  EXPECT_ERR(XvaEngine::with_market_provider(context, view, c), NotFoundErr,
             "Discount curve not found for index ESTR");
}

// ---- Run -------------------------------------------------------------------------------------

struct RunCase {
  std::string name;
  // Changes the fixture's netting set or configuration.
  void (*change)(std::vector<Flow>&, CsaTerms&, XvaEngineConfig&);
  ErrorKind kind;
  std::string message;
};

class XvaEngineRunFailure : public ::testing::TestWithParam<RunCase> {};

// Every case passes the set-up; its fault is found only by run.
TEST_P(XvaEngineRunFailure, OneFaultyItem) {
  Market m;
  quotes::FixingStore fixings;
  // The only stored fixing is the day before today.
  ASSERT_TRUE(fixings.add_fixing(MarketIndex::TermSOFR3m, kToday - 1, 0.04));
  m.context = std::move(m.context).with_fixing_store(fixings);
  std::vector<Flow> flows = swap_flows(kToday, 2, 1e6);
  CsaTerms csa = csa_terms();
  XvaEngineConfig c = config(0.01, 0.1, 8);
  GetParam().change(flows, csa, c);
  auto engine = m.engine(c);
  ASSERT_OK(engine);
  std::map<std::string, NettingSet> sets{{"NS", netting_set("T", flows, csa)}};
  EXPECT_ERR(engine->run(sets, 2), GetParam().kind, GetParam().message);
}

// A fixed 0.01 per unit received 400 days out, shared by the cases that append or replace a flow.
Flow usd_fixed(double notional) {
  return {Currency::USD, core::Side::LongReceive, notional, kToday + 400, 0.01};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XvaEngineRunFailure,
    ::testing::Values(
        RunCase{
            "NegativeThreshold",
            [](std::vector<Flow>&, CsaTerms& csa, XvaEngineConfig&) { csa.own_threshold = -1.0; },
            ErrorKind::InvalidValueErr, "CSA own_threshold must be finite and non-negative"},
        RunCase{"RecoveryOne",
                [](std::vector<Flow>&, CsaTerms& csa, XvaEngineConfig&) { csa.recovery = 1.0; },
                ErrorKind::InvalidValueErr, "CSA recovery must be finite and in [0, 1)"},
        RunCase{"UnsimulatedDiscountCurve",
                [](std::vector<Flow>& f, CsaTerms&, XvaEngineConfig& c) {
                  // A EUR flow is discounted on the collateral curve, whose model, the last of the
                  // three configs, is removed.
                  f.push_back(usd_fixed(1.0));
                  f.back().currency = Currency::EUR;
                  c.model_configs.pop_back();
                },
                ErrorKind::NotFoundErr,
                "Discount curve COLL:EUR/USD resolved by a CSA discount policy is not configured "
                "in the XVA engine; add an LgmModelConfig (and bootstrap the curve) for it"},
        RunCase{"UnsimulatedForward",
                [](std::vector<Flow>& f, CsaTerms&, XvaEngineConfig&) {
                  // Flows alternate fixed and floating, so index 1 is the first floating coupon;
                  // starting after today it needs a simulated TermSOFR3m curve.
                  f[1].index = MarketIndex::TermSOFR3m;
                  f[1].start = kToday + 10;
                },
                ErrorKind::NotFoundErr,
                "Forward index TermSOFR3m is not simulated in the XVA engine; add an "
                "LgmModelConfig for it"},
        RunCase{"CurrencyWithoutFxModel",
                [](std::vector<Flow>& f, CsaTerms&, XvaEngineConfig& c) {
                  // A EUR flow with every FX model removed.
                  f.push_back(usd_fixed(1.0));
                  f.back().currency = Currency::EUR;
                  c.fx_configs.clear();
                },
                ErrorKind::NotFoundErr,
                "Currency EUR has no FX model in the XVA engine; add an FxModelConfig for it"},
        RunCase{"MissingFixing",
                [](std::vector<Flow>& f, CsaTerms&, XvaEngineConfig&) {
                  // A fixing 20 days back must come from the fixing store, which holds only the
                  // day before today.
                  f[1].index = MarketIndex::TermSOFR3m;
                  f[1].start = kToday - 20;
                },
                ErrorKind::NotFoundErr, "Missing fixing for TermSOFR3m on 2024-12-26"},
        RunCase{"UnsimulatedRemunerationCurve",
                [](std::vector<Flow>& f, CsaTerms& csa, XvaEngineConfig&) {
                  // A margined set with no claims still needs its remuneration curve, here the
                  // unsimulated TermSOFR3m.
                  f.clear();
                  csa.variation_margin = true;
                  csa.collateral_index = MarketIndex::TermSOFR3m;
                },
                ErrorKind::NotFoundErr,
                "Netting set 'NS' requires simulated CSA remuneration curve TermSOFR3m"},
        RunCase{"CollateralCurrencyWithoutFxModel",
                [](std::vector<Flow>& f, CsaTerms& csa, XvaEngineConfig&) {
                  // Collateral in GBP, which has no FX model.
                  f.clear();
                  csa.variation_margin = true;
                  csa.collateral_currency = Currency::GBP;
                },
                ErrorKind::NotFoundErr,
                "Netting set 'NS' requires an FX model for collateral currency GBP"},
        RunCase{"FrequencyWithoutStep",
                [](std::vector<Flow>&, CsaTerms&, XvaEngineConfig& c) {
                  // This frequency has no step to build the grid with.
                  c.frequency = time::Frequency::OtherFrequency;
                },
                ErrorKind::MakeScheduleErr, "Invalid frequency"},
        RunCase{"UnknownCreditCurve",
                [](std::vector<Flow>&, CsaTerms& csa, XvaEngineConfig&) {
                  // The market has no curve for this credit index.
                  csa.credit_index = MarketIndex::credit("ACME");
                },
                ErrorKind::NotFoundErr,
                "Netting set 'NS' references credit curve CREDIT:ACME, but it was not "
                "bootstrapped in the pricing context"},
        RunCase{"UnknownFundingCurve",
                [](std::vector<Flow>&, CsaTerms& csa, XvaEngineConfig&) {
                  // EURIBOR3m is not in the market, so the funding curve cannot be found.
                  csa.funding_index = MarketIndex::EURIBOR3m;
                },
                ErrorKind::NotFoundErr,
                "Netting set 'NS' references funding curve EURIBOR3m, but it was not "
                "bootstrapped in the pricing context"},
        RunCase{"UnsimulatedBaseCurve",
                [](std::vector<Flow>& f, CsaTerms& csa, XvaEngineConfig& c) {
                  // A single EUR flow collateralized in EUR on ESTR; erasing the first config
                  // removes the SOFR model, which the base curve still requires.
                  f = {usd_fixed(1.0)};
                  f[0].currency = Currency::EUR;
                  csa.collateral_index = MarketIndex::ESTR;
                  csa.collateral_currency = Currency::EUR;
                  c.model_configs.erase(c.model_configs.begin());
                },
                ErrorKind::NotFoundErr,
                "System (base) discount curve SOFR not configured in the XVA engine"},
        // A sigma far too large for ten years: the paths overflow, first in the adjoints, then in
        // the NPVs; "Nonfinite XVA result" in a context naming the first cause.
        RunCase{"OverflowingSensitivity",
                [](std::vector<Flow>& f, CsaTerms&, XvaEngineConfig& c) {
                  // Ten years with sigma 1.5: per the comment above, the adjoints overflow first.
                  f = swap_flows(kToday, 10, 1e6);
                  c.model_configs[0] = fixed(MarketIndex::SOFR, 0.03, 1.5);
                },
                ErrorKind::Context, "sensitivity of the XVA to SOFR_3"},
        RunCase{"OverflowingExposure",
                [](std::vector<Flow>& f, CsaTerms&, XvaEngineConfig& c) {
                  f = swap_flows(kToday, 10, 1e6);
                  // Sigma 2.5 makes the NPVs themselves overflow.
                  c.model_configs[0] = fixed(MarketIndex::SOFR, 0.03, 2.5);
                },
                ErrorKind::Context, "exposure of netting set 'NS' on 2028-05-15"}),
    [](const auto& info) { return info.param.name; });

// A survival curve on three pillars with three labelled quotes; with `jacobian` it also carries
// the derivatives of its survival probabilities to the quotes.
core::CreditCurveElement credit_curve(const std::optional<core::IftSensitivities>& jacobian) {
  // Today plus three pillars; the first survival probability is 1 at today.
  const std::vector<Date> dates{kToday, kToday + 365, kToday + 1095, kToday + 2191};
  std::vector<ad::Dual> survival{ad::Dual(1.0), ad::Dual(0.985), ad::Dual(0.95), ad::Dual(0.9)};
  auto made = rates::DiscountTermStructure<ad::Dual>::make(dates, std::move(survival), kA365,
                                                           math::Interpolator::LogLinear, true);
  // The pillar values are the curve's quotes, one for each pillar after today.
  auto quoted = std::move(*made).with_pillar_values(
      {ad::Dual(0.008), ad::Dual(0.01), ad::Dual(0.012)});
  auto labelled = std::move(*quoted).with_pillar_labels(
      {"cds_ACME_USD_1Y", "cds_ACME_USD_3Y", "cds_ACME_USD_6Y"});
  // Without a jacobian the curve reports its survival probabilities as its own inputs.
  if (jacobian) labelled = std::move(*labelled).with_ift_sensitivities(*jacobian);
  return {MarketIndex::credit("ACME"),
          std::make_unique<rates::DiscountTermStructure<ad::Dual>>(std::move(*labelled)), 0.4};
}

// Chained through the curve's matrix, each CVA input is a quote; a curve without one reports its
// survival probabilities under labels of their own.
TEST(XvaEngineRun, CreditCurveCvaIsSensitiveToTheCurvesQuotes) {
  // Rows are survival pillars k and columns quotes l, as read by jacobian[k][l] below; it is lower
  // triangular, so a pillar depends only on quotes up to its own date.
  const core::IftSensitivities jacobian{{-2.4, 0.0, 0.0}, {-0.9, -5.1, 0.0}, {-0.4, -2.2, -8.0}};
  auto run_with = [&](const std::optional<core::IftSensitivities>& matrix,
                      std::size_t workers = 2) {
    Market m;
    m.data.elements.credit_curves.insert_or_assign(MarketIndex::credit("ACME"),
                                                   credit_curve(matrix));
    auto engine = m.engine(config(0.01, 0.1, 64));
    CsaTerms csa = csa_terms();
    csa.credit_index = MarketIndex::credit("ACME");
    std::map<std::string, NettingSet> sets{
        {"SWAP", netting_set("S", swap_flows(kToday, 5, 1e6), csa)}};
    return *engine->run(sets, workers);
  };
  const ExposureResult quoted = run_with(jacobian);
  // Chaining through the matrix must not depend on the worker count.
  for (std::size_t workers : {1u, 8u})
    EXPECT_EQ(*run_with(jacobian, workers).sensitivities, *quoted.sensitivities);
  const ExposureResult survival = run_with(std::nullopt);
  // The matrix changes only the reported inputs, so CVA is the same bit for bit.
  EXPECT_EQ(value_of(quoted, "SWAP", "CVA"), value_of(survival, "SWAP", "CVA"));
  const std::vector<std::string> quotes{"cds_ACME_USD_1Y", "cds_ACME_USD_3Y", "cds_ACME_USD_6Y"};
  // Chain rule: dCVA/dq_l is the sum over pillars k of dCVA/dS_k times dS_k/dq_l.
  for (std::size_t l = 0; l < 3; ++l) {
    double chained = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      chained += sensitivity(survival, "SWAP.CVA.CREDIT:ACME.pillar_" + std::to_string(k)) *
                 jacobian[k][l];
    }
    EXPECT_NE(chained, 0.0);
    EXPECT_NEAR(sensitivity(quoted, "SWAP.CVA." + quotes[l]), chained, 1e-12 * std::abs(chained));
  }
  // With a matrix, no pillar labels remain in the output.
  for (const auto& [label, x] : *quoted.sensitivities)
    EXPECT_EQ(label.find(".pillar_"), std::string::npos) << label;
}

TEST(XvaEngineRun, SpotClaimsAndMissingCsaAreRefused) {
  const Market m;
  auto engine = m.engine(config(0.01, 0.1, 8));
  ASSERT_OK(engine);
  MakeContingentClaim spot;
  spot.trade_id = "EQ";
  spot.leg_id = 0;
  spot.payment_date = kToday + 300;
  spot.currency = Currency::USD;
  spot.notional = 1.0;
  spot.side = core::Side::LongReceive;
  spot.market_index = MarketIndex::SOFR;
  // A spot payoff is refused by run, not when the claim is built.
  spot.evaluation_strategy = SpotPayoff{instruments::PayoffOps{}, kToday + 200};
  std::map<std::string, NettingSet> sets{
      {"NS", NettingSet::with_csa_terms({*std::move(spot).build()}, csa_terms())}};
  EXPECT_ERR(engine->run(sets, 1), NotImplementedErr,
             "Spot and path-dependent claims are not supported by the XVA engine");
  // A default NettingSet has no CSA terms.
  NettingSet bare;
  bare.claims.push_back(make_claim("T", usd_fixed(1.0)));
  std::map<std::string, NettingSet> no_csa{{"NS", std::move(bare)}};
  EXPECT_ERR(engine->run(no_csa, 1), InvalidValueErr,
             "Netting set 'NS' has no CSA terms; build it with "
             "NettingSet::with_csa_terms");
}

TEST(XvaEngineRun, EmptyRunsGetAOneYearGridAndVariationMarginRequests) {
  const Market m;
  auto engine = m.engine(config(0.01, 0.1, 4));
  ASSERT_OK(engine);
  // With no netting sets the run returns no figures.
  std::map<std::string, NettingSet> none;
  auto r = engine->run(none, 1);
  ASSERT_OK(r);
  EXPECT_TRUE(r->xva_values->empty());
  // A margined netting set without claims: an FX request for EUR collateral, then one discount
  // request per grid date after the first, each expiring on its date.
  CsaTerms csa = csa_terms();
  csa.variation_margin = true;
  csa.collateral_index = kColl;
  csa.collateral_currency = Currency::EUR;
  std::map<std::string, NettingSet> margined{{"VM", NettingSet::with_csa_terms({}, csa)}};
  auto v = engine->run(margined, 1);
  ASSERT_OK(v);
  const auto& requests = engine->setup.requests;
  // One FX request for the EUR collateral and twelve monthly discount requests on a one-year grid
  // give 13.
  ASSERT_EQ(requests.size(), 13u);
  EXPECT_EQ(requests[0].fx->currency, Currency::EUR);
  // The last request discounts on the collateral curve to the grid's end, one year out.
  EXPECT_EQ(requests[12].discount->market_index, kColl);
  EXPECT_EQ(requests[12].discount->date, kToday + time::Period(1, time::TimeUnit::Years));
  EXPECT_EQ(requests[12].expiry, requests[12].discount->date);
  // With no claims there is no exposure, so CVA is zero.
  EXPECT_EQ(value_of(*v, "VM", "CVA"), 0.0);
}

// A run whose paths and dates would take more than half of the machine's memory is refused
// before anything is allocated, naming what to cut; the engine then runs a small one as before.
TEST(XvaEngineRun, RunsBeyondHalfTheMachinesMemoryAreRefused) {
  const Market m;
  XvaEngineConfig c = config(0.01, 0.1, 4);
  // A weekly grid makes the date count large enough to show in the refusal text.
  c.frequency = time::Frequency::Weekly;
  auto engine = m.engine(c);
  ASSERT_OK(engine);
  CsaTerms csa = csa_terms();
  csa.variation_margin = true;
  // One margined two-year set and one plain one-year set; the grid spans the longer.
  std::map<std::string, NettingSet> sets{
      {"A", netting_set("S", swap_flows(kToday, 2, 1e6), csa)},
      {"B", netting_set("T", swap_flows(kToday, 1, 1e6))}};
  auto small = engine->run(sets, 2);
  ASSERT_OK(small);
  // Setting the path count on the set-up inflates the run without rebuilding the engine.
  engine->setup.path_count = 1'000'000'000'000;
  auto refused = engine->run(sets, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().variant(), ErrorKind::InvalidValueErr);
  const std::string text = refused.error().text();
  EXPECT_TRUE(text.starts_with("XVA run refused: 1000000000000 paths on a Weekly grid of 106 "
                               "exposure dates (2025-01-15 to 2027-01-15) for 2 netting sets "
                               "would need about "))
      << text;
  EXPECT_NE(text.find("more than half of the machine's"), std::string::npos) << text;
  // With the path count restored, the refused run must have left nothing behind: the result
  // matches the first run exactly.
  engine->setup.path_count = 4;
  auto again = engine->run(sets, 2);
  ASSERT_OK(again);
  EXPECT_EQ(*again->sensitivities, *small->sensitivities);
}

// A run without netting sets values nothing on any path: its answer is the one of a few paths,
// given at once, whatever the number of paths.
TEST(XvaEngineRun, RunsWithoutNettingSetsDoNotGrowWithThePaths) {
  const Market m;
  auto engine = m.engine(config(0.01, 0.1, 4));
  ASSERT_OK(engine);
  std::map<std::string, NettingSet> none;
  auto small = engine->run(none, 2);
  ASSERT_OK(small);
  // Sensitivities are reported even with no netting sets.
  ASSERT_FALSE(small->sensitivities->empty());
  // SIZE_MAX included: a run with no netting sets must not refuse for memory.
  for (const std::size_t n_paths : {std::size_t{1'000'000'000'000}, SIZE_MAX}) {
    engine->setup.path_count = n_paths;
    auto large = engine->run(none, 2);
    ASSERT_OK(large);
    EXPECT_EQ(*large->sensitivities, *small->sensitivities) << n_paths;
    // Nothing is valued, so there are no figures and no cubes.
    EXPECT_TRUE(large->xva_values->empty() && large->npv_cubes.empty());
  }
}

}  // namespace
}  // namespace kestrix::xva
