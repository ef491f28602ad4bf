// The hazard-rate bootstrapper: closed-form pins, a five-pillar curve against a separate
// implementation of the strip's formulas, the lower-triangular quote sensitivities and their
// reverse sweep, order independence, zero and negative spreads, and every refusal with its text.
#include "rates/bootstrapping/creditcurvebootstrapper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "quotes/quotestore.hpp"
#include "rates/yieldtermstructure/compositetermstructure.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/interrupt.hpp"
#include "support/result.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::rates {
namespace {

using ad::Dual;
using indices::MarketIndex;
using time::Date;
using time::DayCounter;

const Date kRef = Date::from_ymd(2024, 1, 15);
// Errors name this index as CREDIT:ACME.
const MarketIndex kAcme = MarketIndex::credit("ACME");

// Forward tape recording runs for the object's lifetime. Copying is deleted, so each start is
// matched by exactly one stop.
class Recording {
 public:
  Recording() { ad::Tape::start_recording_fwd(); }
  ~Recording() { ad::Tape::stop_recording_fwd(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

// exp(-rate t) on Actual365 time, as a discount-factor curve (log-linear, so exact between nodes).
std::unique_ptr<core::ADCurveElement> flat_curve(double rate) {
  // The far node is 60 * 365 days out, well past the 10Y pillar. With log-linear interpolation
  // between the two nodes, exp(-rate t) holds at every date the strips read.
  const Date far = kRef + 365 * 60;
  auto c = DiscountTermStructure<Dual>::make(
      {kRef, far}, {Dual(1.0), Dual(std::exp(-rate * (far - kRef) / 365.0))}, DayCounter::Actual365,
      math::Interpolator::LogLinear, true);
  return std::make_unique<DiscountTermStructure<Dual>>(std::move(*c));
}

// Only a SOFR curve is present, so a definition discounting on another index finds nothing, which
// is the NoDiscountCurve refusal.
DiscountCurveMap discount_curves(std::unique_ptr<core::ADCurveElement> curve) {
  DiscountCurveMap out;
  out.emplace(MarketIndex::SOFR, core::DiscountCurveElement(MarketIndex::SOFR, std::move(curve)));
  return out;
}

// Mid levels only, so asking for Level::Bid fails; that is the MissingSide refusal.
quotes::QuoteStore store(const std::map<std::string, double>& spreads) {
  quotes::QuoteStoreRecords records{kRef, {}};
  for (const auto& [id, spread] : spreads)
    records.quotes.push_back({id, spread, std::nullopt, std::nullopt});
  auto s = quotes::QuoteStore::try_from(std::move(records));
  EXPECT_OK(s);
  return std::move(*s);
}

// Quotes keep the given order, which lets the shuffle test pass the same ids in a different order.
CreditCurveConfiguration acme(std::vector<std::string> ids, double recovery = 0.4) {
  CreditCurveConfiguration c;
  c.market_index = kAcme;
  c.currency = currencies::Currency::USD;
  c.discount_index = MarketIndex::SOFR;
  c.recovery = recovery;
  c.quotes = std::move(ids);
  return c;
}

struct Stripped {
  std::vector<Date> dates;
  // Survival probabilities at the pillar dates, without the node at the reference date, whose
  // value is 1.
  std::vector<double> survivals;  // per maturity
  std::vector<std::string> labels;
  std::vector<double> exposed;
  core::IftSensitivities matrix;
};

Stripped strip(const CreditCurveConfiguration& definition, const quotes::QuoteSelector& quotes,
               const DiscountCurveMap& curves) {
  // Runs a bootstrapper holding just this definition. On failure the result is an empty Stripped,
  // so the callers' size checks then fail.
  auto got = CreditCurveBootstrapper({definition}).bootstrap(quotes, quotes::Level::Mid, curves);
  EXPECT_OK(got);
  if (!got) return {};
  EXPECT_EQ(got->size(), 1u);
  const core::CreditCurveElement& element = got->at(definition.market_index);
  EXPECT_EQ(element.market_index, definition.market_index);
  EXPECT_EQ(element.recovery, definition.recovery);
  // The cast requires the stripped curve to be a dual-valued discount-factor curve, holding
  // survival probabilities in place of discount factors.
  const auto& curve = dynamic_cast<const DiscountTermStructure<Dual>&>(*element.curve());
  Stripped out;
  out.dates = curve.dates();
  for (std::size_t i = 1; i < curve.discount_factors().size(); ++i)
    out.survivals.push_back(curve.discount_factors()[i].value());
  out.labels = *curve.pillar_labels();
  for (const Dual& v : curve.exposed_values()) out.exposed.push_back(v.value());
  out.matrix = *curve.ift_sensitivities();
  return out;
}

// ---- A separate implementation of the strip, written from the formulas ---------------------

struct Reference {
  DayCounter day_counter = DayCounter::Actual360;
  double recovery = 0.4;
  double rate = 0.0;  // continuous, Actual365
  std::vector<int> years;

  // Continuous compounding on Actual365 time, matching flat_curve exactly.
  double discount(Date d) const { return std::exp(-rate * (d - kRef) / 365.0); }
  // Survival time runs on the definition's day counter, Actual360 here.
  double t(Date d) const { return day_counter.year_fraction(kRef, d); }

  // Quarterly dates rolled back from the maturity; the first one is the reference date.
  std::vector<Date> schedule(Date maturity) const {
    // For a 1Y maturity of 2025-01-15 the loop collects 2025-01-15, 2024-10-15, 2024-07-15 and
    // 2024-04-15. It stops at 2024-01-15 (not after kRef), then pushes kRef, giving four periods.
    // A 5Y maturity gives twenty periods.
    std::vector<Date> back{maturity};
    for (int j = 1;; ++j) {
      const Date d = *maturity.advance(-3 * j, time::TimeUnit::Months);
      if (d <= kRef) break;
      back.push_back(d);
    }
    back.push_back(kRef);
    return {back.rbegin(), back.rend()};
  }

  // Integrates a piecewise-constant hazard. Rate h[j] holds up to pillar j's time, and x, the
  // trial rate of the pillar being solved, holds beyond the last solved pillar. Example: with h =
  // {a} and pillars at 1Y and 3Y, the integral at time 2 is a * t1 + x * (2 - t1).
  double hazard_integral(double time, const std::vector<double>& h, double x) const {
    double sum = 0.0;
    double before = 0.0;
    for (std::size_t j = 0; j < h.size(); ++j) {
      const double tj = t(*kRef.advance(years[j], time::TimeUnit::Years));
      if (time <= tj) return sum + h[j] * std::max(time - before, 0.0);
      sum += h[j] * (tj - before);
      before = tj;
    }
    return sum + x * std::max(time - before, 0.0);
  }

  // Premium minus protection. Premiums accrue per period on the period's survival plus half the
  // default inside it. Protection pays 1 - R on that default; both are discounted at the period
  // end. A larger x means more default, so the value falls as x grows.
  double objective(std::size_t i, const std::vector<double>& h, double s, double x) const {
    const std::vector<Date> dates = schedule(*kRef.advance(years[i], time::TimeUnit::Years));
    double premium = 0.0;
    double protection = 0.0;
    double previous = 1.0;
    for (std::size_t k = 1; k < dates.size(); ++k) {
      const double alpha = day_counter.year_fraction(dates[k - 1], dates[k]);
      const double p = discount(dates[k]);
      const double surv = std::exp(-hazard_integral(t(dates[k]), h, x));
      premium += alpha * s * p * (surv + 0.5 * (previous - surv));
      protection += (1.0 - recovery) * p * (previous - surv);
      previous = surv;
    }
    return premium - protection;
  }

  // Bisection to the last bit: the true root rather than the first point within tolerance.
  std::vector<double> hazards(const std::vector<double>& spreads) const {
    std::vector<double> h;
    for (std::size_t i = 0; i < spreads.size(); ++i) {
      double lo = 1e-12;
      double hi = 20.0;
      // Positive values mean too little default, so the lower end moves up. The loop runs 300
      // halvings, or until the bracket is narrower than 1e-17, which no two distinct doubles near
      // these rates can be. Each pillar solves on top of the hazards already found.
      for (int it = 0; it < 300 && hi - lo > 1e-17; ++it) {
        const double mid = 0.5 * (lo + hi);
        (objective(i, h, spreads[i], mid) > 0.0 ? lo : hi) = mid;
      }
      h.push_back(0.5 * (lo + hi));
    }
    return h;
  }

  std::vector<double> survivals(const std::vector<double>& h) const {
    std::vector<double> out;
    for (int y : years)
      out.push_back(
          std::exp(-hazard_integral(t(*kRef.advance(y, time::TimeUnit::Years)), h, h.back())));
    return out;
  }
};

// ---- Closed-form pins -------------------------------------------------------------------------

struct PinRow {
  const char* name;
  double rate;
  double hazard;
};

// Each row is a flat discount rate and the hazard rate the single 5Y pillar must return.
class SinglePillar : public ::testing::TestWithParam<PinRow> {};

// One 5Y pillar at 100 bp, R = 0.4, Actual360, quarterly backward from 2024-01-15.
TEST_P(SinglePillar, SolvesTheParHazardRate) {
  const PinRow& row = GetParam();
  const auto quotes = store({{"cds_ACME_USD_5Y", 0.01}});
  const auto curves = discount_curves(flat_curve(row.rate));
  auto got = CreditCurveBootstrapper({acme({"cds_ACME_USD_5Y"})})
                 .bootstrap(quotes, quotes::Level::Mid, curves);
  ASSERT_OK(got);
  const auto& curve = dynamic_cast<const DiscountTermStructure<Dual>&>(*got->at(kAcme).curve());
  ASSERT_EQ(curve.dates(), (std::vector<Date>{kRef, Date::from_ymd(2029, 1, 15)}));
  const double maturity_time = curve.times()[1];
  // A single pillar means one flat hazard, so h = -ln(S) / T.
  const double h = -std::log(curve.discount_factors()[1].value()) / maturity_time;
  EXPECT_NEAR(h, row.hazard, 1e-12);
  if (row.rate == 0.0) {
    EXPECT_NEAR(curve.discount_factors()[1].value(), 0.918894961737, 1e-12);
  }
  // The curve is exp(-h t) on the definition's axis, from 0 to the maturity.
  for (double t : {0.0, 0.1, 1.0, 2.5, 4.9, maturity_time}) {
    // The bound 1e-15 pins the interpolation from the reference date to the maturity as exactly
    // exp(-h t).
    EXPECT_NEAR(curve.discount_factor_from_time(t)->value(), std::exp(-h * t), 1e-15) << t;
  }
  // The objective at the solved rate is within the tolerance.
  auto plain = curves.at(MarketIndex::SOFR).to_f64_term_structure(DayCounter::Actual360);
  // Strips the same pillar again through StripContext directly. The result is then checked against
  // the pillar's own objective, built with zero and unit vectors sized to the pillar's period
  // times.
  const StripContext context =
      StripContext::make(std::move(*plain), {curve.dates()[1]}, {DayCounter::Actual360}, 0.4, kRef,
                         time::Frequency::Quarterly, DayCounter::Actual360);
  auto hazards = context.strip(std::vector<double>{0.01});
  ASSERT_OK(hazards);
  const CdsPillarPeriods& pillar = context.pillar(0);
  std::vector<double> exposure = pillar.times;
  const std::vector<double> zeros(exposure.size(), 0.0);
  const std::vector<double> ones(exposure.size(), 1.0);
  const HazardObjective objective(pillar, zeros, exposure, ones, 0.01, 0.4);
  EXPECT_LT(std::fabs(*objective.call((*hazards)[0])), 1e-12);
  // Five years of quarterly periods give 20 end dates, the same count as Reference::schedule.
  EXPECT_EQ(pillar.periods.end_dates.size(), 20u);
}

// Both hazards sit near 0.01 / (1 - 0.4) = 0.0166667 and differ only in the twelfth digit, so a 3%
// discount rate barely moves the par hazard.
INSTANTIATE_TEST_SUITE_P(Pins, SinglePillar,
                         ::testing::Values(PinRow{"DiscountFactorsOne", 0.0, 0.016666691511},
                                         PinRow{"ThreePercentContinuous", 0.03, 0.016666691508}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Five pillars -----------------------------------------------------------------------------

const std::vector<std::string> kFiveIds{"cds_ACME_USD_1Y", "cds_ACME_USD_3Y", "cds_ACME_USD_5Y",
                                        "cds_ACME_USD_7Y", "cds_ACME_USD_10Y"};
// Spreads for 1Y, 3Y, 5Y, 7Y and 10Y, in the same order as kFiveIds.
const std::vector<double> kFiveSpreads{0.006, 0.008, 0.01, 0.0115, 0.013};

quotes::QuoteStore five_quotes() {
  std::map<std::string, double> spreads;
  for (std::size_t i = 0; i < kFiveIds.size(); ++i) spreads[kFiveIds[i]] = kFiveSpreads[i];
  return store(spreads);
}

TEST(CreditCurveBootstrapper, FivePillarsMatchTheFormulas) {
  const auto quotes = five_quotes();
  const auto curves = discount_curves(flat_curve(0.03));
  const Stripped got = strip(acme(kFiveIds), quotes, curves);
  ASSERT_EQ(got.survivals.size(), 5u);

  // Built to match acme(kFiveIds) on flat_curve(0.03): Actual360, recovery 0.4, 3% continuous
  // discounting, and pillar years 1, 3, 5, 7 and 10.
  const Reference reference{DayCounter::Actual360, 0.4, 0.03, {1, 3, 5, 7, 10}};
  const std::vector<double> hazards = reference.hazards(kFiveSpreads);
  const std::vector<double> survivals = reference.survivals(hazards);
  // Hazards recovered from the survivals, segment by segment.
  double previous_time = 0.0;
  double previous_log = 0.0;
  for (std::size_t i = 0; i < 5; ++i) {
    const double t = reference.t(got.dates[i + 1]);
    // Each segment's hazard is (ln S_prev - ln S_i) / (t_i - t_prev), starting from S = 1 at t =
    // 0.
    const double h = (previous_log - std::log(got.survivals[i])) / (t - previous_time);
    EXPECT_NEAR(h, hazards[i], 1e-10) << i;
    EXPECT_NEAR(got.survivals[i], survivals[i], 1e-11) << i;
    previous_time = t;
    previous_log = std::log(got.survivals[i]);
  }
  EXPECT_EQ(got.labels, kFiveIds);
  // The exposed values are exactly the quoted spreads, in pillar order.
  EXPECT_EQ(got.exposed, kFiveSpreads);

  // The matrix against full re-strips bumped by 1e-6; exact zeros above the diagonal, and a
  // wider spread means more default by its own maturity.
  for (std::size_t l = 0; l < 5; ++l) {
    std::vector<double> bumped = kFiveSpreads;
    bumped[l] += 1e-6;
    const std::vector<double> bumped_survivals = reference.survivals(reference.hazards(bumped));
    for (std::size_t m = 0; m < 5; ++m) {
      // Entry [m][l] is dS_m / ds_l. Survival at pillar m depends only on quotes up to m, so
      // entries with l > m must be exactly zero.
      if (l > m) {
        EXPECT_EQ(got.matrix[m][l], 0.0) << m << " " << l;
      } else {
        if (l == m) {
          EXPECT_LT(got.matrix[m][l], 0.0) << m;
        }
        // A one-sided difference with a 1e-6 bump against the matrix, to 1e-5.
        EXPECT_NEAR(got.matrix[m][l], (bumped_survivals[m] - survivals[m]) / 1e-6, 1e-5)
            << m << " " << l;
      }
    }
  }
}

// One reverse sweep from a price on the curve gives its sensitivities to every quote, through
// the matrix; they agree with re-stripping on bumped quotes.
TEST(CreditCurveBootstrapper, ReverseSweepReachesTheQuotes) {
  const auto curves = discount_curves(flat_curve(0.03));
  // The horizon falls between two pillars, so interpolation mixes their survivals.
  const Date horizon = Date::from_ymd(2030, 6, 1);
  auto survival_at = [&](const std::vector<double>& spreads) {
    std::map<std::string, double> m;
    for (std::size_t i = 0; i < kFiveIds.size(); ++i) m[kFiveIds[i]] = spreads[i];
    auto got =
        CreditCurveBootstrapper({acme(kFiveIds)}).bootstrap(store(m), quotes::Level::Mid, curves);
    // Re-strips on the given spreads and reads the survival at the horizon; a failed strip is not
    // checked here.
    return got->at(kAcme).curve()->discount_factor(horizon)->value();
  };
  auto got = CreditCurveBootstrapper({acme(kFiveIds)})
                 .bootstrap(five_quotes(), quotes::Level::Mid, curves);
  ASSERT_OK(got);
  const core::CreditCurveElement& element = got->at(kAcme);
  Recording recording;
  // The pillars go on the tape first, so that the backward sweep from the survival at the horizon
  // carries adjoints back to the quotes.
  element.curve_mut()->put_pillars_on_tape();
  auto price = element.curve()->discount_factor(horizon);
  ASSERT_OK(price);
  ASSERT_OK(price->backward_to_mark());
  const auto pillars = *element.curve()->pillars();
  ASSERT_EQ(pillars.size(), 5u);
  for (std::size_t l = 0; l < 5; ++l) {
    std::vector<double> up = kFiveSpreads;
    std::vector<double> down = kFiveSpreads;
    up[l] += 1e-6;
    down[l] -= 1e-6;
    // Central difference with steps of ±1e-6, compared to the adjoints to 1e-4.
    const double difference = (survival_at(up) - survival_at(down)) / 2e-6;
    EXPECT_EQ(pillars[l].first->text(), kFiveIds[l]);
    EXPECT_NEAR(pillars[l].second->adjoint()->val.val, difference, 1e-4) << l;
  }
  // 2030-06-01 lies between the 5Y and 7Y pillars: the 10Y quote does not reach it.
  EXPECT_EQ(pillars[4].second->adjoint()->val.val, 0.0);
}

TEST(CreditCurveBootstrapper, QuoteOrderDoesNotMatter) {
  const auto quotes = five_quotes();
  const auto curves = discount_curves(flat_curve(0.03));
  const Stripped in_order = strip(acme(kFiveIds), quotes, curves);
  const Stripped shuffled = strip(
      acme({kFiveIds[3], kFiveIds[0], kFiveIds[4], kFiveIds[2], kFiveIds[1]}), quotes, curves);
  // Outputs match field by field and bit for bit, including the labels, so the strip orders
  // pillars by maturity rather than by the order of the definition's quotes.
  EXPECT_EQ(shuffled.dates, in_order.dates);
  EXPECT_EQ(shuffled.survivals, in_order.survivals);
  EXPECT_EQ(shuffled.labels, in_order.labels);
  EXPECT_EQ(shuffled.exposed, in_order.exposed);
  EXPECT_EQ(shuffled.matrix, in_order.matrix);
}

// A zero-rate discount curve whose first pillar follows its reference date strips like the same
// rates given as discount factors.
TEST(CreditCurveBootstrapper, StripsOnAZeroCurveStartingAfterItsReferenceDate) {
  const RateDefinition continuous{DayCounter::Actual365, Compounding::Continuous,
                                  time::Frequency::Annual};
  // A 3% continuous zero rate at both nodes gives exp(-0.03 t) on Actual365, the same factors
  // flat_curve(0.03) produces, though the first node is 30 days after kRef.
  auto zero = ZeroRateTermStructure<double>::make(kRef, {kRef + 30, kRef + 3650}, {0.03, 0.03},
                                                  continuous, math::Interpolator::Linear, true);
  ASSERT_OK(zero);
  const auto quotes = five_quotes();
  const Stripped on_zero =
      strip(acme(kFiveIds), quotes,
            discount_curves(std::make_unique<ZeroRateTermStructure<Dual>>(zero->to_dual())));
  const Stripped on_factors = strip(acme(kFiveIds), quotes, discount_curves(flat_curve(0.03)));
  ASSERT_EQ(on_zero.survivals.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(on_zero.survivals[i], on_factors.survivals[i], 1e-12) << i;
}

// A zero spread takes the hazard rate 1e-12 without a solve, and the strip goes on.
TEST(CreditCurveBootstrapper, ZeroSpreadTakesATinyHazardRate) {
  const auto quotes = store({{"cds_ACME_USD_1Y", 0.0}, {"cds_ACME_USD_3Y", 0.008}});
  const Stripped got = strip(acme({"cds_ACME_USD_1Y", "cds_ACME_USD_3Y"}), quotes,
                             discount_curves(flat_curve(0.03)));
  ASSERT_EQ(got.survivals.size(), 2u);
  const double t1 = DayCounter(DayCounter::Actual360).year_fraction(kRef, got.dates[1]);
  // Survival at 1Y is exp(-1e-12 * t1) to 1e-16. The 3Y pillar is still solved on top of it, and
  // its 0.8% spread pulls survival below 0.98.
  EXPECT_NEAR(got.survivals[0], std::exp(-1e-12 * t1), 1e-16);
  EXPECT_LT(got.survivals[1], 0.98);
}

// The quote's own day counter accrues its premiums; the definition's sets the curve's axis.
TEST(CreditCurveBootstrapper, QuoteDayCounterAccruesThePremiums) {
  const auto curves = discount_curves(flat_curve(0.0));
  // The "_Actual365" suffix sets the quote's own day counter. The definition keeps Actual360 for
  // the curve's axis.
  const Stripped own = strip(acme({"cds_ACME_USD_5Y_Actual365"}),
                             store({{"cds_ACME_USD_5Y_Actual365", 0.01}}), curves);
  const Stripped plain =
      strip(acme({"cds_ACME_USD_5Y"}), store({{"cds_ACME_USD_5Y", 0.01}}), curves);
  ASSERT_EQ(own.survivals.size(), 1u);
  // Shorter accruals earn less premium per year, so par needs less default.
  EXPECT_GT(own.survivals[0], plain.survivals[0]);
}

// An empty list of definitions reads nothing.
class CountingSelector final : public quotes::QuoteSelector {
 public:
  explicit CountingSelector(const quotes::QuoteStore& store) : store_(store) {}
  std::optional<quotes::Quote> select(std::string_view identifier) const override {
    ++selects;
    return store_.select(identifier);
  }
  time::Date reference_date() const override { return store_.reference_date(); }
  mutable int selects = 0;

 private:
  const quotes::QuoteStore& store_;
};

TEST(CreditCurveBootstrapper, NoDefinitionsReadNoQuotes) {
  const auto quotes = five_quotes();
  const CountingSelector selector(quotes);
  // With no definitions and no discount curves the result is an empty map, and the selector is
  // never asked.
  auto got = CreditCurveBootstrapper({}).bootstrap(selector, quotes::Level::Mid, {});
  ASSERT_OK(got);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(selector.selects, 0);
  // Two definitions give two curves; the selector sees every quote of both.
  CreditCurveConfiguration other = acme({"cds_ACME_USD_1Y"});
  other.market_index = MarketIndex::credit("OTHER");
  auto two = CreditCurveBootstrapper({acme(kFiveIds), other})
                 .bootstrap(selector, quotes::Level::Mid, discount_curves(flat_curve(0.03)));
  ASSERT_OK(two);
  EXPECT_EQ(two->size(), 2u);
  // Five ACME quotes plus one OTHER quote make six selects, so each quote is read once.
  EXPECT_EQ(selector.selects, 6);
  // Two nodes: the reference date and the single 1Y pillar.
  EXPECT_EQ(two->at(MarketIndex::credit("OTHER")).curve()->nodes()->size(), 2u);
}

// A stopped run is no failure of the strip: whichever question stops it, a pillar's or one of its
// bisection's, the strip ends with the interruption itself.
TEST(CreditCurveBootstrapper, AStoppedStripEndsWithTheInterruption) {
  const quotes::QuoteStore quotes = store({{"cds_ACME_USD_1Y", 0.006}, {"cds_ACME_USD_5Y", 0.01}});
  // Each stop point gets a fresh host and scope, so every run's count of checks starts at zero.
  for (const int stop_at : {1, 2, 30}) {
    SCOPED_TRACE(stop_at);
    test_support::StoppingHost host{stop_at};
    const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
    auto got = CreditCurveBootstrapper({acme({"cds_ACME_USD_1Y", "cds_ACME_USD_5Y"})})
                   .bootstrap(quotes, quotes::Level::Mid, discount_curves(flat_curve(0.03)));
    // The error is the interruption itself, not a solver or strip failure wrapping it.
    EXPECT_ERR(got, InterruptedErr, "run stopped at the caller's request");
  }
}

// ---- Refusals ---------------------------------------------------------------------------------

struct RefusalRow {
  const char* name;
  CreditCurveConfiguration definition;
  std::map<std::string, double> spreads;
  // When true, the SOFR curve is replaced by a composite of two flat curves.
  bool composite_discount = false;
  quotes::Level level = quotes::Level::Mid;
  utils::ErrorKind kind;
  std::string text;
};

class Refusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(Refusal, ReportsKindAndText) {
  const RefusalRow& row = GetParam();
  // Every row's spreads include the 1Y quote that the first definition reads.
  quotes::QuoteStore quotes = store(row.spreads);
  // A CDS quote whose identifier gives no tenor.
  quotes::Quote no_tenor;
  no_tenor.details.identifier = "cds_ACME_USD_open";
  no_tenor.details.instrument = quotes::QuoteInstrument::Cds;
  no_tenor.levels.mid = 0.01;
  // The tenorless CDS quote is added to every store, but only the NoTenor row's definition asks
  // for it.
  quotes.add_quote(no_tenor);
  DiscountCurveMap curves = discount_curves(flat_curve(0.03));
  if (row.composite_discount) {
    curves = discount_curves(std::make_unique<CompositeTermStructure>(
        CompositeTermStructure::from_curves(flat_curve(0.0), flat_curve(0.03))));
  }
  // A valid 1Y definition comes first, with the row's definition after it. The expected kind and
  // text must match exactly.
  auto got = CreditCurveBootstrapper({acme({"cds_ACME_USD_1Y"}), row.definition})
                 .bootstrap(quotes, row.level, curves);
  EXPECT_ERR(got, row.kind, row.text);
}

// Copies acme(ids) and applies the change to it, so each row alters a single field.
CreditCurveConfiguration with(std::vector<std::string> ids, auto change) {
  CreditCurveConfiguration c = acme(std::move(ids));
  change(c);
  return c;
}

// The default quotes: 1Y and 5Y, the only ones most rows read.
const std::map<std::string, double> kSome{{"cds_ACME_USD_1Y", 0.006}, {"cds_ACME_USD_5Y", 0.01}};

// In DuplicateMaturities, 60M and 5Y both mature on 2029-01-15. A 50.0 spread leaves no sign
// change over the bisection bracket. The error's pillar index counts in maturity order: in
// LaterPillarNoSignChange the 5Y quote is listed first but is pillar 1.
const RefusalRow kRefusals[] = {
    {"NoDiscountCurve",
     with({"cds_ACME_USD_5Y"}, [](auto& c) { c.discount_index = MarketIndex::ESTR; }), kSome, false,
     quotes::Level::Mid, utils::ErrorKind::NotFoundErr,
     "Discount curve ESTR required by credit curve CREDIT:ACME"},
    {"CompositeDiscountCurve", acme({"cds_ACME_USD_5Y"}), kSome, true, quotes::Level::Mid,
     utils::ErrorKind::InvalidValueErr, "Curve has no nodes"},
    {"NoQuotes", acme({}), kSome, false, quotes::Level::Mid, utils::ErrorKind::InvalidValueErr,
     "Credit curve CREDIT:ACME has no quotes"},
    {"MissingQuote", acme({"cds_ACME_USD_5Y", "cds_ACME_USD_7Y"}), kSome, false, quotes::Level::Mid,
     utils::ErrorKind::NotFoundErr, "CDS quote cds_ACME_USD_7Y"},
    {"NoTenor", acme({"cds_ACME_USD_5Y", "cds_ACME_USD_open"}), kSome, false, quotes::Level::Mid,
     utils::ErrorKind::InvalidValueErr,
     "CDS quote cds_ACME_USD_open has no tenor"},
    {"MissingSide", acme({"cds_ACME_USD_5Y"}), kSome, false, quotes::Level::Bid,
     utils::ErrorKind::NotFoundErr, "No bid quote available"},
    {"NegativeSpread",
     acme({"cds_ACME_USD_1Y", "cds_ACME_USD_5Y"}),
     {{"cds_ACME_USD_1Y", 0.006}, {"cds_ACME_USD_5Y", -0.0015}},
     false,
     quotes::Level::Mid,
     utils::ErrorKind::InvalidValueErr,
     "CDS quote cds_ACME_USD_5Y has a negative spread -0.0015"},
    {"DuplicateMaturities",
     acme({"cds_ACME_USD_5Y", "cds_ACME_USD_1Y", "cds_ACME_USD_60M"}),
     {{"cds_ACME_USD_1Y", 0.006}, {"cds_ACME_USD_5Y", 0.01}, {"cds_ACME_USD_60M", 0.01}},
     false,
     quotes::Level::Mid,
     utils::ErrorKind::InvalidValueErr,
     "Credit curve CREDIT:ACME has duplicate pillar maturities"},
    {"NoSignChange",
     acme({"cds_ACME_USD_5Y"}),
     {{"cds_ACME_USD_1Y", 0.006}, {"cds_ACME_USD_5Y", 50.0}},
     false,
     quotes::Level::Mid,
     utils::ErrorKind::SolverErr,
     "Credit strip failed at pillar 0 (2029-01-15): Solver error: Bisection requires "
     "a sign change over "
     "the bracket."},
    {"LaterPillarNoSignChange",
     acme({"cds_ACME_USD_5Y", "cds_ACME_USD_1Y"}),
     {{"cds_ACME_USD_1Y", 0.006}, {"cds_ACME_USD_5Y", 50.0}},
     false,
     quotes::Level::Mid,
     utils::ErrorKind::SolverErr,
     "Credit strip failed at pillar 1 (2029-01-15): Solver error: Bisection requires "
     "a sign change over "
     "the bracket."},
    {"FrequencyWithoutTenor",
     with({"cds_ACME_USD_5Y"},
          [](auto& c) { c.premium_frequency = time::Frequency::OtherFrequency; }),
     kSome, false, quotes::Level::Mid, utils::ErrorKind::MakeScheduleErr,
     "Invalid frequency"},
};

INSTANTIATE_TEST_SUITE_P(Bootstrap, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Once and NoFrequency make one premium period from the reference date to the maturity.
TEST(CreditCurveBootstrapper, SinglePeriodFrequencies) {
  for (time::Frequency f : {time::Frequency::Once, time::Frequency::NoFrequency}) {
    CreditCurveConfiguration c = acme({"cds_ACME_USD_5Y"});
    c.premium_frequency = f;
    const Stripped got =
        strip(c, store({{"cds_ACME_USD_5Y", 0.01}}), discount_curves(flat_curve(0.0)));
    ASSERT_EQ(got.survivals.size(), 1u);
    // One period: s T (S + (1 - S) / 2) = (1 - R)(1 - S) solved for S.
    const double t =
        DayCounter(DayCounter::Actual360).year_fraction(kRef, Date::from_ymd(2029, 1, 15));
    const double a = 0.01 * t;
    // From 0.01 T (1 + S) / 2 = 0.6 (1 - S) it follows that S = (0.6 - a/2) / (0.6 + a/2). Here T
    // = 1827 / 360 = 5.075 and a = 0.05075, which gives S ≈ 0.91885.
    const double expected = (0.6 - 0.5 * a) / (0.6 + 0.5 * a);
    EXPECT_NEAR(got.survivals[0], expected, 1e-11);
  }
}

}  // namespace
}  // namespace kestrix::rates
