// Hull-White calibration instruments and the calibration itself: parameters, prices, the fit,
// the volatility Jacobian, the keys the source is read at, and the failures that leave the
// model untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hwmarket.hpp"
#include "math/solvers/bisection.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "models/utils.hpp"
#include "quotes/buildinstrument.hpp"
#include "support/result.hpp"

namespace kestrix::models {
namespace {

using namespace testing;  // NOLINT: the small market of this folder
using quotes::Level;
using volatility::Strike;
using volatility::VolatilityType;

// The calibration instrument of one quote, valued at `vol`.
quotes::CalibrationInstrument instrument_of(const std::string& id, double vol) {
  // Builds the quote at `vol`, then the instrument at the reference date on the mid level;
  // EXPECT_OK rather than ASSERT_OK because gtest's ASSERT macros only work in functions returning
  // void.
  quotes::Quote q = quote(id, vol);
  auto built = quotes::build_instrument(q, kRef, Level::Mid, nullptr);
  EXPECT_OK(built) << id;
  // The pillar is read from the built instrument, so the returned record pairs the quote with the
  // date the instrument itself reports.
  const time::Date pillar = built->pillar_date().value();
  return quotes::CalibrationInstrument{std::move(q), std::move(*built), vol, pillar, Level::Mid};
}

// The discount factor the expectations below assume for the market's plain curve, flat at 3 %
// continuously compounded: df(1) = exp(-0.03), about 0.97045.
double df(double t) { return std::exp(-0.03 * t); }

TEST(CalibrationParams, CapletsAndSwaptionsOnTheCurveDayCounter) {
  const HwMarket m;
  const auto dc = time::DayCounter::Actual365;

  // 1Y into 18M: annual periods of 12 and 6 months, from 2022-01-01 to 2023-07-01.
  const auto swaption = instrument_of("swaption_USD_TermSOFR3m_1Y_18M_Relative_0.005_Black", 0.2);
  const auto p = extract_calibration_params(swaption, kRef, dc, *m.plain);
  ASSERT_OK(p);
  // 911 days from the reference date to the swap end: 365 to the expiry, 365 for the first annual
  // period and 181 for the short one, over Actual/365.
  const double big_t = 911.0 / 365.0;
  // The first period accrues a full 1.0 and pays at 730 days (t = 2.0); the 181-day stub pays at
  // big_t, so the annuity is the sum of accrual times discount factor.
  const double annuity = 1.0 * df(2.0) + 181.0 / 365.0 * df(big_t);
  EXPECT_DOUBLE_EQ(p->t, 1.0);
  EXPECT_DOUBLE_EQ(p->big_t, big_t);
  EXPECT_NEAR(p->annuity, annuity, 1e-15);
  // The swap forward is the drop in discount factor from expiry to end over the annuity.
  EXPECT_NEAR(p->forward_rate, (df(1.0) - df(big_t)) / annuity, 1e-15);
  // A Relative quote's effective strike is the forward shifted by its offset, here +0.005.
  EXPECT_NEAR(p->effective_strike, p->forward_rate + 0.005, 1e-15);

  // The caplet accrues from its expiry over the index tenor; at the money without a rule.
  auto caplet = instrument_of("capletfloorlet_USD_TermSOFR3m_3M_1Y_ATM_Straddle_Black", 0.2);
  // Clearing the strike leaves no rule, so the strike falls back to the forward, as the last check
  // of this block shows.
  caplet.quote.details.strike.reset();
  const auto c = extract_calibration_params(caplet, kRef, dc, *m.plain);
  ASSERT_OK(c);
  // The caplet's accrual runs 90 days past its 1.0 expiry, the index tenor on this day counter.
  const double end = 1.0 + 90.0 / 365.0;
  EXPECT_DOUBLE_EQ(c->big_t, end);
  // Simple forward rate over the accrual: (df(t) / df(T) - 1) / (T - t).
  EXPECT_NEAR(c->forward_rate, (df(1.0) / df(end) - 1.0) / (end - 1.0), 1e-14);
  EXPECT_EQ(c->effective_strike, c->forward_rate);
  // Caplet parameters carry no annuity; only swaptions fill it.
  EXPECT_EQ(c->annuity, 0.0);

  // The market price is Black on the annuity (Bachelier for a Normal quote).
  const HullWhite model(*m.plain, 0.03);
  // The third argument is the sigma the model prices at (model_vega bumps it); market_price below
  // does not depend on it.
  const HullWhiteCalibration pricer(model, *m.plain, 0.01, kRef, dc);
  EXPECT_NEAR(*pricer.market_price(swaption, 0.2),
              annuity * *black_call(p->forward_rate, p->effective_strike, 0.2, 1.0), 1e-16);
  auto normal = instrument_of("swaption_USD_TermSOFR3m_1Y_18M_Relative_0.005_Normal", 0.01);
  EXPECT_NEAR(*pricer.market_price(normal, 0.01),
              annuity * *bachelier_call(p->forward_rate, p->effective_strike, 0.01, 1.0), 1e-16);
}

// Each reset adds a missing field, and the error names the one checked first: the tenor alone,
// then the expiry once both are gone, so the expiry is checked before the tenor.
TEST(CalibrationParams, RefusalsInOrder) {
  const HwMarket m;
  const auto dc = time::DayCounter::Actual365;
  auto swaption = instrument_of("swaption_USD_TermSOFR3m_1Y_5Y_ATM_Black", 0.2);
  swaption.quote.details.tenor.reset();
  EXPECT_ERR(extract_calibration_params(swaption, kRef, dc, *m.plain), InvalidValueErr,
             "EuropeanSwaption: missing swap tenor");
  swaption.quote.details.option_expiry.reset();
  EXPECT_ERR(extract_calibration_params(swaption, kRef, dc, *m.plain), InvalidValueErr,
             "EuropeanSwaption: missing option_expiry");

  // A cap is priced both ways but cannot be calibrated.
  const auto cap = instrument_of("capfloor_USD_TermSOFR3m_3Y_ATM_Black", 0.2);
  // Caps are refused by the parameter extraction yet priced by the model and the market below.
  const auto refused = extract_calibration_params(cap, kRef, dc, *m.plain);
  EXPECT_ERR(refused, InvalidValueErr,
             "extract_calibration_params: unsupported instrument type "
             "CalibrationInstrumentType::CapFloor");
  const HullWhite model(*m.plain, 0.03);
  const double low = *HullWhiteCalibration(model, *m.plain, 0.005, kRef, dc).price(cap);
  // The model price of the cap rises from sigma 0.005 to 0.01.
  const double high = *HullWhiteCalibration(model, *m.plain, 0.01, kRef, dc).price(cap);
  EXPECT_GT(low, 0.0);
  EXPECT_GT(high, low);
  EXPECT_GT(*HullWhiteCalibration(model, *m.plain, 0.01, kRef, dc).market_price(cap, 0.2), 0.0);

  // Black refuses a non-positive strike.
  const auto deep =
      instrument_of("capletfloorlet_USD_TermSOFR3m_3M_1Y_Relative_-0.5_Straddle_Black", 0.2);
  // A Relative offset of -0.5 puts the effective strike below zero, where Black has no price.
  EXPECT_ERR(HullWhiteCalibration(model, *m.plain, 0.01, kRef, dc).market_price(deep, 0.2),
             InvalidValueErr, "strike must be positive");
}

// Model price and market price as functions of sigma and of the quoted volatility.
double model_vega(const HullWhite& model, const HwMarket& m,
                  const quotes::CalibrationInstrument& inst, double sigma) {
  // Central difference with step 1e-6 in sigma; its error shrinks with h squared.
  const double h = 1e-6;
  const auto dc = time::DayCounter::Actual365;
  return (*HullWhiteCalibration(model, *m.plain, sigma + h, kRef, dc).price(inst) -
          *HullWhiteCalibration(model, *m.plain, sigma - h, kRef, dc).price(inst)) /
         (2 * h);
}
double market_vega(const HullWhite& model, const HwMarket& m,
                   const quotes::CalibrationInstrument& inst, double vol) {
  const double h = 1e-6;
  // Market price depends only on the quoted vol, so the model sigma given here (0.01) is
  // arbitrary.
  const HullWhiteCalibration pricer(model, *m.plain, 0.01, kRef, time::DayCounter::Actual365);
  return (*pricer.market_price(inst, vol + h) - *pricer.market_price(inst, vol - h)) / (2 * h);
}

// The same checks for any successful calibration: instruments repriced, one node per instrument
// at its own time, a diagonal Jacobian of market vega over model vega.
void expect_fitted(const HullWhite& model, const HwMarket& m,
                   const std::vector<double>& market_vols) {
  // Both the fitted volatility and its quality report must exist before any record is compared.
  ASSERT_TRUE(model.vol_func && model.calibration_quality);
  const auto& records = model.calibration_quality->records;
  const auto& vol = *model.vol_func;
  ASSERT_EQ(records.size(), market_vols.size());
  ASSERT_EQ(vol.schedule.size(), records.size());
  // Row i is the sensitivity of node i's sigma to the market vols, as checked in the loop below.
  const auto& jacobian = *vol.volatility_jacobian;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.market_vol, market_vols[i]) << r.identifier;
    EXPECT_NEAR(r.model_price, r.market_price, 1e-10) << r.identifier;
    EXPECT_EQ(vol.schedule[i], (std::pair{r.t, r.calibrated_sigma}));
    EXPECT_EQ((*vol.instrument_ids)[i], r.identifier);
    const auto inst = instrument_of(r.identifier, r.market_vol);
    // Model price at sigma equals market price at vol, so d sigma / d vol is market vega over
    // model vega; e.g. a market vega of 0.5 over a model vega of 50 gives 0.01.
    const double expected =
        market_vega(model, m, inst, r.market_vol) / model_vega(model, m, inst, r.calibrated_sigma);
    for (std::size_t j = 0; j < records.size(); ++j) {
      if (i == j) {
        // The forward difference of the fit carries the bisection's price tolerance.
        EXPECT_NEAR(jacobian[i][j], expected, 2e-3 * std::abs(expected)) << r.identifier;
      } else {
        // Each node is fitted to its own instrument alone, so no other quote moves it, exactly.
        EXPECT_EQ(jacobian[i][j], 0.0);
      }
    }
  }
}

TEST(Calibration, AtmCubeUnderRejectReadsItsNodes) {
  HwMarket m;
  // Three ATM swaption nodes, expected to fit in order to vols 0.20, 0.22 and 0.25.
  m.add_cube(atm_swaptions());
  HullWhite model(*m.plain, 0.03);
  const auto done = model.calibrate_with_configuration(calibration_to(true), m.store, m.quotes,
                                                       *m.plain, Level::Mid);
  ASSERT_OK(done);
  expect_fitted(model, m, {0.20, 0.22, 0.25});
  const auto& first = model.calibration_quality->records[0];
  EXPECT_EQ(first.expiry, Y(1));
  EXPECT_DOUBLE_EQ(first.t, 1.0);
  // An ATM quote is struck at the forward, bit for bit.
  EXPECT_EQ(first.effective_strike, first.forward_rate);
  // Roughly Black vol times the rate level.
  EXPECT_NEAR(first.calibrated_sigma, 0.2 * 0.03, 0.002);
}

TEST(Calibration, NormalCapletsOnASurface) {
  HwMarket m;
  m.add_surface({{"capletfloorlet_USD_TermSOFR3m_3M_1Y_ATM_Straddle_Normal", Y(1), {}, 0.0, 0.008},
                 {"capletfloorlet_USD_TermSOFR3m_3M_2Y_ATM_Straddle_Normal", Y(2), {}, 0.0, 0.009}},
                VolatilityType::Normal);
  // Two Normal caplet nodes on a Normal surface; the 0.05 passed to the model differs from the
  // other tests.
  HullWhite model(*m.plain, 0.05);
  const auto done = model.calibrate_with_configuration(calibration_to(false), m.store, m.quotes,
                                                       *m.plain, Level::Mid);
  ASSERT_OK(done);
  expect_fitted(model, m, {0.008, 0.009});
}

// Relative quotes are keyed by their offset: each reads its own node exactly under Reject, and a
// basket rule at the money reads the smile at offset 0 between them.
TEST(Calibration, RelativeQuotesReadTheirOffsets) {
  const std::string up = "swaption_USD_TermSOFR3m_1Y_5Y_Relative_0.005_Black";
  const std::string down = "swaption_USD_TermSOFR3m_2Y_5Y_Relative_-0.005_Black";
  HwMarket two;
  // Two Relative nodes on different pillars, each read at its own offset without a basket rule.
  two.add_cube({{up, Y(1), Y(5), 0.005, 0.18}, {down, Y(2), Y(5), -0.005, 0.26}});
  HullWhite model(*two.plain, 0.03);
  const auto done = model.calibrate_with_configuration(calibration_to(true), two.store, two.quotes,
                                                       *two.plain, Level::Mid);
  ASSERT_OK(done);
  expect_fitted(model, two, {0.18, 0.26});

  // At the money by the basket: offset 0, halfway along the smile of the full cube.
  HwMarket full;
  full.add_cube(
      {{up, Y(1), Y(5), 0.005, 0.18},
       {"swaption_USD_TermSOFR3m_1Y_5Y_Relative_-0.005_Black", Y(1), Y(5), -0.005, 0.24}});
  HullWhite atm(*full.plain, 0.03);
  const auto at_money = atm.calibrate_with_configuration(
      calibration_to(true, Strike::atm()), full.store, full.quotes, *full.plain, Level::Mid);
  ASSERT_OK(at_money);
  // With the basket's ATM rule, the two 1Y nodes form a single pillar and yield a single record.
  ASSERT_EQ(atm.calibration_quality->records.size(), 1U);
  const auto& record = atm.calibration_quality->records[0];
  // The record keeps the identifier of the first node on the pillar, not a name of the ATM strike.
  EXPECT_EQ(record.identifier, up);
  // Offset 0 lies halfway between 0.18 at +0.005 and 0.24 at -0.005: (0.18 + 0.24) / 2 = 0.21.
  EXPECT_NEAR(record.market_vol, 0.21, 1e-15);
  EXPECT_EQ(record.effective_strike, record.forward_rate);
}

TEST(Calibration, AbsoluteQuotesReadAtTheStrike) {
  HwMarket m;
  m.add_surface(
      {{"capletfloorlet_USD_TermSOFR3m_3M_1Y_Absolute_0.02_Straddle_Black", Y(1), {}, 0.02, 0.3}});
  HullWhite model(*m.plain, 0.03);
  // The surface has no node at the money: Reject refuses the ATM basket read, Flat gives the node.
  auto refused = model.calibrate_with_configuration(calibration_to(false, Strike::atm()), m.store,
                                                    m.quotes, *m.plain, Level::Mid);
  // The text names the computed ATM strike to full precision; the kind is what matters here.
  ASSERT_FALSE(refused);
  // Only the error kind is checked, since the message embeds the computed strike.
  EXPECT_EQ(refused.error().variant(), utils::ErrorKind::InterpolationErr)
      << refused.error().to_string();
  const auto done = model.calibrate_with_configuration(calibration_to(false), m.store, m.quotes,
                                                       *m.plain, Level::Mid);
  ASSERT_OK(done);
  expect_fitted(model, m, {0.3});
  // An Absolute quote is struck at its quoted 0.02, not at the forward.
  EXPECT_EQ(model.calibration_quality->records[0].effective_strike, 0.02);
}

// One failing calibration: the nodes it is given, whether they form a cube or a surface (also
// passed to calibration_to), the basket strike rule, the source's convention, and the expected
// error.
struct FailureRow {
  // Also the test name suffix, so it must stay a valid gtest name: letters, digits and underscores
  // only.
  std::string name;
  std::vector<VolNode> nodes;
  bool cube;
  std::optional<Strike> basket;
  VolatilityType source_type;
  utils::ErrorKind kind;
  std::string text;
};

class CalibrationFailure : public ::testing::TestWithParam<FailureRow> {};

// Every failure leaves the model's volatility and report as they were.
TEST_P(CalibrationFailure, LeavesTheModelAlone) {
  const auto& row = GetParam();
  HwMarket m;
  if (row.cube) {
    m.add_cube(row.nodes, row.source_type);
  } else {
    m.add_surface(row.nodes, row.source_type);
  }
  // A known constant volatility, schedule {0, 0.01}, so any overwrite by the failed calibration is
  // visible.
  HullWhite model = HullWhite(*m.plain, 0.03).with_constant_volatility(0.01);
  const auto got = model.calibrate_with_configuration(calibration_to(row.cube, row.basket), m.store,
                                                      m.quotes, *m.plain, Level::Mid);
  EXPECT_ERR(got, row.kind, row.text);
  ASSERT_TRUE(model.vol_func);
  // Neither schedule, Jacobian nor quality report may change when the calibration fails.
  EXPECT_EQ(model.vol_func->schedule, (std::vector<std::pair<double, double>>{{0.0, 0.01}}));
  EXPECT_FALSE(model.vol_func->volatility_jacobian);
  EXPECT_FALSE(model.calibration_quality);
}

const std::string kCap1y = "capletfloorlet_USD_TermSOFR3m_3M_1Y_ATM_Straddle_Black";
const std::string kCap1yUp = "capletfloorlet_USD_TermSOFR3m_3M_1Y_Relative_0.01_Straddle_Black";

// Each row runs LeavesTheModelAlone once, named by the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationFailure,
    ::testing::Values(
        FailureRow{
            "TwoSmileNodesOnePillar",
            {{kCap1y, Y(1), {}, 0.0, 0.2}, {kCap1yUp, Y(1), {}, 0.01, 0.18}},
            false,
            std::nullopt,
            VolatilityType::Black,
            utils::ErrorKind::InvalidValueErr,
            "Calibration selected multiple smile nodes for expiry Some(Period { length: 1, units: "
            "Years }) and "
            "tenor None. Set calibration_basket.strike to choose one strike rule per pillar"},
        FailureRow{"ConventionMismatch",
                   {{"swaption_USD_TermSOFR3m_1Y_5Y_ATM_Normal", Y(1), Y(5), 0.0, 0.01}},
                   true,
                   std::nullopt,
                   VolatilityType::Black,
                   utils::ErrorKind::InvalidValueErr,
                   "Volatility convention mismatch for swaption_USD_TermSOFR3m_1Y_5Y_ATM_Normal: "
                   "quote is Normal but "
                   "the calibration source is Black"},
        FailureRow{"PriceBelowTheBracket",
                   {{"swaption_USD_TermSOFR3m_1Y_5Y_ATM_Black", Y(1), Y(5), 0.0, 1e-9}},
                   true,
                   std::nullopt,
                   VolatilityType::Black,
                   utils::ErrorKind::SolverErr,
                   "Bisection requires a sign change over the bracket."},
        FailureRow{"SecondInstrumentFails",
                   {{"swaption_USD_TermSOFR3m_1Y_5Y_ATM_Black", Y(1), Y(5), 0.0, 0.2},
                    {"swaption_USD_TermSOFR3m_2Y_5Y_Absolute_-0.01_Black", Y(2), Y(5), -0.01, 0.2}},
                   true,
                   std::nullopt,
                   VolatilityType::Black,
                   utils::ErrorKind::InvalidValueErr,
                   "strike must be positive"}),
    [](const auto& info) { return info.param.name; });

// The same two same-pillar nodes that fail without a basket rule calibrate once the ATM rule picks
// one: the ATM node listed first, at its vol 0.2.
TEST(Calibration, BasketStrikeKeepsTheFirstOfAPillar) {
  HwMarket m;
  m.add_surface({{kCap1y, Y(1), {}, 0.0, 0.2}, {kCap1yUp, Y(1), {}, 0.01, 0.18}});
  HullWhite model(*m.plain, 0.03);
  const auto done = model.calibrate_with_configuration(calibration_to(false, Strike::atm()),
                                                       m.store, m.quotes, *m.plain, Level::Mid);
  ASSERT_OK(done);
  ASSERT_EQ(model.calibration_quality->records.size(), 1U);
  EXPECT_EQ(model.calibration_quality->records[0].identifier, kCap1y);
  EXPECT_EQ(model.calibration_quality->records[0].market_vol, 0.2);
}

TEST(Calibration, DirectInstrumentsAndTheirRefusals) {
  HwMarket m;
  HullWhite model(*m.plain, 0.03);
  // A caplet without option expiry calibrates directly and is reported at 0D.
  auto caplet = instrument_of(kCap1y, 0.2);
  // With no option expiry the instrument still calibrates, and its record reports a zero-day
  // expiry.
  caplet.quote.details.option_expiry.reset();
  const std::vector<quotes::CalibrationInstrument> list{caplet};
  ASSERT_OK(model.calibrate_to_instruments(list, kRef, *m.plain));
  EXPECT_EQ(model.calibration_quality->records[0].expiry, (time::Period{0, time::TimeUnit::Days}));

  const auto before = model.vol_func->schedule;
  // An empty instrument list fails as invalid_value and leaves the previous schedule in place.
  const auto empty = model.calibrate_to_instruments({}, kRef, *m.plain);
  EXPECT_EQ(empty.error().kind().first, "invalid_value");
  EXPECT_EQ(model.vol_func->schedule, before);

  // A curve built with no day counter; both the direct and the configured path refuse it with the
  // same message.
  const ContinuousFlatCurve undated(kRef, 0.03, std::nullopt);
  const rates::PrimalCurve plain(undated);
  EXPECT_ERR(model.calibrate_to_instruments(list, kRef, plain), InvalidValueErr,
             "Curve has no day counter");
  m.add_surface({{kCap1y, Y(1), {}, 0.0, 0.2}});
  EXPECT_ERR(model.calibrate_with_configuration(calibration_to(false), m.store, m.quotes, plain,
                                                Level::Mid),
             InvalidValueErr, "Curve has no day counter");
  // A missing quote names its identifier.
  const quotes::QuoteStore none(kRef);
  EXPECT_ERR(model.calibrate_with_configuration(calibration_to(false), m.store, none, *m.plain,
                                                Level::Mid),
             NotFoundErr, "Calibration quote not found: " + kCap1y);
}

// The fitted sigmas are the plain bisection's on the priced objective, bit for bit, however the
// calibration spares its pricing.
TEST(Calibration, SigmasAreThePlainBisections) {
  const HwMarket m;
  const auto dc = time::DayCounter::Actual365;
  // An uncalibrated model builds the reference objectives, so the fitted model's own state cannot
  // feed them.
  const HullWhite model(*m.plain, 0.04);
  const std::vector<quotes::CalibrationInstrument> list{
      instrument_of("swaption_USD_TermSOFR3m_1Y_10Y_ATM_Black", 0.2),
      instrument_of("swaption_USD_TermSOFR3m_5Y_2Y_Relative_0.01_Black", 0.17),
      instrument_of("swaption_USD_TermSOFR3m_10Y_1Y_Relative_-0.01_Normal", 0.009),
      instrument_of("capletfloorlet_USD_TermSOFR3m_3M_2Y_Absolute_0.05_Straddle_Black", 0.3),
      instrument_of("capletfloorlet_USD_TermSOFR3m_3M_7Y_ATM_Straddle_Normal", 0.0001),
      instrument_of("capletfloorlet_USD_TermSOFR3m_3M_8Y_Relative_-0.04_Straddle_Normal", 0.01)};
  HullWhite fitted(*m.plain, 0.04);
  ASSERT_OK(fitted.calibrate_to_instruments(list, kRef, *m.plain));
  // Bracket [1e-8, 2.0] in sigma, price tolerance 1e-12, at most 200 iterations.
  const math::Bisection bisection{1e-8, 2.0, 1e-12, 200};
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (double bump : {0.0, 1e-6}) {
      // The objective matches the model price to the market price at the quoted vol plus `bump`.
      const auto objective =
          HwCalibrationObjective::make(model, list[i], *m.plain, list[i].value + bump, kRef, dc);
      ASSERT_OK(objective);
      const auto plain = bisection.solve(*objective);
      ASSERT_OK(plain);
      const double sigma = fitted.vol_func->schedule[i].second;
      if (bump == 0.0) {
        // Exact equality: any reuse of pricing inside the calibration must not change a single bit
        // of the root.
        EXPECT_EQ(sigma, plain->x) << list[i].quote.details.identifier;
      } else {
        // The diagonal Jacobian entry is exactly the forward difference of the root over a 1e-6
        // vol bump, which is why expect_fitted allows 2e-3 relative slack against the analytic
        // ratio.
        EXPECT_EQ(fitted.vol_func->volatility_jacobian->at(i).at(i), (plain->x - sigma) / 1e-6)
            << list[i].quote.details.identifier;
      }
    }
  }
}

}  // namespace
}  // namespace kestrix::models
