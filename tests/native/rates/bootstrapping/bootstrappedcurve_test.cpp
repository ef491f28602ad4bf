// The plain curve of the bootstrap: products, zero-rate sources, forward rates and pillar bumps;
// and the discount rule and lookups of one bootstrap step.
#include <gtest/gtest.h>

#include <cmath>

#include "instruments/cashflows/leg.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/bootstrapping/bootstrapstep.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using indices::MarketIndex;
// The reference date of every hand-built curve and of the bootstrap step's fixings.
const time::Date kRef = time::Date::from_ymd(2025, 1, 15);

// Fills a curve directly, with no solve. It gets one pillar value of 0.04 labelled "q" for each
// factor after the first: times {0, 1, 2} give two pillar values. No IFT sensitivities are set, so
// bump_pillar refuses the curve until a test supplies them.
BootstrappedCurve solved(MarketIndex index, std::vector<double> times, std::vector<double> dfs) {
  BootstrappedCurve c;
  c.times = std::move(times);
  c.discount_factors = std::move(dfs);
  c.market_index = index;
  c.reference_date = kRef;
  c.day_counter = time::DayCounter::Actual365;
  std::vector<ad::Dual> values;
  for (std::size_t i = 1; i < c.discount_factors.size(); ++i) values.emplace_back(0.04);
  c.pillar_values = values;
  c.pillar_labels = std::vector<std::string>(values.size(), "q");
  return c;
}

TEST(BootstrappedCurve, InterpolatesAndExtrapolatesItsFactors) {
  const BootstrappedCurve c = solved(MarketIndex::SOFR, {0.0, 1.0, 2.0}, {1.0, 0.96, 0.92});
  EXPECT_EQ(*c.discount_factor_from_time(0.0), 1.0);
  // Between pillars the factor is the geometric mean of its neighbours, exp((ln 0.96 + ln 0.92) /
  // 2), which is log-linear interpolation on the factors.
  EXPECT_NEAR(*c.discount_factor_from_time(1.5), std::sqrt(0.96 * 0.92), 1e-15);
  // Before the reference date the first segment extends.
  EXPECT_NEAR(*c.discount_factor_from_time(-1.0), 1.0 / 0.96, 1e-14);
  // A forward over an empty period is 0.
  EXPECT_EQ(*c.forward_rate(kRef + 100, kRef + 100,
                            RateDefinition(time::DayCounter::Actual360, Compounding::Simple,
                                           time::Frequency::Annual)),
            0.0);
}

TEST(BootstrappedCurve, BumpsMoveFactorsThroughTheSensitivities) {
  BootstrappedCurve c = solved(MarketIndex::SOFR, {0.0, 1.0, 2.0}, {1.0, 0.96, 0.92});
  EXPECT_ERR(c.bump_pillar(0, 1e-4), ValueNotSetErr, "Parent curve IFT sensitivities");
  // Row k holds the derivatives of the factor at time k+1 with respect to each pillar value. There
  // is no row for the factor at time 0, which stays 1.
  c.ift_sensitivities = math::Matrix{{-0.9, 0.0}, {-0.4, -1.8}};
  ASSERT_OK(c.bump_pillar(1, 1e-3));
  EXPECT_EQ(c.discount_factors[0], 1.0);
  EXPECT_EQ(c.discount_factors[1], 0.96);
  // Column 1 is {0.0, -1.8}. A bump of 1e-3 leaves 0.96 unchanged and moves 0.92 by -1.8 * 1e-3.
  // The pillar value itself goes from 0.04 to 0.041.
  EXPECT_NEAR(c.discount_factors[2], 0.92 - 1.8e-3, 1e-15);
  EXPECT_NEAR(ad::value((*c.pillar_values)[1]), 0.041, 1e-15);
  // An index beyond the pillar values is refused, not read past the lists.
  EXPECT_ERR(c.bump_pillar(2, 1e-3), InvalidValueErr,
             "Pillar index beyond the curve's pillar values");
  // Once the pillar values are cleared, even index 0 is refused, before any lookup into the
  // matrix.
  c.pillar_values.reset();
  EXPECT_ERR(c.bump_pillar(0, 1e-3), InvalidValueErr, "Pillar values not set");
}

TEST(BootstrappedCurve, ProductsAndZeroRateSources) {
  // Continuous Actual365 zero rates of 2%, 2% and 3% at 0, 365 and 730 days, so the factor at one
  // year is exp(-0.02).
  auto zero = ZeroRateTermStructure<double>::make(
      kRef, {kRef, kRef + 365, kRef + 730}, {0.02, 0.02, 0.03},
      RateDefinition(time::DayCounter::Actual365, Compounding::Continuous, time::Frequency::Annual),
      math::Interpolator::Linear, true);
  ASSERT_OK(zero);
  auto z = BootstrappedCurve::from_zero_rates(MarketIndex::TermSOFR1m, *zero);
  ASSERT_OK(z);
  // The first date on the reference date adds no second time 0.
  EXPECT_EQ(z->times, (std::vector<double>{0.0, 1.0, 2.0}));
  EXPECT_NEAR(*z->discount_factor_from_time(1.0), std::exp(-0.02), 1e-15);

  const BootstrappedCurve base = solved(MarketIndex::SOFR, {0.0, 1.0, 2.0}, {1.0, 0.96, 0.92});
  auto product = BootstrappedCurve::from_components(MarketIndex::TermSOFR6m, base, *z);
  ASSERT_OK(product);
  // The product's pillar values are the two curves' values laid end to end: two from base and
  // three from the zero curve.
  EXPECT_EQ(product->pillar_values->size(), 5u);
  // At every time the product's factor is the product of its two components' factors.
  EXPECT_DOUBLE_EQ(*product->discount_factor_from_time(1.5),
                   *base.discount_factor_from_time(1.5) * *z->discount_factor_from_time(1.5));
  // Index 3 is the second curve's pillar 1: the zero curve is rebuilt, the first is untouched.
  ASSERT_OK(product->bump_pillar(3, 0.01));
  const auto& parts = std::get<CurveComponents>(*product->source);
  // Pillar 1 of the zero curve is its one-year rate. Bumping it by 0.01 gives 3%, so the factor
  // there becomes exp(-0.03).
  EXPECT_NEAR(*parts.second->discount_factor_from_time(1.0), std::exp(-0.03), 1e-15);
  EXPECT_EQ(parts.first->discount_factors, base.discount_factors);

  // A default-built curve has no pillar values, so it cannot be a component.
  BootstrappedCurve bare;
  EXPECT_ERR(BootstrappedCurve::from_components(MarketIndex::SOFR, bare, base), InvalidValueErr,
             "Pillar values not set");
}

// Sets the leg's fields directly: forward is the index the leg projects on, and own is its own
// discount index.
instruments::Leg<double> leg(core::AssetClass asset_class, currencies::Currency currency,
                             std::optional<MarketIndex> forward,
                             std::optional<MarketIndex> own = std::nullopt) {
  instruments::Leg<double> l;
  l.asset_class_ = asset_class;
  l.currency_ = currency;
  l.market_index = forward;
  l.discount_index_ = own;
  return l;
}

TEST(BootstrapStep, ChoosesDiscountAndForwardCurvesOfLegs) {
  using currencies::Currency;
  // USD legs discount on SOFR itself. Any other currency maps to the collateral index of that
  // currency against USD.
  const BootstrapDiscountPolicy policy(MarketIndex::SOFR, Currency::USD);
  EXPECT_EQ(*policy.discount_index_for_currency(Currency::USD), MarketIndex(MarketIndex::SOFR));
  EXPECT_EQ(*policy.discount_index_for_currency(Currency::EUR),
            MarketIndex::collateral(Currency::EUR, Currency::USD));

  SolvedCurves curves;
  curves.insert(MarketIndex::SOFR, solved(MarketIndex::SOFR, {0.0, 1.0}, {1.0, 0.95}));
  // Both curves are SOFR; only the trial's factor (0.97 against 0.95) tells which one the step
  // hands out.
  const BootstrappedCurve trial = solved(MarketIndex::SOFR, {0.0, 1.0}, {1.0, 0.97});
  const quotes::FxStore fx;
  quotes::FixingStore fixings;
  // One fixing, one day before the reference date; the fixing lookups at the end test only this
  // exact date and index.
  ASSERT_OK(fixings.add_fixing(MarketIndex::SOFR, kRef + -1, 0.043));
  const BootstrapStep step(curves, trial, policy, fx, &fixings);

  // The trial curve shadows the solved curve of its index.
  EXPECT_EQ(*step.discount_curve_for_leg(
                leg(core::AssetClass::InterestRate, Currency::USD, std::nullopt)),
            &trial);
  // A leg with no forward index gets a null curve, not an error.
  EXPECT_EQ(
      *step.forward_curve_for_leg(leg(core::AssetClass::InterestRate, Currency::USD, std::nullopt)),
      nullptr);
  // EUR maps to COLL:EUR/USD, which no solved curve holds, so the lookup fails with that index
  // named.
  EXPECT_ERR(
      step.discount_curve_for_leg(leg(core::AssetClass::InterestRate, Currency::EUR, std::nullopt)),
      NotFoundErr, "Missing discount curve COLL:EUR/USD");
  EXPECT_ERR(step.forward_curve_for_leg(
                 leg(core::AssetClass::InterestRate, Currency::USD, MarketIndex::ESTR)),
             NotFoundErr, "Missing forward curve ESTR");
  // A fixed-income leg is discounted on its own index whatever its currency.
  EXPECT_EQ(*step.discount_curve_for_leg(
                leg(core::AssetClass::FixedIncome, Currency::EUR, std::nullopt, MarketIndex::SOFR)),
            &trial);
  // Without its own index, a fixed-income leg is refused and its currency is named. This happens
  // even though the policy maps EUR to a collateral index.
  EXPECT_ERR(
      step.discount_curve_for_leg(leg(core::AssetClass::FixedIncome, Currency::EUR, std::nullopt)),
      InvalidValueErr, "No discount curve configured for currency EUR");
  EXPECT_ERR(
      step.discount_curve_for_leg(leg(core::AssetClass::Equity, Currency::USD, std::nullopt)),
      InvalidValueErr, "Unsupported asset class for discounting: Equity");
  // A lookup hits only on the exact index and date of a stored fixing. A day earlier, or another
  // index, gives an empty optional.
  EXPECT_EQ(step.fixing(MarketIndex::SOFR, kRef + -1), 0.043);
  EXPECT_FALSE(step.fixing(MarketIndex::SOFR, kRef + -2).has_value());
  EXPECT_FALSE(step.fixing(MarketIndex::ESTR, kRef + -1).has_value());
}

}  // namespace
}  // namespace kestrix::rates
