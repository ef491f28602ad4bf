// The script engine: construction and flattening, event numeraires, control variates and the
// Monte Carlo evaluation on a deterministic model.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ad/scope.hpp"
#include "script_engine_util.hpp"
#include "scripting/product.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using indices::MarketIndex;
using testing_util::compile;
using testing_util::FakeModel;
using testing_util::kReference;
using time::Date;

// Parsing is expected to succeed, so the errors these tests check come from `ScriptEngine::make`.
// That call uses reference date `kReference`, script currency USD and SOFR.
utils::Result<ScriptEngine> engine_of(std::vector<CodedEvent> coded) {
  auto stream = EventStream::try_from(coded);
  EXPECT_OK(stream);
  return ScriptEngine::make(std::move(stream).value(), kReference, currencies::Currency::USD,
                            MarketIndex::SOFR);
}

// The engine requires at least one event, no date before the reference date, and dates in
// non-decreasing order; equal dates are allowed.
TEST(ScriptEngine, DateChecks) {
  const Date d = kReference;
  EXPECT_ERR(engine_of({}), InvalidValueErr, "a script must contain at least one event");
  // These dates are both early and decreasing, and the early-date error is the one reported.
  EXPECT_ERR(engine_of({{"x = 1;", d.add_days(-1)}, {"x = 1;", d.add_days(-2)}}), InvalidValueErr,
             "scripted event dates cannot precede the reference date");
  EXPECT_OK(engine_of({{"x = 1;", d}, {"x = 1;", d}}));
  EXPECT_ERR(engine_of({{"x = 1;", d.add_days(1)}, {"x = 1;", d}}), InvalidValueErr,
             "scripted events must be ordered by date");
  // An FX spot must be quoted against the script currency: EUR/JPY fails because its counter is
  // not USD. The failure is wrapped with the event's date.
  auto spot = engine_of({{"x = Spot(\"EUR\", \"JPY\");", d}});
  ASSERT_ERR(spot, Context, "indexing script event dated 2025-01-15");
  EXPECT_EQ(spot.error().source()->to_string(),
            "Invalid value error: FX spot EUR/JPY must be quoted in the script currency USD");
}

// `flatten_requests` concatenates the events' requests into one list. The first event's 10
// discounts take positions 0–9, the second event's two discounts, forward, forward discount and
// spot take 10–14, and the third event's forward and its discount take 15–16. Each event's
// response map records where its groups start.
TEST(ScriptEngine, FlatteningPlacesEachEventsGroups) {
  const Date d = Date::from_ymd(2026, 1, 15);
  const Date end = Date::from_ymd(2026, 4, 15);
  SimulationDataRequest first;
  first.discount_requests.assign(10, core::DiscountRequest{MarketIndex::SOFR, d});
  SimulationDataRequest second;
  second.discount_requests = {{MarketIndex::ESTR, d}, {MarketIndex::SOFR, end}};
  second.forward_requests = {{MarketIndex::EURIBOR3m, d, d, end}};
  second.spot_requests = {{MarketIndex::equity("SX5E"), d}};
  SimulationDataRequest third;
  third.forward_requests = {{MarketIndex::SOFR, end, std::nullopt, std::nullopt}};
  FlatRequests flat =
      flatten_requests({first, second, third}, {kReference, d, end}, MarketIndex::SOFR);
  // 17 = 10 + 5 + 2. The forward of each of the second and third events adds one discount request
  // of its own.
  ASSERT_EQ(flat.requests.size(), 17u);
  // The map starts with the discounts, 2 at 10. Then come the forward at 12, its SOFR discount at
  // 13 (the observation end), and the spot at 14. The last entry, 10, is the event's first
  // position.
  EXPECT_EQ(flat.response_maps[1], (EventResponseMap{10, 2, 12, 1, 13, 1, 14, 0, 14, 1, 10}));
  EXPECT_EQ(flat.requests[12].forward, second.forward_requests[0]);
  EXPECT_EQ(flat.requests[13].discount, (core::DiscountRequest{MarketIndex::SOFR, end}));
  EXPECT_EQ(flat.requests[14].spot, second.spot_requests[0]);
  // Every request of the second event is dated at that event, including the discount at the
  // forward's end.
  for (std::size_t i = 10; i < 15; ++i) EXPECT_EQ(flat.request_dates[i], d);
  // Without an observation end the forward's discount request falls on the fixing date.
  EXPECT_EQ(flat.requests[16].discount, (core::DiscountRequest{MarketIndex::SOFR, end}));
  EXPECT_EQ(flat.response_maps[2], (EventResponseMap{15, 0, 15, 1, 16, 1, 17, 0, 17, 0, 15}));
}

// The compiled engine knows two variables (`x` and `y`) and no `if` nesting.
TEST(ScriptEngine, CompiledFieldsAndNumeraires) {
  const Date later = Date::from_ymd(2026, 1, 15);
  ScriptEngine engine =
      compile({{"x = 1;\nx pays 1;", kReference}, {"y = 2;", later}, {"x pays 2;", later}});
  EXPECT_EQ(engine.max_if_depth(), 0u);
  EXPECT_EQ(engine.n_variables(), 2u);
  EXPECT_EQ(engine.simulation_requests().size(), 2u);
  FakeModel model;
  // Only a paying event dated after the reference gets a numeraire other than 1. The third event
  // lies 365 days after `kReference` and gets exp(0.03 · 365/365).
  auto numeraires = engine.event_numeraires(model, engine.event_dates());
  ASSERT_OK(numeraires);
  EXPECT_EQ((*numeraires)[0].value(), 1.0);  // pays, but on the reference date
  EXPECT_EQ((*numeraires)[1].value(), 1.0);  // does not pay
  EXPECT_NEAR((*numeraires)[2].value(), std::exp(0.03 * 365.0 / 365.0), 1e-14);
}

// Betas are estimated from pilot samples read as (result, bond control, second control). With no
// samples or a single sample, both betas are 0.
TEST(ControlBetas, Cases) {
  EXPECT_EQ(estimate_control_betas({}), (std::pair{0.0, 0.0}));
  const std::vector<PilotSample> one = {{1, 2, 3}};
  EXPECT_EQ(estimate_control_betas(one), (std::pair{0.0, 0.0}));
  // Only the bond control varies: the plain regression slope.
  const std::vector<PilotSample> bond = {{1, 1, 0}, {3, 2, 0}, {2, 3, 0}};
  // Means are y = 2 and c1 = 2, so the deviations are (−1, 1, 0) and (−1, 0, 1). The beta is their
  // cross sum over the squared sum of c1.
  const auto b = estimate_control_betas(bond);
  EXPECT_NEAR(b.first, 0.5, 1e-15);  // Sy1 = 1, S11 = 2
  EXPECT_EQ(b.second, 0.0);
  // Proportional controls: rho clamps to 0.999999.
  const std::vector<PilotSample> prop = {{1, 1, 2}, {2, 2, 4}, {4, 3, 6}};
  const auto p = estimate_control_betas(prop);
  // The second control is twice the first, so their correlation is 1 and is clamped. Here s1 = √2
  // and s2 = √8 are root sums of squared deviations, and a1 and a2 divide the cross sums with y, 3
  // and 6, by them.
  const double s1 = std::sqrt(2.0), s2 = std::sqrt(8.0), rho = 0.999999, den = 1 - rho * rho + 1e-6;
  const double a1 = 3.0 / s1, a2 = 6.0 / s2;
  EXPECT_NEAR(den, 2.999999e-6, 1e-15);
  EXPECT_NEAR(p.first, (a1 - rho * a2) / den / s1, 1e-6);
  EXPECT_NEAR(p.second, (a2 - rho * a1) / den / s2, 1e-6);
  // A constant control gets beta 0.
  const std::vector<PilotSample> flat = {{1, 5, 1}, {2, 5, 2}, {4, 5, 3}};
  const auto f = estimate_control_betas(flat);
  EXPECT_EQ(f.first, 0.0);
  EXPECT_NEAR(f.second, 1.5, 1e-15);
}

// Path controls are taken from the first date list of a generated path. The bond control is the
// discount over the numeraire. The second control is the forward times the discount at its end,
// over the numeraire.
TEST(Controls, PathControlsAndExpectations) {
  const Date later = Date::from_ymd(2026, 1, 15);
  ScriptEngine engine = compile(
      {{"x = Df(\"2027-01-15\") + RateIndex(\"SOFR\", \"2026-01-15\", \"2026-07-15\");", later}});
  FakeModel model;
  model.set_evaluation_dates(engine.event_dates());
  model.set_requests(engine.simulation_requests());
  auto path = model.generate_path(0);
  ASSERT_OK(path);
  const std::vector<ad::Dual> ones = {ad::Dual(1.0)};
  auto controls = engine.path_controls(*path, ones, false);
  ASSERT_OK(controls);
  const auto& list = (*path)[0];
  const double n = list[0].numeraire->value();
  EXPECT_NEAR(controls->first.value(), list[0].discount->value() / n, 1e-15);
  EXPECT_NEAR(controls->second.value(), list[1].forward->value() * list[2].discount->value() / n,
              1e-15);
  auto expectations = engine.control_expectations(model);
  ASSERT_OK(expectations);
  // The discount date lies 730 days after `kReference`, and the forward's end 546 days after it.
  EXPECT_NEAR(expectations->first.value(), std::exp(-0.03 * 730.0 / 365.0), 1e-15);
  EXPECT_NEAR(expectations->second.value(), 0.031 * std::exp(-0.03 * 546.0 / 365.0), 1e-15);
  // A response without its forward fails on the forward's position, even with its discount.
  (*path)[0][1].forward.reset();
  auto missing = engine.path_controls(*path, ones, false);
  // The error names the response position (1) and the event (0) of the missing forward.
  ASSERT_ERR(missing, NotFoundErr, "missing forward control response 1 for event 0");
}

// A single event whose variable `r` receives 1 paid on 2030-01-15, so `r` is a zero-coupon bond.
const std::vector<CodedEvent> kBond = {
    {"r = 0;\nr pays 1 on \"2030-01-15\";", Date::from_ymd(2025, 6, 30)}};

// With n main paths, m = min(n, 64) pilot paths are generated first and numbered n to n+m−1, then
// the main paths 0 to n−1. For n = 16 that gives 32 paths, with [0] = 16, [15] = 31, [16] = 0 and
// the last = 15.
TEST(Evaluation, PilotPathsAreNumberedAfterTheMainPaths) {
  ScriptEngine engine = compile(kBond);
  for (std::size_t n : {16u, 1000u}) {
    FakeModel model;
    model.paths = n;
    ASSERT_OK(engine.evaluate(model, "r"));
    const std::size_t m = std::min<std::size_t>(n, 64);
    ASSERT_EQ(model.generated.size(), m + n);
    EXPECT_EQ(model.generated.front(), n);
    EXPECT_EQ(model.generated[m - 1], n + m - 1);
    EXPECT_EQ(model.generated[m], 0u);
    EXPECT_EQ(model.generated.back(), n - 1);
  }
  FakeModel model;
  ASSERT_OK(engine.evaluate(model, "r"));
  // Fixes the order of the engine's first calls into the model, from path count and dates through
  // the resolution of the discount requests.
  EXPECT_EQ(std::vector<std::string>(model.log.begin(), model.log.begin() + 7),
            (std::vector<std::string>{"n_paths", "set_evaluation_dates", "set_requests",
                                      "set_request_dates", "uses_compact_dated_requests",
                                      "resolve_discount_request", "resolve_discount_request"}));
}

// No pilot is run with 15 paths, with no result variable even at 32 paths, or for the spot-only
// script even at 1000 paths. Then exactly `paths` paths are generated, starting at 0.
TEST(Evaluation, NoPilotCases) {
  ScriptEngine engine = compile(kBond);
  ScriptEngine spot_only = compile({{"s = Spot(\"SX5E\");", Date::from_ymd(2025, 6, 30)}});
  struct Case {
    const ScriptEngine* engine;
    std::size_t paths;
    std::optional<std::string> result;
  };
  for (const Case& c :
       {Case{&engine, 15, "r"}, Case{&engine, 32, std::nullopt}, Case{&spot_only, 1000, "s"}}) {
    FakeModel model;
    model.paths = c.paths;
    ASSERT_OK(c.engine->evaluate(model, c.result));
    EXPECT_EQ(model.generated.size(), c.paths);
    EXPECT_EQ(model.generated.front(), 0u);
  }
}

// The result equals its bond control on every path, so the corrected mean is the bond price.
TEST(Evaluation, BondControlGivesTheDiscountFactor) {
  // With 200 paths a pilot runs. Because the result equals its bond control on each path, the
  // corrected mean matches the exact discount factor to 1e-12.
  ScriptEngine engine = compile(kBond);
  FakeModel model;
  model.paths = 200;
  auto means = engine.evaluate(model, "r");
  ASSERT_OK(means);
  EXPECT_NEAR(
      means->at("r"),
      std::exp(-0.03 * static_cast<double>(Date::from_ymd(2030, 1, 15) - kReference) / 365.0),
      1e-12);
  // Without a pilot the plain mean differs.
  model.paths = 15;
  // 15 paths skip the pilot, as in `NoPilotCases`, so the uncorrected mean is compared instead.
  auto plain = engine.evaluate(model, "r");
  ASSERT_OK(plain);
  EXPECT_GT(std::fabs(plain->at("r") - means->at("r")), 1e-8);
}

// Compact dated requests (each event's own responses) and position-indexed lists agree.
TEST(Evaluation, CompactAndIndexedResponsesAgree) {
  ScriptEngine engine =
      compile({{"x = Df(\"2027-01-15\");", Date::from_ymd(2025, 6, 30)},
               {"x pays RateIndex(\"SOFR\", \"2026-01-15\", \"2026-07-15\") * 100;",
                Date::from_ymd(2026, 1, 15)}});
  FakeModel compact;
  compact.paths = 40;
  // The copy shares every setting except that compact requests are forbidden. This forces the
  // position-indexed path for the same market.
  FakeModel indexed = compact;
  indexed.compact_allowed = false;
  auto a = engine.evaluate_with_cashflows(compact, "x");
  auto b = engine.evaluate_with_cashflows(indexed, "x");
  ASSERT_OK(a);
  ASSERT_OK(b);
  // Each model must report which form the engine chose. The values and the cashflow rows must then
  // agree exactly, not just within a tolerance.
  EXPECT_TRUE(compact.compact && !indexed.compact);
  EXPECT_EQ(a->first, b->first);
  EXPECT_EQ(a->second, b->second);
}

TEST(Evaluation, Failures) {
  ScriptEngine engine = compile({{"x = Df(\"2027-01-15\");", Date::from_ymd(2025, 6, 30)},
                                 {"y = x;", Date::from_ymd(2025, 7, 30)},
                                 {"z = 1;", Date::from_ymd(2025, 8, 30)}});
  // A failure before the paths leaves the caller's mark alone; once the paths began, it is reset.
  auto evaluate = [&](FakeModel& model, std::optional<std::string> result, std::size_t mark_after) {
    // The leaf is the only node recorded before the mark, so a mark left alone reads 1 and a reset
    // mark reads 0.
    ad::Tape::start_recording_fwd();
    model.rate = ad::Dual::new_leaf(0.03);
    ad::Tape::set_mark_fwd();
    auto r = engine.evaluate(model, result);
    const std::size_t mark = ad::Tape::mark_fwd();
    ad::Tape::stop_recording_fwd();
    EXPECT_EQ(mark, mark_after);
    return r;
  };
  FakeModel untouched;
  // An undefined result variable is rejected before any call into the model, which is why the log
  // stays empty.
  EXPECT_ERR(evaluate(untouched, "w", 1), NotFoundErr,
             "result variable 'w' is not defined by the script");
  EXPECT_TRUE(untouched.log.empty());
  FakeModel empty;
  empty.paths = 0;
  EXPECT_ERR(evaluate(empty, "x", 1), InvalidValueErr, "market model exposes no paths");
  FakeModel failing;
  failing.failing_path = 3;
  // Failures on a main path and on a pilot path get distinct contexts that name the path number.
  // The model's own error stays underneath.
  auto on_path = evaluate(failing, "x", 0);
  ASSERT_ERR(on_path, Context, "generating script path 3");
  EXPECT_EQ(on_path.error().source()->to_string(), "Not found error: no path");
  FakeModel pilot_failing;
  pilot_failing.failing_path = 17;
  auto on_pilot = evaluate(pilot_failing, "x", 0);
  ASSERT_ERR(on_pilot, Context, "generating script pilot path 17");
  EXPECT_EQ(on_pilot.error().source()->to_string(), "Not found error: no path");
  FakeModel short_model;
  // Returning two date lists for three events is reported as an EvaluationErr.
  short_model.date_lists = 2;
  EXPECT_ERR(evaluate(short_model, std::nullopt, 0), EvaluationErr,
             "model returned 2 dates for 3 scripted events");
  // `v` is assigned only under `if false`, so it never holds a number. The pilot then cannot run
  // for it, while a run without a pilot succeeds and simply omits `v` from the means.
  ScriptEngine never =
      compile({{"x = Df(\"2027-01-15\");\nif false { v = 1; }", Date::from_ymd(2025, 6, 30)}});
  FakeModel pilot;
  auto r = never.evaluate(pilot, "v");
  ASSERT_ERR(r, EvaluationErr, "result variable did not produce a numeric pilot value");
  pilot.paths = 15;
  auto no_pilot = never.evaluate(pilot, "v");
  ASSERT_OK(no_pilot);
  EXPECT_FALSE(no_pilot->contains("v"));
}

// With recording paused the engine leaves the caller's tape as it was: its nodes, its mark and
// the adjoints of an earlier sweep, on success (with and without pilot) and on failure.
TEST(Evaluation, PausedRecordingLeavesTheTapeAlone) {
  ScriptEngine engine = compile(
      {{"x = 0;\nx pays Df(\"2027-01-15\") on \"2026-01-15\";", Date::from_ymd(2025, 6, 30)}});
  ad::RecordingScope recording;
  // c = 3a², so the earlier sweep leaves dc/da = 6a = 12 on `a`. The loop checks that this adjoint
  // survives each evaluation.
  const ad::Dual a = ad::Dual::new_leaf(2.0);
  const ad::Dual c = a * a * 3.0;
  ASSERT_OK(c.backward_to_mark());
  ASSERT_EQ(a.adjoint()->val.val, 12.0);
  ad::Tape::set_mark_fwd();
  const std::size_t length = ad::Tape::len_fwd();
  const std::size_t mark = ad::Tape::mark_fwd();
  // The cases are a pilot run with 32 paths, a run without a pilot at 15 paths, and a pilot run
  // that fails on path 20.
  for (auto [paths, failing] :
       {std::pair<std::size_t, std::optional<std::size_t>>{32, {}}, {15, {}}, {32, 20}}) {
    {
      // The pause ends with the inner block, so the checks below see the tape after recording
      // resumes.
      ad::PausedRecording paused;
      FakeModel model;
      model.paths = paths;
      model.failing_path = failing;
      EXPECT_EQ(engine.evaluate(model, "x").has_value(), !failing) << paths;
    }
    EXPECT_EQ(ad::Tape::len_fwd(), length) << paths;
    EXPECT_EQ(ad::Tape::mark_fwd(), mark) << paths;
    EXPECT_EQ(a.adjoint()->val.val, 12.0) << paths;
  }
}

// The four payments fall on two dates. A payment with no currency counts as USD, the script
// currency, so amounts 1 and 3 share a row.
TEST(Evaluation, ExpectedCashflowsMergeByDateAndCurrency) {
  const Date d = Date::from_ymd(2026, 1, 15);
  ScriptEngine engine =
      compile({{"pays 1 on \"2026-06-15\";\npays 2 on \"2026-06-15\" in \"EUR\";\n"
                "pays 3 on \"2026-06-15\" in \"USD\";\npays 4 on \"2026-03-15\";",
                d}});
  FakeModel model;
  model.paths = 4;
  auto out = engine.evaluate_with_cashflows(model, std::nullopt);
  ASSERT_OK(out);
  const auto& rows = out->second;
  ASSERT_EQ(rows.size(), 3u);
  // The earlier date, 2026-03-15, comes first.
  EXPECT_EQ(rows[0].date, Date::from_ymd(2026, 3, 15));
  EXPECT_NEAR(rows[0].amount, 4, 1e-14);
  EXPECT_EQ(rows[1].currency, currencies::Currency::USD);
  EXPECT_NEAR(rows[1].amount, 4, 1e-14);  // unnamed and USD share a row, summed over the paths
  EXPECT_EQ(rows[2].currency, currencies::Currency::EUR);
  EXPECT_NEAR(rows[2].amount, 2, 1e-14);
  EXPECT_GT(rows[2].present_value, 0.0);
}

// The mean of `b` divides by all 20 paths, and paths where `b` is text add nothing. So `b_sum`
// adds 5/20 per numeric path.
TEST(Evaluation, MeansOverPathsWithPartialVariables) {
  // b is the number 5 where the spot is up by at least 0.05%, a text elsewhere.
  ScriptEngine engine =
      compile({{"a = Spot(\"SX5E\");\nb = [\"none\", 5][min(max((a - 100) * 10, 0), 1)];\nc = 2;",
                Date::from_ymd(2025, 6, 30)}});
  FakeModel model;
  model.paths = 20;
  auto means = engine.evaluate(model, std::nullopt);
  ASSERT_OK(means);
  double b_sum = 0;
  for (std::size_t p = 0; p < 20; ++p) b_sum += FakeModel::shock(p) >= 0.0005 ? 5.0 / 20 : 0.0;
  ASSERT_GT(b_sum, 0.0);
  ASSERT_LT(b_sum, 5.0);
  EXPECT_NEAR(means->at("c"), 2.0, 1e-14);
  EXPECT_NEAR(means->at("b"), b_sum, 1e-14);
}

// Without a pilot, the swept sensitivity to the model's rate matches central differences.
TEST(Evaluation, SensitivitiesMatchDifferences) {
  ScriptEngine engine = compile(
      {{"s = Df(\"2027-01-15\");\nx = 0;\nx pays s * 100 on \"2028-01-15\";",
        Date::from_ymd(2026, 1, 15)},
       {"x pays max(RateIndex(\"SOFR\", \"2027-01-15\", \"2027-07-15\") - 0.0305, 0) * 1000;",
        Date::from_ymd(2027, 1, 15)}});
  // A plain Dual with no recording gives the bumped values used for the central difference.
  auto value_at = [&](double rate) {
    FakeModel model;
    model.paths = 15;
    model.rate = ad::Dual(rate);
    return engine.evaluate(model, "x")->at("x");
  };
  ad::Tape::start_recording_fwd();
  FakeModel model;
  model.paths = 15;
  model.rate = ad::Dual::new_leaf(0.03);
  auto means = engine.evaluate(model, "x");
  ASSERT_OK(means);
  // The engine performs the sweep itself, so the rate leaf's adjoint holds the sensitivity once
  // `evaluate` returns.
  const double swept = model.rate.adjoint()->val.val;
  ad::Tape::stop_recording_fwd();
  const double h = 1e-6;
  // The difference uses a step of 1e-6 and is checked to a relative tolerance of 1e-6.
  const double fd = (value_at(0.03 + h) - value_at(0.03 - h)) / (2 * h);
  EXPECT_NEAR(means->at("x"), value_at(0.03), 1e-13);
  EXPECT_NEAR(swept, fd, 1e-6 * std::fabs(fd));
}

TEST(ScriptedPayoff, SharedBetweenThreads) {
  auto engine = std::make_shared<const ScriptEngine>(compile(
      {{"p = 0;\np pays 100 * Df(\"2027-01-15\") on \"2026-01-15\";", Date::from_ymd(2025, 6, 30)},
       {"q = 0;\nq pays 7 on \"2027-01-15\";", Date::from_ymd(2026, 6, 30)}}));
  // The responses are 0.9, 0.89, 0.88, and so on, one per simulation request, with the discount
  // field only.
  std::vector<Response> block(engine->simulation_requests().size());
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i].discount = ad::Dual(0.9 - 0.01 * static_cast<double>(i));
  const ScriptedPayoff first{engine, 0};
  const ScriptedPayoff second{engine, 1};
  // On 2025-07-01 the first payment is worth 90. On its own payment date, 2026-01-15, it is worth
  // 0, so a payment falling on the exposure date no longer counts.
  EXPECT_NEAR(first.evaluate(Date::from_ymd(2025, 7, 1), block)->value(), 90.0, 1e-12);
  EXPECT_EQ(first.evaluate(Date::from_ymd(2026, 1, 15), block)->value(),
            0.0);  // on the exposure date
  EXPECT_EQ(second.evaluate(Date::from_ymd(2025, 7, 1), block)->value(), 7.0);
  std::vector<Response> short_block(1);
  // A block shorter than the requests fails, with a context naming the payment index and the
  // exposure date.
  auto failed = first.evaluate(Date::from_ymd(2025, 7, 1), short_block);
  EXPECT_ERR(failed, Context, "evaluating scripted payment 0 on 2025-07-01");

  // A serial reference of 40 exposure dates, 5 days apart.
  std::vector<double> serial;
  for (int d = 0; d < 40; ++d)
    serial.push_back(first.evaluate(Date::from_ymd(2025, 7, 1).add_days(d * 5), block)->value());
  std::vector<std::vector<double>> parallel(4);
  std::vector<std::thread> threads;
  // The four threads share `first` and `block` read-only. Each must reproduce the serial sequence
  // exactly.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int d = 0; d < 40; ++d) {
        parallel[t].push_back(
            first.evaluate(Date::from_ymd(2025, 7, 1).add_days(d * 5), block)->value());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& p : parallel) EXPECT_EQ(p, serial);
}

}  // namespace
}  // namespace kestrix::scripting
