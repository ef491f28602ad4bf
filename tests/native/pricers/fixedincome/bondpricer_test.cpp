// Fixed-rate bonds valued end to end from their anchors through a market view: values, spreads,
// yields and durations against an independent discounting in the test, sensitivities against
// central differences of rebuilt markets, the frame's checks, and the cashflow table.
#include "pricers/fixedincome/bondpricer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "pricers/valuationdate.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using core::Request;
using currencies::Currency;
using indices::MarketIndex;
using instruments::BondPricingAnchor;
using time::Date;
using time::DayCounter;
using Bond = instruments::FixedRateBondTrade<ad::Dual>;

using testing::d;
using utils::ErrorKind;

using testing::kToday;
// Pillars in days from kToday; curve() labels each one as prefix_days, so the sensitivity rows
// read USD_365 through USD_3652 and EUR_365 through EUR_3652.
const std::vector<int> kPillarDays{365, 730, 1095, 1826, 2556, 3652};
// One zero rate per entry of kPillarDays; zero_rate indexes both vectors with the same i, so each
// rate vector must match the pillar count.
const std::vector<double> kUsdZeros{0.030, 0.032, 0.034, 0.036, 0.038, 0.040};
const std::vector<double> kEurZeros{0.020, 0.021, 0.022, 0.023, 0.024, 0.025};

// Continuously compounded Actual365 zero rates, linear in time and extended linearly beyond the
// ends: the same curve the market holds, computed here on its own.
double zero_rate(const std::vector<double>& zeros, double t) {
  // Pillar times in Actual365 years: 365 gives 1.0, 1826 about 5.0027 and 3652 about 10.0055.
  std::vector<double> times;
  for (int days : kPillarDays) times.push_back(days / 365.0);
  // i stops at the first pillar at or beyond t, or at the last pillar, so a t past either end uses
  // the end segment; for t = 1.5 it stays 1 because times[1] = 2.0 is not below 1.5.
  std::size_t i = 1;
  while (i + 1 < times.size() && times[i] < t) ++i;
  // A w outside [0, 1] extrapolates: t = 0.5 gives w = -0.5 and a USD rate of 0.030 - 0.5 · 0.002
  // = 0.029, while t = 1.5 gives w = 0.5 and 0.031.
  const double w = (t - times[i - 1]) / (times[i] - times[i - 1]);
  return zeros[i - 1] + w * (zeros[i] - zeros[i - 1]);
}
double df(const std::vector<double>& zeros, Date date) {
  // Time runs from kToday in Actual365 days, the curve's own day counter, so this matches the
  // discount factor the market curve gives for the same date.
  const double t = (date - kToday) / 365.0;
  return std::exp(-zero_rate(zeros, t) * t);
}

// The curve is built in double, then converted to Dual and labelled; the labels become the
// instrument keys of the sensitivity rows.
std::unique_ptr<core::ADCurveElement> curve(const std::string& prefix, std::vector<double> zeros) {
  std::vector<Date> dates;
  std::vector<std::string> labels;
  for (int days : kPillarDays) {
    dates.push_back(kToday + days);
    labels.push_back(prefix + "_" + std::to_string(days));
  }
  // Uses the same pillar dates, rates, day counter and interpolation as zero_rate and df, so a
  // change here must be mirrored there or the independent checks drift apart.
  auto zero = rates::ZeroRateTermStructure<double>::make(
      kToday, dates, std::move(zeros),
      rates::RateDefinition{DayCounter::Actual365, rates::Compounding::Continuous,
                            time::Frequency::Annual},
      math::Interpolator::Linear, true);
  EXPECT_OK(zero);
  auto labelled = zero->to_dual().with_pillar_labels(labels);
  EXPECT_OK(labelled);
  return std::make_unique<rates::ZeroRateTermStructure<ad::Dual>>(std::move(*labelled));
}

// USD and EUR curves, EUR/USD 1.1 and GBP/USD 1.3, USD base.
core::PricingContext context(std::vector<double> usd = kUsdZeros,
                             std::vector<double> eur = kEurZeros, double eurusd = 1.1) {
  core::ConstructedElementStore store;
  // SOFR holds the USD curve and ESTR the EUR curve; pricer() maps each currency to one of these
  // two indices.
  store.discount_curves.emplace(MarketIndex::SOFR,
                                core::DiscountCurveElement(MarketIndex::SOFR, curve("USD", usd)));
  store.discount_curves.emplace(MarketIndex::ESTR,
                                core::DiscountCurveElement(MarketIndex::ESTR, curve("EUR", eur)));
  // The quote store is empty because every curve is handed over already constructed.
  auto quotes = quotes::QuoteStore::try_from(quotes::QuoteStoreRecords{kToday, {}});
  EXPECT_OK(quotes);
  // Both rates are quoted against the USD base. eurusd is a parameter so the FX test can rebuild
  // the market with that rate bumped, and GBP/USD sits off every bond's conversion path.
  auto fx = quotes::FxStore::from_records(
      {{Currency::EUR, Currency::USD, eurusd}, {Currency::GBP, Currency::USD, 1.3}});
  EXPECT_OK(fx);
  return core::PricingContext()
      .with_quote_store(std::move(*quotes))
      .with_fx_store(std::move(*fx))
      .with_constructed_elements(std::move(store));
}

// 4.5% Thirty360 semiannually compounded, 2024-03-15 to 2029-03-15, on 100.
Bond bond(BondPricingAnchor anchor, std::optional<Date> settlement = std::nullopt,
          core::Side side = core::Side::LongReceive, Currency currency = Currency::USD) {
  // Coupon dates and amounts come from the built leg; the tests read them back from the leg rather
  // than restating them.
  instruments::MakeFixedRateBond<ad::Dual> maker;
  maker.with_identifier("UST29")
      .with_notional(100.0)
      .with_rate(0.045)
      .with_rate_definition(rates::RateDefinition{
          DayCounter::Thirty360, rates::Compounding::Compounded, time::Frequency::Semiannual})
      .with_start_date(d(2024, 3, 15))
      .with_maturity_date(d(2029, 3, 15))
      .with_currency(currency);
  auto built = maker.build();
  EXPECT_OK(built);
  return Bond(std::move(*built), anchor, 100.0, kToday, settlement, side, std::nullopt);
}

BondPricer pricer() {
  BondPricer p;
  // Only USD and EUR are mapped, to SOFR and ESTR; a bond in another currency finds no discount
  // curve index here.
  p.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false)
          .with_discount_curve_index(Currency::USD, MarketIndex::SOFR)
          .with_discount_curve_index(Currency::EUR, MarketIndex::ESTR)));
  return p;
}

utils::Result<core::EvaluationResults> evaluate(const Bond& trade, std::vector<Request> requests,
                                                const core::PricingContext& c) {
  // Each evaluation gets a newly made pricer and a base view of the given context.
  return evaluate_bond(pricer(), trade, requests, core::MarketView::base(c));
}

// (amount, date) of the payments after `settlement`, read from the leg.
std::vector<std::pair<double, Date>> payments(const Bond& trade, Date settlement) {
  // Collects only coupons and redemptions, so any other cashflow kind, such as a disbursement, is
  // skipped; the strict comparison also drops a payment that falls on the settlement date itself.
  std::vector<std::pair<double, Date>> out;
  for (const auto& cf : trade.bond.leg.cashflows) {
    if (const auto* c = std::get_if<instruments::FixedRateCoupon<ad::Dual>>(&cf);
        c && c->payment_date > settlement) {
      out.emplace_back(c->amount().value(), c->payment_date);
    } else if (const auto* r = std::get_if<instruments::Redemption>(&cf);
               r && r->payment_date > settlement) {
      out.emplace_back(r->amount, r->payment_date);
    }
  }
  return out;
}

// Σ c · DF(d)/DF(t0) · exp(−s·τ(t0, d)), Actual365 spread years.
double discounted(const Bond& trade, Date t0, double s,
                  const std::vector<double>& zeros = kUsdZeros) {
  double sum = 0.0;
  // Takes payments strictly after settlement, or after kToday when the trade has no settlement
  // date. The ratio DF(d)/DF(t0) moves values to t0: t0 = kToday gives today's value, and t0 =
  // settlement gives the settlement-date value.
  for (const auto& [c, date] : payments(trade, trade.settlement_date.value_or(kToday))) {
    sum += c * df(zeros, date) / df(zeros, t0) * std::exp(-s * ((date - t0) / 365.0));
  }
  return sum;
}

// Keying by instrument key makes comparisons ignore row order; a key that repeats keeps its last
// exposure.
std::map<std::string, double> as_map(const core::SensitivityMap& m) {
  std::map<std::string, double> out;
  for (std::size_t i = 0; i < m.instrument_keys.size(); ++i)
    out[m.instrument_keys[i]] = m.exposure[i];
  return out;
}

TEST(BondPricer, SpreadAnchorIsTakenAsIsAndValuedFromTheEvaluationDate) {
  const Bond trade = bond(BondPricingAnchor::z_spread(0.01));
  auto r = evaluate(trade, {Request::Kind::ZSpread, Request::Kind::Value}, context());
  ASSERT_OK(r);
  // Exact equality: a spread anchor is returned unchanged, not solved for.
  EXPECT_EQ(r->z_spread, 0.01);
  EXPECT_NEAR(*r->price, discounted(trade, kToday, 0.01), 1e-10);
  EXPECT_EQ(r->identifier, "UST29");
  // Results that were not requested stay empty.
  EXPECT_FALSE(r->yield_to_maturity || r->oas || r->sensitivities || r->cashflows);

  // A fair-rate request on a bond fills none of these value fields, but the evaluation date is
  // still set.
  auto only_fair = evaluate(trade, {Request::fair_rate(0)}, context());
  ASSERT_OK(only_fair);
  EXPECT_EQ(only_fair->evaluation_date, kToday);
  EXPECT_FALSE(only_fair->price || only_fair->z_spread || only_fair->fair_rate);
}

// A clean price between coupon dates: the spread reprices the dirty settlement value, the yield
// reprices the same value under the bond's own compounding, the duration is −P′/P there.
TEST(BondPricer, CleanPriceGivesSpreadYieldAndDuration) {
  const Date settle = d(2025, 1, 17);
  const Bond trade = bond(BondPricingAnchor::clean_price(101.25), settle);
  auto r = evaluate(trade,
                    {Request::Kind::Value, Request::Kind::ZSpread, Request::Kind::YieldToMaturity,
                     Request::Kind::ModifiedDuration},
                    context());
  ASSERT_OK(r);

  // Accrued from the running coupon's start to settlement, Thirty360, on 100.
  Date start;
  // The running coupon is the one whose accrual period strictly contains settlement. On an accrual
  // boundary none matches and start keeps its default value, so settle must lie between coupon
  // dates.
  for (const auto& cf : trade.bond.leg.cashflows) {
    if (const auto* c = std::get_if<instruments::FixedRateCoupon<ad::Dual>>(&cf);
        c && c->accrual_start_date < settle && settle < c->accrual_end_date) {
      start = c->accrual_start_date;
    }
  }
  // Accrued is notional times rate times the Thirty360 fraction; a quarter-year fraction gives 100
  // · 0.045 · 0.25 = 1.125.
  const double accrued =
      100.0 * 0.045 * DayCounter(DayCounter::Thirty360).year_fraction(start, settle);
  const double dirty_value = 101.25 + accrued;
  // Discounting to settle at the solved spread reproduces the dirty price. Discounting the same
  // payments to kToday then reproduces the reported value.
  EXPECT_NEAR(discounted(trade, settle, *r->z_spread), dirty_value, 1e-9);
  EXPECT_NEAR(*r->price, discounted(trade, kToday, *r->z_spread), 1e-9);

  double p = 0.0, dp = 0.0;
  for (const auto& [c, date] : payments(trade, settle)) {
    const double tau = DayCounter(DayCounter::Thirty360).year_fraction(settle, date);
    // Semiannual compounding: each payment is discounted by (1 + y/2)^(−2τ), with τ in Thirty360
    // years from settlement.
    const double b = 1.0 + *r->yield_to_maturity / 2.0;
    p += c * std::pow(b, -2.0 * tau);
    // The derivative in y of (1 + y/2)^(−2τ) is −2τ · ½ · (1 + y/2)^(−2τ−1), which simplifies to
    // −τ · b^(−2τ) / b.
    dp += c * -tau * std::pow(b, -2.0 * tau) / b;
  }
  EXPECT_NEAR(p, dirty_value, 1e-9);
  EXPECT_NEAR(*r->modified_duration, -dp / p, 1e-8);

  // The same bond settling on a coupon date: the clean price is the dirty price.
  const Bond on_coupon = bond(BondPricingAnchor::clean_price(101.25), d(2025, 3, 17));
  auto c = evaluate(on_coupon, {Request::Kind::ZSpread}, context());
  ASSERT_OK(c);
  // The check runs only when a payment falls on 2025-03-17. That payment is then not strictly
  // after settlement, so discounted() leaves it out and there is no accrual to add to the clean
  // price.
  bool coupon_on_settlement = false;
  for (const auto& [amount, date] : payments(on_coupon, d(2025, 3, 1)))
    coupon_on_settlement |= date == d(2025, 3, 17);
  if (coupon_on_settlement) {
    EXPECT_NEAR(discounted(on_coupon, d(2025, 3, 17), *c->z_spread), 101.25, 1e-9);
  }
}

TEST(BondPricer, ShortPositionNegatesOnlyTheValue) {
  const Bond long_trade = bond(BondPricingAnchor::clean_price(99.0));
  const Bond short_trade =
      bond(BondPricingAnchor::clean_price(99.0), std::nullopt, core::Side::PayShort);
  const std::vector<Request> all{Request::Kind::Value, Request::Kind::ZSpread,
                                 Request::Kind::YieldToMaturity, Request::Kind::ModifiedDuration,
                                 Request::Kind::Sensitivities};
  // Both sides get the same request set. Only the value and the sensitivities flip sign, while
  // spread, yield and duration must match exactly.
  auto l = evaluate(long_trade, all, context());
  auto s = evaluate(short_trade, all, context());
  ASSERT_OK(l);
  ASSERT_OK(s);
  EXPECT_DOUBLE_EQ(*s->price, -*l->price);
  EXPECT_EQ(s->z_spread, l->z_spread);
  EXPECT_EQ(s->yield_to_maturity, l->yield_to_maturity);
  EXPECT_EQ(s->modified_duration, l->modified_duration);
  const auto ls = as_map(*l->sensitivities), ss = as_map(*s->sensitivities);
  // at() throws if the short side lacks a label that the long side has.
  for (const auto& [label, value] : ls) EXPECT_DOUBLE_EQ(ss.at(label), -value) << label;
}

// Every curve row against a central difference of markets rebuilt with one pillar moved, at the
// anchored spread; the spread row against a moved anchor; a repeated request gives the same map.
TEST(BondPricer, SensitivitiesMatchCentralDifferences) {
  constexpr double kSpread = 0.004, h = 1e-5;
  const Bond trade = bond(BondPricingAnchor::z_spread(kSpread));
  // Sensitivities is requested twice; the result holds a single map, checked against the same
  // expected rows.
  auto r = evaluate(
      trade, {Request::Kind::Sensitivities, Request::Kind::Value, Request::Kind::Sensitivities},
      context());
  ASSERT_OK(r);
  const auto rows = as_map(*r->sensitivities);

  // Each call reprices against a market rebuilt from scratch in which only the USD zeros differ.
  auto value = [&](const Bond& t, std::vector<double> usd) {
    auto v = evaluate(t, {Request::Kind::Value}, context(std::move(usd)));
    EXPECT_OK(v);
    return *v->price;
  };
  std::map<std::string, double> expected;
  for (std::size_t i = 0; i < kPillarDays.size(); ++i) {
    auto up = kUsdZeros, down = kUsdZeros;
    // Each pillar is bumped by h = 1e-5 both ways; the central difference (V(up) − V(down)) / 2h
    // has an error of order h².
    up[i] += h;
    down[i] -= h;
    expected["USD_" + std::to_string(kPillarDays[i])] =
        (value(trade, up) - value(trade, down)) / (2 * h);
  }
  // The spread row bumps the anchor itself while the curves stay unchanged.
  expected["UST29.ZSpread"] = (value(bond(BondPricingAnchor::z_spread(kSpread + h)), kUsdZeros) -
                               value(bond(BondPricingAnchor::z_spread(kSpread - h)), kUsdZeros)) /
                              (2 * h);
  double largest = 0.0;
  // The tolerance scales with the largest expected row, so each row is checked to 1e-6 of the
  // biggest sensitivity.
  for (const auto& [label, v] : expected) largest = std::max(largest, std::fabs(v));
  // Only the bond's own curve is in its market data, and a USD bond in a USD market has no FX rows.
  ASSERT_EQ(rows.size(), expected.size());
  for (const auto& [label, v] : expected) EXPECT_NEAR(rows.at(label), v, 1e-6 * largest) << label;
  // The value falls as the spread rises, so the spread row must be negative.
  EXPECT_LT(rows.at("UST29.ZSpread"), 0.0);
}

// A EUR bond in a USD market: the value and every row carry EUR/USD; the rate's row is the EUR
// value, the GBP/USD rate off the conversion path reads zero.
TEST(BondPricer, ForeignBondConvertsIntoTheBaseCurrency) {
  // A EUR bond at zero spread is discounted on ESTR through the policy, then converted at EUR/USD
  // 1.1.
  const Bond trade =
      bond(BondPricingAnchor::z_spread(0.0), std::nullopt, core::Side::LongReceive, Currency::EUR);
  auto r = evaluate(trade, {Request::Kind::Value, Request::Kind::Sensitivities}, context());
  ASSERT_OK(r);
  const double eur_value = discounted(trade, kToday, 0.0, kEurZeros);
  EXPECT_NEAR(*r->price, 1.1 * eur_value, 1e-9);
  const auto rows = as_map(*r->sensitivities);
  // d(1.1 · V)/d(EUR/USD) = V, so the FX row equals the EUR value.
  EXPECT_NEAR(rows.at("EUR/USD"), eur_value, 1e-9);
  // GBP/USD is in the FX store but off the conversion path; its row must exist (at() requires it)
  // and be exactly zero.
  EXPECT_EQ(rows.at("GBP/USD"), 0.0);
  EXPECT_FALSE(rows.contains("USD_365"));  // the USD curve is not in the bond's market data
  const double h = 1e-5;
  // Only the EUR/USD rate moves here; both curves stay at their base rates.
  auto up = evaluate(trade, {Request::Kind::Value}, context(kUsdZeros, kEurZeros, 1.1 + h));
  auto down = evaluate(trade, {Request::Kind::Value}, context(kUsdZeros, kEurZeros, 1.1 - h));
  ASSERT_OK(up);
  ASSERT_OK(down);
  EXPECT_NEAR(rows.at("EUR/USD"), (*up->price - *down->price) / (2 * h), 1e-6);
}

// One failing setup: the anchor, an optional settlement, the requests, whether the pricer gets a
// discount policy, and the expected error kind and text.
struct FrameRow {
  const char* name;
  BondPricingAnchor anchor;
  std::optional<Date> settlement;
  std::vector<Request> requests;
  bool with_policy;
  ErrorKind kind;
  const char* text;
};

class FrameCheck : public ::testing::TestWithParam<FrameRow> {};

// Without a policy the pricer is default-built. SettlementBeforeEvaluation also runs without one
// and still expects the settlement error, so that check must come before the missing-policy check.
TEST_P(FrameCheck, FirstFailure) {
  const FrameRow& row = GetParam();
  BondPricer p = row.with_policy ? pricer() : BondPricer{};
  auto r = evaluate_bond(p, bond(row.anchor, row.settlement), row.requests,
                         core::MarketView::base(context()));
  EXPECT_ERR(r, row.kind, row.text);
}

// Matured settles after the 2029-03-15 maturity, which leaves no payment after settlement.
// NoBracket's clean price is one that no spread in the root search can reach.
const FrameRow kFrameRows[] = {
    {"NotFinite",
     BondPricingAnchor::z_spread(NAN),
     std::nullopt,
     {},
     true,
     ErrorKind::InvalidValueErr,
     "Bond pricing anchor must be finite"},
    {"NegativePrice",
     BondPricingAnchor::clean_price(-1.0),
     std::nullopt,
     {},
     true,
     ErrorKind::InvalidValueErr,
     "Clean and dirty bond prices must be positive"},
    {"OasAnchor",
     BondPricingAnchor::oas(0.01),
     std::nullopt,
     {Request::Kind::OAS},
     true,
     ErrorKind::InvalidValueErr,
     "OAS requires a bond with an issuer call schedule"},
    {"OasRequestWithPrice",
     BondPricingAnchor::clean_price(99.0),
     std::nullopt,
     {Request::Kind::Value, Request::Kind::OAS},
     true,
     ErrorKind::InvalidValueErr,
     "OAS is not defined for a bond without an issuer call schedule"},
    {"SettlementBeforeEvaluation",
     BondPricingAnchor::clean_price(99.0),
     d(2025, 1, 14),
     {},
     false,
     ErrorKind::InvalidValueErr,
     "Bond settlement date cannot precede the evaluation date"},
    {"NoPolicy",
     BondPricingAnchor::clean_price(99.0),
     std::nullopt,
     {},
     false,
     ErrorKind::ValueNotSetErr,
     "Bond discount policy"},
    {"Matured",
     BondPricingAnchor::clean_price(99.0),
     d(2029, 3, 20),
     {},
     true,
     ErrorKind::InvalidValueErr,
     "Bond has no cashflows after settlement"},
    {"NoBracket",
     BondPricingAnchor::clean_price(1e30),
     std::nullopt,
     {},
     true,
     ErrorKind::SolverErr,
     "Could not bracket bond root: f(-10)=-999999999892396600000000000000, "
     "f(0.05)=-1000000000000000000000000000000"},
};

// Test names come from each row's name field, so names must stay unique and valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, FrameCheck, ::testing::ValuesIn(kFrameRows),
                         [](const auto& info) { return std::string(info.param.name); });

// USD is mapped to SONIA, which context() never builds, so the error text must name the missing
// index.
TEST(BondPricer, MissingDiscountCurveIsNamed) {
  BondPricer p;
  p.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD,
                                                                       MarketIndex::SONIA)));
  auto r =
      evaluate_bond(p, bond(BondPricingAnchor::clean_price(99.0)),
                    std::vector<Request>{Request::Kind::Value}, core::MarketView::base(context()));
  ASSERT_FALSE(r);
  // On failure the full error is printed.
  EXPECT_NE(r.error().text().find("SONIA"), std::string::npos) << r.error().to_string();
}

// Payments resolved once and handed to later evaluations give the very answers of a resolution
// per evaluation; payments of another settlement date are not taken. They are constants even
// when made while the tape records, so that they outlive its rewinds.
TEST(BondPricer, SettledPaymentsGiveTheSameAnswers) {
  const Date settle = d(2025, 1, 17);
  const std::vector<Request> requests{
      Request::Kind::Value,         Request::Kind::ZSpread,    Request::Kind::YieldToMaturity,
      Request::Kind::ModifiedDuration, Request::Kind::Sensitivities, Request::Kind::Cashflows};
  const core::PricingContext c = context();
  // The recorded valuation takes the settled payments too: sensitivities and the table of
  // either side must not tell them from a fresh resolution.
  for (core::Side side : {core::Side::LongReceive, core::Side::PayShort}) {
    const Bond trade = bond(BondPricingAnchor::clean_price(101.25), settle, side);
    auto plain = evaluate(trade, requests, c);
    ASSERT_OK(plain);

    // Resolved while forward recording runs, yet the amounts must carry no tape node, so they stay
    // valid after the tape is rewound.
    ad::Tape::start_recording_fwd();
    const auto kept = settled_payments(trade.bond.leg, settle);
    // Resolved at kToday rather than settle. Passing these must change no answer, because payments
    // of another settlement date are not taken.
    const auto elsewhere = settled_payments(trade.bond.leg, kToday);
    ad::Tape::stop_recording_fwd();
    ASSERT_TRUE(kept && elsewhere);
    for (const auto& payment : kept->cashflows) EXPECT_FALSE(payment.amount.has_node());

    // Exact equality, not a tolerance: reused payments must give the same bits as a fresh
    // resolution, on both sides.
    for (const SettledPayments* settled : {&*kept, &*elsewhere}) {
      auto r = evaluate_bond(pricer(), trade, requests, core::MarketView::base(c), settled);
      ASSERT_OK(r);
      EXPECT_EQ(*r->price, *plain->price);
      EXPECT_EQ(*r->z_spread, *plain->z_spread);
      EXPECT_EQ(*r->yield_to_maturity, *plain->yield_to_maturity);
      EXPECT_EQ(*r->modified_duration, *plain->modified_duration);
      EXPECT_EQ(as_map(*r->sensitivities), as_map(*plain->sensitivities));
      EXPECT_EQ(r->cashflows->payment_date, plain->cashflows->payment_date);
      EXPECT_EQ(r->cashflows->amount, plain->cashflows->amount);
    }
  }
  const Bond trade = bond(BondPricingAnchor::clean_price(101.25), settle);
  ad::Tape::start_recording_fwd();
  const auto kept = settled_payments(trade.bond.leg, settle);
  ad::Tape::stop_recording_fwd();
  ASSERT_TRUE(kept);

  // Without a sweep the table still shows the whole leg.
  const std::vector<Request> table{Request::Kind::Value, Request::Kind::Cashflows};
  auto shown = evaluate_bond(pricer(), trade, table, core::MarketView::base(c), &*kept);
  auto expected = evaluate(trade, table, c);
  ASSERT_OK(shown);
  ASSERT_OK(expected);
  EXPECT_EQ(*shown->price, *expected->price);
  // The table lists every cashflow of the leg, not only those after settlement.
  EXPECT_EQ(shown->cashflows->size(), trade.bond.leg.cashflows.size());
  EXPECT_EQ(shown->cashflows->payment_date, expected->cashflows->payment_date);
  EXPECT_EQ(shown->cashflows->amount, expected->cashflows->amount);
}

// Every cashflow, paid or not, signed by the side; coupon rows carry their facts.
TEST(BondPricer, CashflowTableShowsTheWholeLegSigned) {
  for (core::Side side : {core::Side::LongReceive, core::Side::PayShort}) {
    // The sign of the side multiplies every amount and coupon notional, and the rows are compared
    // against it exactly.
    const double sigma = core::sign(side);
    const Bond trade = bond(BondPricingAnchor::clean_price(100.0), std::nullopt, side);
    auto r = evaluate(trade, {Request::Kind::Cashflows}, context());
    ASSERT_OK(r);
    const core::CashflowsTable& t = *r->cashflows;
    ASSERT_EQ(t.size(), trade.bond.leg.cashflows.size());
    int coupons = 0, redemptions = 0, disbursements = 0;
    bool past_coupon = false;
    // Every row must belong to leg 0 and be in USD.
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t.leg_index[i], 0U);
      EXPECT_EQ(t.currency[i], Currency::USD);
      const std::string kind = t.cashflow_type[i].to_string();
      if (kind == "FixedRateCoupon") {
        ++coupons;
        past_coupon |= t.payment_date[i] <= kToday;
        ASSERT_TRUE(t.coupon_details[i]);
        const core::CouponDetails& c = *t.coupon_details[i];
        EXPECT_EQ(c.notional, sigma * 100.0);
        EXPECT_EQ(c.rate, 0.045);
        EXPECT_EQ(c.day_counter, DayCounter::Thirty360);
        const double period =
            DayCounter(DayCounter::Thirty360).year_fraction(c.accrual_start, c.accrual_end);
        EXPECT_DOUBLE_EQ(t.accrual_period[i], period);
        // A coupon is notional times rate times period, so 100 · 0.045 = 4.5 per year fraction, or
        // 2.25 for a half-year period.
        EXPECT_NEAR(t.amount[i], sigma * 4.5 * period, 1e-12);
        EXPECT_FALSE(t.fixing[i]);
      } else if (kind == "Redemption") {
        ++redemptions;
        EXPECT_EQ(t.amount[i], sigma * 100.0);
        EXPECT_FALSE(t.coupon_details[i]);
      } else if (kind == "Disbursement") {
        ++disbursements;
        // A disbursement is signed opposite to the redemption; how many there are is not asserted.
        EXPECT_EQ(t.amount[i], -sigma * 100.0);
      }
    }
    // Five years of semiannual coupons from 2024-03-15 to 2029-03-15 make ten.
    EXPECT_EQ(coupons, 10);
    EXPECT_EQ(redemptions, 1);
    // The table keeps coupons paid on or before kToday, and at least one must be there.
    EXPECT_TRUE(past_coupon);
  }
}

}  // namespace
}  // namespace kestrix::pricers
