// The multi-curve bootstrap end to end: repricing of every calibratable kind, own and parent
// quote sensitivities against bump-and-rebootstrap, quoted and composite curves, on-demand
// construction equal to the batch, and the failures that name the curve and the quote.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bootstrapmarket.hpp"
#include "rates/bootstrapping/bootstrapcalibrationinstrument.hpp"
#include "rates/bootstrapping/bootstrapobjectivefunc.hpp"
#include "rates/bootstrapping/bootstrapstep.hpp"
#include "rates/bootstrapping/multicurvebootstrapper.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using namespace testing;
using quotes::Level;

// Runs the multi-curve bootstrapper on quote maps from the shared market helpers and checks the
// solved curves, the quote sensitivity matrices and the error reports. This helper and most tests
// wrap a quote map in a store and build every definition in one batch at mid level under the SOFR
// discounting policy. Repricing checks rebuild a BootstrapStep over the solved set and require
// near-zero residuals. Sensitivity checks compare the implicit-function matrix against central
// bump-and-rebootstrap, or against adjoints left by a reverse tape sweep, which needs tape
// recording started before the swept values exist. Parameterised suites cover each calibratable
// kind, the failure messages, the step-limit report, and the objective's Jacobian columns and
// parent bumps against whole repricings.
utils::Result<BootstrapResult> bootstrap(const std::vector<CurveConfiguration>& definitions,
                                         const QuoteMap& quotes) {
  const quotes::QuoteStore store = store_of(quotes);
  return MultiCurveBootstrapper(definitions, sofr_policy())
      .bootstrap_with_snapshots(store, Level::Mid);
}

// Residuals of a resolved definition's instruments against the solved curves.
std::vector<double> residuals(const CurveConfiguration& resolved, const SolvedCurves& solved) {
  // The definition must already be resolved so that its calibration instruments exist, and the
  // curve is dereferenced unchecked, so it must be in the solved set.
  const BootstrappedCurve& own = *solved.find(resolved.market_index);
  const BootstrapDiscountPolicy policy = sofr_policy();
  const quotes::FxStore fx;
  // The step prices the instruments on the solved set with the own curve held at its solved
  // factors. A residual near zero therefore means the curve reprices its quote. An empty FX store
  // is enough for the single-currency USD curves this helper serves.
  BootstrapStep step(solved, own, policy, fx, nullptr);
  const BootstrapStepEvaluation evaluation(step);
  auto r = evaluation.residual(*resolved.calibration_instruments);
  EXPECT_OK(r);
  return *r;
}

// Takes the definition by value, so resolving leaves the caller's copy untouched. Resolving
// against the same quotes yields the instruments the bootstrap calibrated.
CurveConfiguration resolved_copy(CurveConfiguration c, const QuoteMap& quotes) {
  const quotes::QuoteStore store = store_of(quotes);
  EXPECT_OK(c.resolve(store, Level::Mid, nullptr));
  return c;
}

// Relative tolerance with an absolute floor of 1e-9, so entries at or near zero still pass. For
// example close(0, 5e-10, 1e-5) holds because 5e-10 <= 1e-5 * 5e-10 + 1e-9.
bool close(double a, double b, double rel) {
  return std::abs(a - b) <= rel * std::max(std::abs(a), std::abs(b)) + 1e-9;
}

TEST(MultiCurveBootstrapper, DepositsAloneGiveSimpleDiscountFactorsAndTheirDerivative) {
  // DF = 1 / (1 + r tau), dDF/dr = -tau / (1 + r tau)^2 with r = 5 %, tau = 182 / 360.
  const QuoteMap q{{"fixedratedeposit_USD_TermSOFR3m_182D", 0.05}};
  // Traced: tau = 182 / 360 = 0.505556, r tau = 0.0252778, DF = 1 / 1.0252778 = 0.9753454. dDF/dr
  // = -0.505556 / 1.0511945 = -0.4809344.
  auto result = bootstrap({definition(MarketIndex::TermSOFR3m, q)}, q);
  ASSERT_OK(result);
  const BootstrappedCurve& curve = *result->solved.find(MarketIndex::TermSOFR3m);
  // Index 0 holds the reference-date factor and index 1 the deposit's pillar.
  ASSERT_EQ(curve.discount_factors.size(), 2u);
  EXPECT_NEAR(curve.discount_factors[1], 0.9753454348415064, 1e-14);
  // Row 0 is the first solved factor, index 1 of the factors. Column 0 is the only quote.
  EXPECT_NEAR((*curve.ift_sensitivities)[0][0], -0.48093435150678454, 1e-10);
  EXPECT_EQ(*curve.pillar_labels, std::vector<std::string>{"fixedratedeposit_USD_TermSOFR3m_182D"});
}

TEST(MultiCurveBootstrapper, OisAndTermCurvesRepriceTheirQuotes) {
  const QuoteMap sofr = sofr_quotes();
  const QuoteMap term = term_quotes();
  const QuoteMap all = merged(sofr, term);
  // The term curve is listed first: the order still builds SOFR before it.
  const std::vector<CurveConfiguration> defs{definition(MarketIndex::TermSOFR3m, term),
                                             definition(MarketIndex::SOFR, sofr)};
  auto result = bootstrap(defs, all);
  ASSERT_OK(result);
  // Solved entries are kept in build order, and the term curve discounts on SOFR, so SOFR has to
  // come first even though it is listed second.
  ASSERT_EQ(result->solved.entries()[0].first, MarketIndex(MarketIndex::SOFR));
  for (const CurveConfiguration& d : defs) {
    // Each definition is resolved separately, so the residuals come from freshly built instruments
    // and not from the bootstrap's own copies.
    const CurveConfiguration r = resolved_copy(d, all);
    for (const double x : residuals(r, result->solved))
      EXPECT_LT(std::abs(x), 1e-12) << d.market_index;
  }
  // The term curve exposes its 20 quotes and the 20 SOFR quotes it was priced against.
  const BootstrappedCurve& t = *result->solved.find(MarketIndex::TermSOFR3m);
  // 40 columns: the 20 own quotes first, then the 20 SOFR quotes the curve depends on.
  EXPECT_EQ(t.pillar_values->size(), 40u);
  EXPECT_EQ(t.pillar_labels->size(), 40u);
  // rfind at position 0 is a prefix test. Index 20 is the first label past the own quotes, so it
  // must be a SOFR OIS quote.
  EXPECT_EQ((*t.pillar_labels)[20].rfind("ois_USD_SOFR_", 0), 0u);
  // One row per solved own factor, with 20 instruments giving 20 rows. Each row spans all 40
  // pillar columns.
  EXPECT_EQ(t.ift_sensitivities->size(), 20u);
  // The element: one date more than instruments, 1 at the reference date.
  auto guard = result->elements.at(MarketIndex::TermSOFR3m).curve();
  // 21 nodes for 20 instruments. The extra node sits at the reference date with factor 1.
  EXPECT_EQ(guard->nodes()->size(), 21u);
  EXPECT_EQ(ad::value(guard->nodes()->front().second), 1.0);
  EXPECT_EQ(guard->pillar_labels()->size(), 40u);
}

// Central bump-and-rebootstrap of quote `id` by h: the change of each solved factor of `curve`.
std::vector<double> bumped_column(const std::vector<CurveConfiguration>& defs,
                                  const QuoteMap& quotes, const std::string& id, MarketIndex curve,
                                  double h) {
  // Both copies start from the unbumped quotes, so only `id` differs between the two rebootstraps.
  QuoteMap up = quotes;
  QuoteMap down = quotes;
  up[id] += h;
  down[id] -= h;
  auto ru = bootstrap(defs, up);
  auto rd = bootstrap(defs, down);
  EXPECT_OK(ru);
  EXPECT_OK(rd);
  const auto& fu = ru->solved.find(curve)->discount_factors;
  const auto& fd = rd->solved.find(curve)->discount_factors;
  std::vector<double> out;
  // Starts at k = 1 because the reference-date factor is fixed at 1 and does not move. Output
  // entry k - 1 then lines up with row k - 1 of the sensitivity matrix. The central difference has
  // an error of order h^2.
  for (std::size_t k = 1; k < fu.size(); ++k) out.push_back((fu[k] - fd[k]) / (2.0 * h));
  return out;
}

TEST(MultiCurveBootstrapper, OwnAndParentSensitivitiesMatchBumpAndRebootstrap) {
  const QuoteMap sofr = sofr_quotes();
  const QuoteMap term = term_quotes();
  const QuoteMap all = merged(sofr, term);
  const std::vector<CurveConfiguration> defs{definition(MarketIndex::SOFR, sofr),
                                             definition(MarketIndex::TermSOFR3m, term)};
  auto result = bootstrap(defs, all);
  ASSERT_OK(result);
  const BootstrappedCurve& t = *result->solved.find(MarketIndex::TermSOFR3m);
  const std::vector<std::string>& labels = *t.pillar_labels;
  // Own quotes (a deposit, a short and a long swap) and parent quotes (short, mid, long OIS).
  for (const std::string id :
       {"fixedratedeposit_USD_TermSOFR3m_3M", "swap_USD_TermSOFR3m_2Y", "swap_USD_TermSOFR3m_30Y",
        "ois_USD_SOFR_3M", "ois_USD_SOFR_5Y", "ois_USD_SOFR_30Y"}) {
    // If the label is absent, find returns end and col equals labels.size(), which the next
    // assertion catches.
    const auto col =
        static_cast<std::size_t>(std::find(labels.begin(), labels.end(), id) - labels.begin());
    ASSERT_LT(col, labels.size()) << id;
    // Factors extrapolated far beyond the last parent pillar are strongly curved in the long
    // OIS quote: a Richardson step over the 1e-4 and 5e-5 bumps removes the h^2 error.
    const std::vector<double> f1 = bumped_column(defs, all, id, MarketIndex::TermSOFR3m, 1e-4);
    const std::vector<double> f2 = bumped_column(defs, all, id, MarketIndex::TermSOFR3m, 5e-5);
    std::vector<double> fd(f1.size());
    // With central error c h^2: f1 = D + c 1e-8 and f2 = D + c 2.5e-9. Then 4 f2 - f1 = 3D + c
    // (1e-8 - 1e-8) = 3D, so dividing by 3 leaves D without the h^2 term.
    for (std::size_t k = 0; k < fd.size(); ++k) fd[k] = (4.0 * f2[k] - f1[k]) / 3.0;
    for (std::size_t k = 0; k < fd.size(); ++k) {
      // The relative tolerance is 1e-5, and the 1e-9 floor in close covers factors that barely
      // react to a quote.
      EXPECT_TRUE(close((*t.ift_sensitivities)[k][col], fd[k], 1e-5))
          << id << " row " << k << ": " << (*t.ift_sensitivities)[k][col] << " vs " << fd[k];
    }
  }
}

TEST(MultiCurveBootstrapper, ReverseSweepCarriesTheSensitivityMatrix) {
  const QuoteMap q = sofr_quotes();
  // Recording starts before the bootstrap, so the quotes and the solved factors are taped as
  // duals.
  ad::Tape::start_recording_fwd();
  auto result = bootstrap({definition(MarketIndex::SOFR, q)}, q);
  ASSERT_OK(result);
  const BootstrappedCurve& c = *result->solved.find(MarketIndex::SOFR);
  // Output factor 10 is the tenth solved factor. Row k of the matrix holds factor k + 1, so this
  // factor corresponds to row 9.
  const ad::Dual& df = (*c.output_discount_factors)[10];
  EXPECT_EQ(df.value(), c.discount_factors[10]);
  // The sweep from this factor leaves on each SOFR pillar value an adjoint equal to dDF / dquote.
  ASSERT_OK(df.backward_to_mark());
  // 20 columns, one per SOFR quote.
  for (std::size_t k = 0; k < 20; ++k) {
    EXPECT_NEAR((*c.pillar_values)[k].adjoint()->val.val, (*c.ift_sensitivities)[9][k], 1e-14);
  }
  // Recording is stopped so later tests start with the tape off.
  ad::Tape::stop_recording_fwd();
}

// The element ties its factors to the own and parent quotes: a reverse sweep from a factor of the
// term curve gives its row of the sensitivity matrix, parent columns included.
TEST(MultiCurveBootstrapper, ElementPillarsCarryOwnAndParentSensitivities) {
  const QuoteMap all = merged(sofr_quotes(), term_quotes());
  auto result = bootstrap({definition(MarketIndex::SOFR, sofr_quotes()),
                           definition(MarketIndex::TermSOFR3m, term_quotes())},
                          all);
  ASSERT_OK(result);
  const BootstrappedCurve& t = *result->solved.find(MarketIndex::TermSOFR3m);
  // Recording starts after the bootstrap. The element's pillars are placed on the tape explicitly
  // so that a sweep from its factor can reach both the own and the parent quotes.
  ad::Tape::start_recording_fwd();
  auto element = result->elements.at(MarketIndex::TermSOFR3m).curve_mut();
  element->put_pillars_on_tape();
  const auto nodes = *element->nodes();
  // Node 0 is the reference date, so node 6 is the sixth solved factor, which is row 5 of the
  // matrix.
  const ad::Dual df = *element->discount_factor(nodes[6].first);
  ASSERT_OK(df.backward_to_mark());
  const auto pillars = *element->pillars();
  // 20 own and 20 SOFR pillars, in the same column order as the matrix.
  ASSERT_EQ(pillars.size(), 40u);
  for (std::size_t k = 0; k < pillars.size(); ++k) {
    EXPECT_NEAR(pillars[k].second->adjoint()->val.val, (*t.ift_sensitivities)[5][k], 1e-12)
        << pillars[k].first;
  }
  ad::Tape::stop_recording_fwd();
}

TEST(MultiCurveBootstrapper, QuotedCurvesCompositesAndOnDemandConstruction) {
  const QuoteMap sofr = sofr_quotes();
  // Two zero rates make the spread curve the composite's second component.
  const QuoteMap zero{{"zerorate_USD_TermSOFR1m_1Y", 0.001}, {"zerorate_USD_TermSOFR1m_5Y", 0.002}};
  const QuoteMap all = merged(sofr, zero);
  // TermSOFR6m = SOFR x spread curve TermSOFR1m (quoted zero rates).
  std::vector<CurveConfiguration> defs{
      CurveConfiguration::composite(MarketIndex::TermSOFR6m, MarketIndex::SOFR,
                                    MarketIndex::TermSOFR1m),
      definition(MarketIndex::SOFR, sofr), definition(MarketIndex::TermSOFR1m, zero)};
  // The composite is listed first, yet it is built after both of its components.
  auto result = bootstrap(defs, all);
  ASSERT_OK(result);
  const BootstrappedCurve& comp = *result->solved.find(MarketIndex::TermSOFR6m);
  const BootstrappedCurve& base = *result->solved.find(MarketIndex::SOFR);
  const BootstrappedCurve& spread = *result->solved.find(MarketIndex::TermSOFR1m);
  // The times fall before, between and beyond the spread pillars, so they cover both interpolation
  // and extrapolation of the product.
  for (const double t : {0.3, 2.0, 7.5}) {
    EXPECT_DOUBLE_EQ(*comp.discount_factor_from_time(t),
                     *base.discount_factor_from_time(t) * *spread.discount_factor_from_time(t));
  }
  // 22 pillar values: the 20 SOFR quotes plus the 2 spread quotes.
  EXPECT_EQ(comp.pillar_values->size(), 22u);
  // The spread curve holds its quotes: continuously compounded zero rates on the curve's day
  // count, at the pillars and so in the composite.
  for (const auto& [date, rate] : {std::pair{time::Date::from_ymd(2026, 1, 15), 0.001},
                                   std::pair{time::Date::from_ymd(2030, 1, 15), 0.002}}) {
    // A quoted zero rate r at year fraction t gives the factor exp(-r t). The year fraction is
    // taken on the spread curve's own day counter.
    const double factor = std::exp(-rate * spread.day_counter.year_fraction(kReference, date));
    EXPECT_NEAR(*spread.discount_factor(date), factor, 1e-15) << rate;
    EXPECT_NEAR(*comp.discount_factor(date), *base.discount_factor(date) * factor, 1e-15) << rate;
  }

  // construct_curve on one definition gives the batch's curve.
  const CurveConfiguration sofr_def = resolved_copy(definition(MarketIndex::SOFR, sofr), all);
  // Built with no definitions. construct_curve works only from the resolved definition and the
  // further arguments it is handed, here all empty.
  const MultiCurveBootstrapper lazy({}, sofr_policy());
  auto single = lazy.construct_curve(sofr_def, {}, {});
  ASSERT_OK(single);
  // Exact equality: building the curve on its own must reproduce the batch bit for bit,
  // sensitivities included.
  EXPECT_EQ(single->second.discount_factors, base.discount_factors);
  EXPECT_EQ(*single->second.ift_sensitivities, *base.ift_sensitivities);
  // A composite asked for before its components exist.
  const CurveConfiguration comp_def = resolved_copy(defs[0], all);
  // With nothing solved, the composite's component lookup fails, and SOFR is the first component
  // it names.
  EXPECT_ERR(lazy.construct_curve(comp_def, {}, {}), NotFoundErr, "Composite component SOFR");

  // Components with other day counters do not combine.
  defs[2].day_counter = time::DayCounter::Actual365;
  auto mismatch = bootstrap(defs, all);
  EXPECT_ERR(mismatch, InvalidValueErr,
             "Composite curves require matching reference dates and day counters");
}

TEST(MultiCurveBootstrapper, QuotedDiscountFactorsHaveIdentityRows) {
  const QuoteMap q{{"discountfactor_USD_SOFR_2025-01-15", 1.0},
                   {"discountfactor_USD_SOFR_1Y", 0.96},
                   {"discountfactor_USD_SOFR_2Y", 0.92}};
  auto result = bootstrap({definition(MarketIndex::SOFR, q)}, q);
  ASSERT_OK(result);
  const BootstrappedCurve& c = *result->solved.find(MarketIndex::SOFR);
  // The solved factors are the quotes themselves, with the reference-date quote of 1.0 in position
  // 0.
  EXPECT_EQ(c.discount_factors, (std::vector<double>{1.0, 0.96, 0.92}));
  EXPECT_EQ(c.pillar_values->size(), 3u);
  // Labels in date order: the reference-date quote first, then 1Y, then 2Y.
  EXPECT_EQ((*c.ift_sensitivities), (math::Matrix{{0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}));
}

// One failing configuration for the Failures suite, with the message its bootstrap must report.
struct FailureRow {
  const char* name;
  QuoteMap quotes;
  std::vector<std::string> extra;  // identifiers listed in the definition but not stored
  // The error kind the bootstrap must return for this row.
  utils::ErrorKind kind;
  const char* message;
};

class Failures : public ::testing::TestWithParam<FailureRow> {};

TEST_P(Failures, NameTheCurveAndTheQuote) {
  const FailureRow& row = GetParam();
  // The definition lists only the row's quotes, and no SOFR definition is added, so curves the
  // term curve depends on are absent.
  CurveConfiguration d = definition(MarketIndex::TermSOFR3m, row.quotes);
  // Appended identifiers are either absent from the store or copies of one already listed.
  for (const auto& id : row.extra) d.quotes.push_back(id);
  auto result = bootstrap({d}, row.quotes);
  EXPECT_ERR(result, row.kind, row.message);
}

// Three rows. An appended identifier that is missing from the store. The stored deposit listed
// twice, so two entries resolve to the pillar 2025-04-15. A lone swap whose SOFR discounting curve
// has no definition.
INSTANTIATE_TEST_SUITE_P(
    Bootstrap, Failures,
    ::testing::Values(
        FailureRow{"MissingQuote",
                   {{"fixedratedeposit_USD_TermSOFR3m_3M", 0.04}},
                   {"swap_USD_TermSOFR3m_5Y"},
                   utils::ErrorKind::NotFoundErr,
                   "Quote swap_USD_TermSOFR3m_5Y not found in quotes."},
        // A deposit and a future ending on one date.
        FailureRow{"SamePillarDate",
                   {{"fixedratedeposit_USD_TermSOFR3m_3M", 0.04}},
                   {"fixedratedeposit_USD_TermSOFR3m_3M"},
                   utils::ErrorKind::InvalidValueErr,
                   "Curve TermSOFR3m has quotes "
                   "'fixedratedeposit_USD_TermSOFR3m_3M' and "
                   "'fixedratedeposit_USD_TermSOFR3m_3M' on one pillar date 2025-04-15"},
        FailureRow{"NoCurveForDependency",
                   {{"swap_USD_TermSOFR3m_5Y", 0.04}},
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Curve TermSOFR3m requires SOFR for discounting but no curve "
                   "configuration was "
                   "provided for it. Add market data (pillars) and configuration for SOFR."}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST(MultiCurveBootstrapper, OptionInstrumentsAreNotCalibrated) {
  // An option quote resolves to an instrument that the bootstrap cannot calibrate.
  const QuoteMap q{{"equitycall_USD_ACME_6M_Absolute_100", 5.0}};
  auto result = bootstrap({definition(MarketIndex::SOFR, q)}, q);
  // The outer error is a Context that names the quote. Its source carries the unsupported-type
  // error.
  ASSERT_ERR(result, Context,
             "pricing calibration instrument 'equitycall_USD_ACME_6M_Absolute_100'");
  EXPECT_EQ(result.error().source()->to_string(),
            "Invalid value error: Calibration Instrumet of type "
            "CalibrationInstrumentType::EquityCall is not supported for curve bootstrapping.");
  const CurveConfiguration r = resolved_copy(definition(MarketIndex::SOFR, q), q);
  // The sensitivity path is checked on its own: a default trial curve and an empty parent set,
  // with the option type refused there too.
  const BootstrappedCurve trial = BootstrappedCurve{};
  const BootstrapDiscountPolicy policy = sofr_policy();
  const quotes::FxStore fx;
  const SolvedCurves none;
  const BootstrapStep step(none, trial, policy, fx, nullptr);
  EXPECT_ERR(BootstrapStepEvaluation(step).sensitivity(r.calibration_instruments->front()),
             InvalidValueErr, "Unsupported instrument type for quote sensitivity");
}

TEST(MultiCurveBootstrapper, DuplicateDefinitionsAreRefused) {
  const QuoteMap q{{"fixedratedeposit_USD_TermSOFR3m_3M", 0.04}};
  // Two definitions for one index are rejected before anything is solved.
  auto result = bootstrap(
      {definition(MarketIndex::TermSOFR3m, q), definition(MarketIndex::TermSOFR3m, q)}, q);
  EXPECT_ERR(result, InvalidValueErr, "Duplicate curve configuration for TermSOFR3m");
}

// One calibratable kind for the EachKind suite: the curve it builds, its quotes and the residual
// tolerance its repricing must meet.
struct KindRow {
  const char* name;
  MarketIndex index;
  QuoteMap quotes;
  double tolerance;
  QuoteMap estr = {};  // zero rates of a quoted ESTR curve the row projects on
};

class EachKind : public ::testing::TestWithParam<KindRow> {};

// Each calibratable kind builds its curve (on SOFR discounting where it discounts) and reprices.
TEST_P(EachKind, BuildsAndReprices) {
  const KindRow& row = GetParam();
  const QuoteMap sofr = sofr_quotes();
  // Every quote goes into one store. A row without ESTR quotes merges an empty map and adds
  // nothing.
  const QuoteMap all = merged(merged(sofr, row.quotes), row.estr);
  std::vector<CurveConfiguration> defs{definition(MarketIndex::SOFR, sofr),
                                       definition(row.index, row.quotes)};
  // Only rows that project on ESTR get a third definition, which is built from its quoted zero
  // rates.
  if (!row.estr.empty()) defs.push_back(definition(MarketIndex::ESTR, row.estr));
  quotes::FxStore fx;
  // A EUR/USD rate of 1.1 is required by the FX forward and cross-currency rows. It is passed both
  // to the bootstrapper and to the repricing step.
  ASSERT_OK(fx.add_fx_rate(currencies::Currency::EUR, currencies::Currency::USD, ad::Dual(1.1)));
  const quotes::FixingStore fixings;
  const quotes::QuoteStore store = store_of(all);
  auto result = MultiCurveBootstrapper(defs, sofr_policy())
                    .with_market_stores(fx, fixings)
                    .bootstrap_with_snapshots(store, Level::Mid);
  ASSERT_OK(result);
  const BootstrappedCurve& own = *result->solved.find(row.index);
  const BootstrapDiscountPolicy policy = sofr_policy();
  BootstrapStep step(result->solved, own, policy, fx, nullptr);
  auto residuals = BootstrapStepEvaluation(step).residual(
      *resolved_with(definition(row.index, row.quotes), all, fx).calibration_instruments);
  ASSERT_OK(residuals);
  for (const double x : *residuals) EXPECT_LT(std::abs(x), row.tolerance);
  // One solved factor per quote plus the reference-date factor.
  EXPECT_EQ(own.discount_factors.size(), row.quotes.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Bootstrap, EachKind,
    ::testing::Values(
        KindRow{"Futures",
                MarketIndex::TermSOFR3m,
                {{"fixedratedeposit_USD_TermSOFR3m_1M", 0.0432},
                 {"future_USD_TermSOFR3m_H5", 95.70},
                 {"future_USD_TermSOFR3m_M5", 95.85},
                 {"future_USD_TermSOFR3m_U5", 96.00},
                 {"future_USD_TermSOFR3m_Z5", 96.10}},
                1e-12},
        // Bond prices per 100: a price quote and a yield quote.
        KindRow{"Bonds",
                MarketIndex::TermSOFR12m,
                {{"fixedratebond_USD_TermSOFR12m_2Y_0.04_AnchorPrice", 100.5},
                 {"fixedratebond_USD_TermSOFR12m_5Y_0.035_AnchorYield", 0.038},
                 {"fixedratebond_USD_TermSOFR12m_10Y_0.04_AnchorPrice", 99.0}},
                1e-10},
        KindRow{"BasisSwaps",
                MarketIndex::TermSOFR1m,
                {{"basisswap_USD_TermSOFR1m_SOFR_1Y", -0.0005},
                 {"basisswap_USD_TermSOFR1m_SOFR_3Y", -0.0007},
                 {"basisswap_USD_TermSOFR1m_SOFR_10Y", -0.0009}},
                1e-12},
        KindRow{"FxForwards",
                MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD),
                {{"fxforward_EURUSD_3M_AnchorForwardPoints", 0.0045},
                 {"fxforward_EURUSD_1Y_AnchorForwardPoints", 0.0170},
                 {"fxforward_EURUSD_2Y_AnchorOutrightPrice", 1.1330}},
                1e-12},
        // USD fixed against EUR ESTR floating, and SOFR against ESTR, on notionals 1.1 USD : 1 EUR.
        KindRow{"CrossCurrencySwaps",
                MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD),
                {{"fixfloatcrosscurrencyswap_USD_ESTR_EUR_1Y", 0.041},
                 {"fixfloatcrosscurrencyswap_USD_ESTR_EUR_5Y", 0.038},
                 {"floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_3Y", -0.0015},
                 {"floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_10Y", -0.0012}},
                1e-12,
                {{"zerorate_EUR_ESTR_1Y", 0.024}, {"zerorate_EUR_ESTR_10Y", 0.026}}}),
    [](const ::testing::TestParamInfo<KindRow>& info) { return std::string(info.param.name); });

TEST(MultiCurveBootstrapper, PillarOnTheReferenceDateIsRefusedBeforeSolving) {
  const QuoteMap sofr = sofr_quotes();
  // A 0D tenor puts the forward's pillar on the reference date, 2025-01-15.
  const QuoteMap fwd{{"fxforward_EURUSD_0D_AnchorForwardPoints", 0.0}};
  const MarketIndex coll =
      MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD);
  auto result =
      bootstrap({definition(MarketIndex::SOFR, sofr), definition(coll, fwd)}, merged(sofr, fwd));
  EXPECT_ERR(result, InvalidValueErr,
             "Curve COLL:EUR/USD: pillar date 2025-01-15 of quote "
            "'fxforward_EURUSD_0D_AnchorForwardPoints' is not after the reference date");
}

// One residual report for the StepLimit suite, with the message calibration_failure must produce.
struct LimitRow {
  const char* name;
  // One residual per calibration instrument, in the same order as the instruments.
  std::vector<double> residuals;
  // Whether the solver hit its step limit.
  bool limit_reached;
  const char* message;  // empty: accepted
};

class StepLimit : public ::testing::TestWithParam<LimitRow> {};

TEST_P(StepLimit, MispricingCurvesAreNotReportedBuilt) {
  const LimitRow& row = GetParam();
  const QuoteMap q{{"fixedratedeposit_USD_TermSOFR3m_3M", 0.04},
                   {"fixedratedeposit_USD_TermSOFR3m_6M", 0.04}};
  // Two deposits give two instruments, matching the two residuals in each row.
  const CurveConfiguration r = resolved_copy(definition(MarketIndex::TermSOFR3m, q), q);
  // The function is called directly, without solving. 200 is the step count quoted in the message.
  auto failure = detail::calibration_failure(MarketIndex::TermSOFR3m, *r.calibration_instruments,
                                             row.residuals, row.limit_reached, 200);
  // A null result means the residuals are accepted, and it is compared as an empty string.
  EXPECT_EQ(failure ? failure->to_string() : std::string(), row.message);
}

// A -2.5e-7 residual at the step limit is reported against the 6M quote. 5e-9 and -3e-9 at the
// limit are accepted. A NaN residual is reported without the limit. Residuals of 1e-13 and 0 are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Bootstrap, StepLimit,
    ::testing::Values(
        LimitRow{
            "LimitWithLargeResidual",
            {1e-9, -2.5e-7},
            true,
            "Solver error: Curve TermSOFR3m failed to calibrate: residual -0.00000025 for quote "
            "'fixedratedeposit_USD_TermSOFR3m_6M' after 200 Newton steps"},
        LimitRow{"LimitWithStallBelowTolerance", {5e-9, -3e-9}, true, ""},
        LimitRow{"NaNWithoutLimit",
                 {std::nan(""), 0.0},
                 false,
                 "Solver error: Curve TermSOFR3m failed to calibrate: residual NaN for quote "
                 "'fixedratedeposit_USD_TermSOFR3m_3M' after 200 Newton steps"},
        LimitRow{"ConvergedWithoutLimit", {1e-13, 0.0}, false, ""}),
    [](const ::testing::TestParamInfo<LimitRow>& info) { return std::string(info.param.name); });


// ---- The objective's Jacobian columns and parent bumps ----

// A curve's objective over a solved SOFR parent, at the curve's solved factors.
struct ObjectiveFixture {
  // All SOFR and own quotes, merged so that resolution sees the parent's quotes too.
  QuoteMap all;
  quotes::FxStore fx;
  BootstrapDiscountPolicy policy = sofr_policy();
  // Holds only the solved SOFR curve, so the own curve's objective is evaluated over its parent
  // alone.
  SolvedCurves parents;
  CurveConfiguration resolved;
  // Starts with 0 for the reference date. The constructor appends one year fraction per instrument
  // pillar.
  std::vector<double> times{0.0};
  // The own curve's solved factors, without the fixed reference-date factor, so each x entry is
  // one unknown of the objective.
  std::vector<double> x;

  // Bootstraps SOFR and the own curve together, then keeps the solved SOFR as parent and the own
  // curve's factors as the evaluation point.
  ObjectiveFixture(MarketIndex index, const QuoteMap& quotes, math::Interpolator interpolator) {
    const QuoteMap sofr = sofr_quotes();
    all = merged(sofr, quotes);
    EXPECT_OK(fx.add_fx_rate(currencies::Currency::EUR, currencies::Currency::USD, ad::Dual(1.1)));
    CurveConfiguration own = definition(index, quotes);
    own.interpolator = interpolator;
    const quotes::FixingStore fixings;
    const quotes::QuoteStore store = store_of(all);
    auto built = MultiCurveBootstrapper({definition(MarketIndex::SOFR, sofr), own}, policy)
                     .with_market_stores(fx, fixings)
                     .bootstrap_with_snapshots(store, Level::Mid);
    EXPECT_OK(built);
    parents.insert(MarketIndex::SOFR, *built->solved.find(MarketIndex::SOFR));
    resolved = resolved_with(own, all, fx);
    const BootstrappedCurve& solved = *built->solved.find(index);
    for (const auto& ci : *resolved.calibration_instruments)
      times.push_back(resolved.day_counter.year_fraction(kReference, ci.pillar_date));
    // Skipping factor 0 keeps x aligned with times[1..], one entry per instrument.
    x.assign(solved.discount_factors.begin() + 1, solved.discount_factors.end());
  }

  // Takes the curve set as an argument, so the parent-bump check can evaluate the same objective
  // over a moved SOFR.
  [[nodiscard]] BootstrapObjectiveFunc objective(const SolvedCurves& curves) const {
    return BootstrapObjectiveFunc(times, resolved.market_index, *resolved.calibration_instruments,
                                  curves, policy, fx, nullptr, kReference, resolved.interpolator,
                                  resolved.day_counter);
  }
};

struct ColumnRow {
  const char* name;
  MarketIndex index;
  QuoteMap quotes;
  math::Interpolator interpolator;
};

class ObjectiveColumns : public ::testing::TestWithParam<ColumnRow> {};

// Columns and parent bumps re-price only what reads the moved pillar: each must equal, bit for
// bit, a whole re-pricing of every instrument at the moved point.
TEST_P(ObjectiveColumns, EqualWholeRepricings) {
  const ColumnRow& row = GetParam();
  const ObjectiveFixture f(row.index, row.quotes, row.interpolator);
  const BootstrapObjectiveFunc objective = f.objective(f.parents);
  auto jacobian = objective.jacobian(f.x);
  ASSERT_OK(jacobian);
  for (std::size_t c = 0; c < f.x.size(); ++c) {
    // The step is about 1e-6 relative to max(|x|, 1), never below 1e-8, and capped at a quarter of
    // x. For x = 0.9: max(1, 0.9) * 1e-6 = 1e-6, and min(1e-6, 0.225) = 1e-6.
    const double h = std::min(std::max(std::max(std::abs(f.x[c]), 1.0) * 1e-6, 1e-8),
                              std::max(0.25 * f.x[c], 1e-8));
    std::vector<double> up = f.x;
    std::vector<double> down = f.x;
    up[c] += h;
    // The down point is clamped to stay positive, so it can sit closer to x than h.
    down[c] = std::max(f.x[c] - h, 1e-8);
    auto r_up = objective.call_generic(up);
    auto r_down = objective.call_generic(down);
    ASSERT_OK(r_up);
    ASSERT_OK(r_down);
    for (std::size_t r = 0; r < f.x.size(); ++r) {
      // Divides by the actual spacing rather than 2h, so a clamped down point still gives the
      // right slope. Exact equality holds only if a column prices the instruments exactly as a
      // whole call does.
      EXPECT_EQ((*jacobian)[r][c], ((*r_up)[r] - (*r_down)[r]) / (up[c] - down[c]))
          << r << "," << c;
    }
  }
  const BootstrappedCurve& sofr = *f.parents.find(MarketIndex::SOFR);
  // Position 0 is skipped because the reference-date factor is fixed at 1.
  for (std::size_t position = 1; position < sofr.discount_factors.size(); ++position) {
    BootstrappedCurve bumped = sofr;
    bumped.discount_factors[position] += 1e-6;
    // The fast path reprices only the instruments that read the bumped SOFR pillar. The whole path
    // reprices everything on a curve set holding the bumped copy.
    auto fast = objective.call_with_parent(f.x, bumped, position);
    SolvedCurves moved;
    moved.insert(MarketIndex::SOFR, bumped);
    auto whole = f.objective(moved).call_generic(f.x);
    ASSERT_OK(fast);
    ASSERT_OK(whole);
    EXPECT_EQ(*fast, *whole) << "SOFR pillar " << position;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bootstrap, ObjectiveColumns,
    ::testing::Values(
        ColumnRow{"LinearSwaps", MarketIndex::TermSOFR3m, term_quotes(),
                  math::Interpolator::Linear},
        ColumnRow{"LinearFutures",
                  MarketIndex::TermSOFR3m,
                  {{"fixedratedeposit_USD_TermSOFR3m_1M", 0.0432},
                   {"future_USD_TermSOFR3m_H5", 95.70},
                   {"future_USD_TermSOFR3m_M5", 95.85},
                   {"future_USD_TermSOFR3m_U5", 96.00}},
                  math::Interpolator::Linear},
        ColumnRow{"LinearBonds",
                  MarketIndex::TermSOFR12m,
                  {{"fixedratebond_USD_TermSOFR12m_2Y_0.04_AnchorPrice", 100.5},
                   {"fixedratebond_USD_TermSOFR12m_5Y_0.035_AnchorYield", 0.038},
                   {"fixedratebond_USD_TermSOFR12m_10Y_0.04_AnchorPrice", 99.0}},
                  math::Interpolator::Linear},
        ColumnRow{"CubicFxForwards",
                  MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD),
                  {{"fxforward_EURUSD_3M_AnchorForwardPoints", 0.0045},
                   {"fxforward_EURUSD_1Y_AnchorForwardPoints", 0.0170},
                   {"fxforward_EURUSD_2Y_AnchorOutrightPrice", 1.1330}},
                  math::Interpolator::CubicSpline}),
    [](const ::testing::TestParamInfo<ColumnRow>& info) { return std::string(info.param.name); });

// The cost of a Jacobian grows with the pillars, not with their square: a column prices only the
// two FX forwards whose delivery lies beside its pillar, which the parent's reads count.
TEST(BootstrapObjective, ColumnsPriceOnlyTheInstrumentsBesideTheirPillar) {
  QuoteMap forwards;
  // Twelve monthly forwards with points 1.1 (exp(0.015 m / 12) - 1). For m = 12 this is 1.1
  // (1.015113 - 1) = 0.016624.
  for (int m = 1; m <= 12; ++m) {
    forwards["fxforward_EURUSD_" + std::to_string(m) + "M_AnchorForwardPoints"] =
        1.1 * (std::exp(0.015 * m / 12.0) - 1.0);
  }
  const ObjectiveFixture f(
      MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD), forwards,
      math::Interpolator::Linear);
  const BootstrapObjectiveFunc objective = f.objective(f.parents);
  std::vector<double> reads;
  // Collects every time read from the SOFR parent while the Jacobian is built. Passing nullptr
  // afterwards stops the collection.
  f.parents.find(MarketIndex::SOFR)->read_times.write_into(&reads);
  ASSERT_OK(objective.jacobian(f.x));
  f.parents.find(MarketIndex::SOFR)->read_times.write_into(nullptr);
  // One read per forward at the base point, then at most two forwards on each side of a column.
  EXPECT_LE(reads.size(), 5 * f.x.size());
  EXPECT_GE(reads.size(), f.x.size());
}

}  // namespace
}  // namespace kestrix::rates
