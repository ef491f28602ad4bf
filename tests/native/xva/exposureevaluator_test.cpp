// The parallel exposure evaluation over a small deterministic model: worker-count independence,
// the caller's tape, NPV cubes and profiles, sensitivities against bumps, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "ad/tape.hpp"
#include "support/result.hpp"
#include "xva/makecontigentclaim.hpp"
#include "xva/visitors/exposureevaluator.hpp"

namespace kestrix::xva {
namespace {

using time::Date;

// Valuation date of every fixture, the first simulation date and the origin of the survival times
// in the CVA recomputation below.
const Date kAsOf = Date::from_ymd(2026, 1, 5);

// Discount bonds exp(−r (T − t)) scaled by a path shock; paths 2k and 2k+1 mirror each other.
class FakeModel final : public MarketModel<ad::Dual> {
 public:
  // The rate is kept as a Dual, so every discount factor carries its derivative back to the leaf
  // that FakeSetup::with_model creates.
  FakeModel(ad::Dual r, std::size_t n, std::vector<Date> dates,
            std::vector<SimulationRequest> requests)
      : r_(std::move(r)), n_(n), dates_(std::move(dates)), requests_(std::move(requests)) {}
  std::size_t n_paths() const override { return n_; }
  utils::Result<PathResponses<ad::Dual>> generate_path(std::size_t p) override {
    // Path p takes its sign from its parity and its size from 0.3 + 0.1·((p/2) mod 7); paths 4 and
    // 5 get +0.5 and −0.5, and the pattern repeats every 14 paths.
    const double z = (p % 2 == 0 ? 1.0 : -1.0) * (0.3 + 0.1 * static_cast<double>((p / 2) % 7));
    PathResponses<ad::Dual> out(dates_.size());
    for (std::size_t d = 0; d < dates_.size(); ++d) {
      for (const SimulationRequest& q : requests_) {
        SimulationResponse<ad::Dual> r;
        // A request whose expiry is on or before the date keeps a default-constructed response,
        // which is how a claim drops out from its payment date on; row[4] of set A below is zero
        // because of this.
        if (!(q.expiry && dates_[d] >= *q.expiry)) {
          r.numeraire = ad::Dual(1.0);
          if (q.discount) {
            // Actual/365 year fraction from the simulation date to the requested discount date,
            // e.g. 300/365 for claim a1 seen from kAsOf.
            const double tau = static_cast<double>(q.discount->date - dates_[d]) / 365.0;
            // The shock factor 1 + 0.05·z·d grows with the date index d and is exactly 1 at d = 0,
            // so all paths agree at the first date; path 0 at d = 4 is scaled by 1.06.
            r.discount =
                ad::Dual(ad::Dual(r_ * (-tau)).exp() * (1.0 + 0.05 * z * static_cast<double>(d)));
          }
        }
        // One response per request in request order, so slot i is read by the claim whose
        // response_index is i.
        out[d].push_back(std::move(r));
      }
    }
    return out;
  }
  void set_evaluation_dates(std::vector<Date> dates) override { dates_ = std::move(dates); }
  void set_requests(std::vector<SimulationRequest> requests) override {
    requests_ = std::move(requests);
  }
  void set_request_dates(std::vector<Date>) override {}
  bool uses_compact_dated_requests() const override { return false; }
  utils::Result<SimulationResponse<ad::Dual>> resolve_request(Date,
                                                              const SimulationRequest&) override {
    return {};
  }
  utils::Result<ad::Dual> resolve_discount_request(Date, const core::DiscountRequest&) override {
    return ad::Dual(1.0);
  }
  utils::Result<ad::Dual> resolve_forward_rate_request(Date,
                                                       const core::ForwardRateRequest&) override {
    return ad::Dual(0.0);
  }
  utils::Result<ad::Dual> resolve_fx_request(Date, const core::FxRequest&) override {
    return ad::Dual(1.0);
  }
  utils::Result<ad::Dual> resolve_spot_request(Date, const core::SpotRequest&) override {
    return ad::Dual(0.0);
  }
  utils::Result<ad::Dual> resolve_path_dependent_request(Date,
                                                         const PathDependentRequest&) override {
    return ad::Dual(0.0);
  }

 private:
  ad::Dual r_;
  std::size_t n_;
  std::vector<Date> dates_;
  std::vector<SimulationRequest> requests_;
};

struct FakeSetup final : XvaModelSetup {
  double rate = 0.03;
  std::size_t paths = 10;
  std::vector<SimulationRequest> requests;
  bool broken = false;
  std::size_t n_paths() const override { return paths; }
  // Each call creates a new leaf for the rate, so each run reports its own derivative under
  // "USD.r"; "const" is a plain Dual, and the labels test expects no sensitivity for it.
  utils::Result<void> with_model(std::span<const Date> dates, const Body& body) const override {
    // Fails before any model or leaf exists; the failures test expects this kind and message back
    // unchanged.
    if (broken) return std::unexpected(utils::KXError::not_found("Curve has no nodes"));
    const ad::Dual r = ad::Dual::new_leaf(rate);
    FakeModel model(r, paths, std::vector<Date>(dates.begin(), dates.end()), requests);
    return body(model, LabelledInputs{{"USD.r", r}, {"const", ad::Dual(2.0)}});
  }
};

// The claim pays notional × 1.0 on pay, so a1 with notional 50 is worth 50·exp(−0.03·300/365) ≈
// 48.78 at kAsOf; index is its slot in the fake model's responses.
ContingentClaim claim(std::string id, double notional, core::Side side, Date pay,
                      std::size_t index) {
  MakeContingentClaim m;
  m.trade_id = std::move(id);
  m.leg_id = 0;
  m.payment_date = pay;
  m.currency = currencies::Currency::USD;
  m.notional = notional;
  m.side = side;
  m.evaluation_strategy = FixedAmount{1.0};
  ContingentClaim c = *std::move(m).build();
  c.response_index = index;
  return c;
}

struct Fixture {
  std::vector<Date> dates{kAsOf, kAsOf + 90, kAsOf + 180, kAsOf + 270, kAsOf + 365};
  ClaimsByNettingSet claims;
  FactoriesByNettingSet factories;
  MarginByNettingSet margins;
  FakeSetup setup;

  Fixture() {
    // B is inserted before A, yet the results below list A first.
    claims["B"] = {claim("b1", 100, core::Side::LongReceive, kAsOf + 200, 0),
                   claim("b2", 60, core::Side::PayShort, kAsOf + 400, 1)};
    claims["A"] = {claim("a1", 50, core::Side::LongReceive, kAsOf + 300, 2)};
    // Requests are built in the order b1, b2, a1, matching response indices 0, 1, 2 above; each
    // expires on its claim's payment date.
    for (std::size_t i = 0; i < 3; ++i) {
      SimulationRequest q;
      const ContingentClaim& c = i < 2 ? claims["B"][i] : claims["A"][0];
      q.discount = core::DiscountRequest{indices::MarketIndex::SOFR, c.payment_date};
      q.expiry = c.payment_date;
      setup.requests.push_back(q);
    }
    // The CVA recomputation below turns this 0.02 spread and 0.4 recovery into loss 0.6 and hazard
    // 0.02/0.6.
    factories["A"] = {std::make_shared<CvaFactory>(std::nullopt, 0.02, 0.4, setup.paths)};
    factories["B"] = {std::make_shared<CvaFactory>(std::nullopt, 0.03, 0.4, setup.paths),
                      std::make_shared<FvaFactory>(std::nullopt, 0.01, setup.paths)};
  }
  // The worker count should only change how paths are split; the first test demands identical
  // results across counts.
  utils::Result<ExposureResult> run(std::size_t workers) const {
    return evaluate_with_margin(dates, claims, factories, margins, setup, workers);
  }
};

// Sum of all XVA values, the quantity bumped in the sensitivity test.
double total(const ExposureResult& r) {
  double t = 0;
  for (const XvaValue& v : *r.xva_values) t += v.value;
  return t;
}

TEST(ExposureEvaluation, WorkerCountDoesNotChangeResultsNorCallerTape) {
  Fixture f;
  // 37 paths divide unevenly over 2 and 8 workers, so block boundaries differ between runs.
  f.setup.paths = 37;
  // The caller holds a recording tape with one leaf on it; the evaluation must leave both as they
  // were.
  ad::Tape::rewind_to_init_fwd();
  ad::Tape::start_recording_fwd();
  const ad::Dual mine = ad::Dual::new_leaf(1.5);
  const std::size_t length = ad::Tape::thread().len();
  auto one = f.run(1);
  ASSERT_OK(one);
  for (std::size_t w : {2u, 8u}) {
    auto many = f.run(w);
    ASSERT_OK(many);
    ASSERT_EQ(many->xva_values->size(), one->xva_values->size());
    for (std::size_t i = 0; i < one->xva_values->size(); ++i) {
      // Exact equality: results must be bitwise identical whatever the worker count, not merely
      // close.
      EXPECT_EQ((*many->xva_values)[i].value, (*one->xva_values)[i].value);
    }
    EXPECT_EQ(*many->sensitivities, *one->sensitivities);
    for (std::size_t s = 0; s < one->npv_cubes.size(); ++s)
      EXPECT_EQ(many->npv_cubes[s].npvs, one->npv_cubes[s].npvs);
  }
  EXPECT_TRUE(ad::Tape::is_recording_fwd());
  // An unchanged length means nothing was recorded on the caller's thread tape.
  EXPECT_EQ(ad::Tape::thread().len(), length);
  EXPECT_TRUE(mine.on_tape());
  // Stop and rewind so later tests start from the initial tape state.
  ad::Tape::stop_recording_fwd();
  ad::Tape::rewind_to_init_fwd();
}

TEST(ExposureEvaluation, CubesValuesAndLabels) {
  Fixture f;
  auto r = f.run(3);
  ASSERT_OK(r);
  // One cube per netting set, A before B.
  ASSERT_EQ(r->npv_cubes.size(), 2u);
  EXPECT_EQ(r->npv_cubes[0].netting_set, "A");
  // One row per path, 10 by default.
  ASSERT_EQ(r->npv_cubes[0].npvs.size(), 10u);
  // Path 0 of A: the claim alive before its payment, nothing from the payment date on.
  const auto& row = r->npv_cubes[0].npvs[0];
  EXPECT_NEAR(row[0], 50 * std::exp(-0.03 * 300 / 365.0), 1e-12);
  // Date index 4 lies 365 days out, past a1's payment at 300, so the expired request contributes
  // zero.
  EXPECT_EQ(row[4], 0.0);
  const auto ee = r->npv_cubes[0].ee();
  EXPECT_NEAR(ee[0], row[0], 1e-12);  // no shock at the first date
  const auto& v = *r->xva_values;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].netting_set, "A");
  EXPECT_EQ(v[0].measure, "CVA");
  EXPECT_EQ(v[2].measure, "FVA");
  std::vector<std::string> labels;
  for (const auto& [label, d] : *r->sensitivities) labels.push_back(label);
  // Labels are expected sorted: set inputs as set.measure.parameter, then the model's USD.r.
  EXPECT_EQ(labels, (std::vector<std::string>{"A.CVA.credit_spread", "A.CVA.recovery",
                                              "B.CVA.credit_spread", "B.CVA.recovery",
                                              "B.FVA.funding_spread", "USD.r"}));
  // The CVA of A recomputed from its cube.
  double cva = 0;
  // Each interval adds 0.6 loss × EPE at the interval end × default probability s0 − s1 under the
  // flat hazard 0.02/0.6.
  for (std::size_t i = 1; i < f.dates.size(); ++i) {
    const double s0 = std::exp(-0.02 / 0.6 * static_cast<double>(f.dates[i - 1] - kAsOf) / 365.0);
    const double s1 = std::exp(-0.02 / 0.6 * static_cast<double>(f.dates[i] - kAsOf) / 365.0);
    cva += 0.6 * r->npv_cubes[0].epe()[i] * (s0 - s1);
  }
  EXPECT_NEAR(v[0].value, cva, 1e-12);
}

TEST(ExposureEvaluation, ModelSensitivityMatchesBump) {
  Fixture f;
  auto base = f.run(2);
  ASSERT_OK(base);
  double d = 0;
  for (const auto& [label, x] : *base->sensitivities) {
    if (label == "USD.r") d = x;
  }
  // Central difference with step 1e-6 on the rate; the tolerance scales with the size of the
  // derivative.
  const double h = 1e-6;
  Fixture up, down;
  up.setup.rate += h;
  down.setup.rate -= h;
  // Each fixture builds its own model, so the shifted rate feeds every path.
  const double fd = (total(*up.run(2)) - total(*down.run(2))) / (2 * h);
  EXPECT_NEAR(d, fd, 1e-6 * (1 + std::abs(fd)));
}

TEST(ExposureEvaluation, FailuresComeFromTheFirstFailingBlock) {
  Fixture f;
  // Without a response index the claim cannot reach its simulated response, and the error names
  // the claim by id.
  f.claims["A"][0].response_index.reset();
  auto r = f.run(4);
  EXPECT_ERR(r, EvaluationErr, "contingent claim 'a1' has not been indexed");
  Fixture g;
  g.setup.broken = true;
  // A model setup failure comes back with its own kind and message.
  EXPECT_ERR(g.run(2), NotFoundErr, "Curve has no nodes");
  // Margin errors fail the run too.
  Fixture m;
  CsaTerms csa;
  csa.variation_margin = true;
  // Variation margin switched on with std::nullopt as the first field is refused as an evaluation
  // error; B is the only margined set.
  m.margins["B"] = VariationMarginSimulation{std::nullopt, {}, csa};
  EXPECT_ERR(m.run(2), EvaluationErr, "Missing CSA remuneration discount");
}

// ---- Finite results ---------------------------------------------------------------------------

// A finite result of two netting sets; each row spoils some of it and names what is refused, the
// first cause in the order exposures (set by set, date by date), values, sensitivities.
struct FiniteCase {
  std::string name;
  // Mutates the otherwise finite result; each row's captureless lambda converts to this pointer.
  void (*spoil)(ExposureResult&);
  // The context of the refusal; empty when the result is finite.
  std::string refused;
};

class ExposureResultCheckFinite : public ::testing::TestWithParam<FiniteCase> {};

TEST_P(ExposureResultCheckFinite, NamesTheFirstCause) {
  const std::vector<Date> dates{kAsOf, kAsOf + 90, kAsOf + 180};
  ExposureResult r;
  // Two paths by three dates per set; the last date is zero on every path.
  r.npv_cubes = {{"A", dates, {{1.0, 2.0, 0.0}, {-1.0, 3.0, 0.0}}},
                 {"B", dates, {{5.0, -4.0, 0.0}, {5.0, 4.0, 0.0}}}};
  r.xva_values = {{"A", "CVA", 0.5}, {"A", "FVA", -0.1}, {"B", "CVA", 0.2}, {"B", "FVA", 0.3}};
  r.sensitivities = {{{"A.CVA.credit_spread", 1.0}, {"B.FVA.funding_spread", 2.0}, {"USD.r", -3.0}}};
  GetParam().spoil(r);
  const auto checked = r.check_finite();
  // An empty context means the spoiled result must still pass.
  if (GetParam().refused.empty()) {
    EXPECT_OK(checked);
    return;
  }
  ASSERT_FALSE(checked);
  // The refusal reads as the context, then the invalid-value kind and a fixed message.
  EXPECT_EQ(checked.error().to_string(),
            GetParam().refused + ": Invalid value error: Nonfinite XVA result");
}

constexpr double kQuietNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Near the largest double, about 1.797e308, so one stays finite but the sum of two overflows to
// infinity.
constexpr double kNearMax = 1.7e308;

INSTANTIATE_TEST_SUITE_P(
    Cases, ExposureResultCheckFinite,
    ::testing::Values(
        FiniteCase{"Finite", [](ExposureResult&) {}, ""},
        FiniteCase{"Empty", [](ExposureResult& r) { r = ExposureResult{}; }, ""},
        FiniteCase{"NanNpvOnOnePath",
                   [](ExposureResult& r) { r.npv_cubes[1].npvs[1][1] = kQuietNan; },
                   "exposure of netting set 'B' on 2026-04-05"},
        FiniteCase{"EarliestDateOverFirstPath",
                   [](ExposureResult& r) {
                     // Path 0 is spoiled at the later date and path 1 at the earlier; the earlier
                     // date is named, so dates are scanned before paths.
                     r.npv_cubes[0].npvs[0][2] = kInfinity;
                     r.npv_cubes[0].npvs[1][1] = -kInfinity;
                   },
                   "exposure of netting set 'A' on 2026-04-05"},
        // Finite NPVs whose positive (negative) parts overflow the EPE (ENE) sum while the EE
        // sum, taken in path order, stays finite.
        FiniteCase{"EpeOverflows",
                   [](ExposureResult& r) {
                     // At the first date the EE sum runs 1.7e308 − 1.7e308 + 1.7e308 = 1.7e308,
                     // finite, while the EPE adds 1.7e308 twice and overflows.
                     r.npv_cubes[0].npvs = {{kNearMax, 0.0, 0.0}, {-kNearMax, 0.0, 0.0},
                                            {kNearMax, 0.0, 0.0}};
                   },
                   "exposure of netting set 'A' on 2026-01-05"},
        FiniteCase{"EneOverflows",
                   [](ExposureResult& r) {
                     // At the third date the EE sum runs 1.7e308, 0, −1.7e308 and stays finite,
                     // while the ENE adds −1.7e308 twice and overflows.
                     r.npv_cubes[1].npvs = {{0.0, 0.0, kNearMax}, {0.0, 0.0, -kNearMax},
                                            {0.0, 0.0, -kNearMax}};
                   },
                   "exposure of netting set 'B' on 2026-07-04"},
        FiniteCase{"ExposureBeforeValue",
                   [](ExposureResult& r) {
                     (*r.xva_values)[0].value = kQuietNan;
                     // Both an XVA value and an NPV are NaN; the exposure is named, so exposures
                     // are checked first.
                     r.npv_cubes[1].npvs[0][0] = kQuietNan;
                   },
                   "exposure of netting set 'B' on 2026-01-05"},
        FiniteCase{"InfiniteCva", [](ExposureResult& r) { (*r.xva_values)[2].value = kInfinity; },
                   "CVA of netting set 'B'"},
        FiniteCase{"ValueBeforeSensitivity",
                   [](ExposureResult& r) {
                     (*r.xva_values)[3].value = kQuietNan;
                     (*r.sensitivities)[0].second = kQuietNan;
                   },
                   "FVA of netting set 'B'"},
        FiniteCase{"NanSensitivityOfASet",
                   [](ExposureResult& r) { (*r.sensitivities)[1].second = kQuietNan; },
                   "sensitivity of the XVA to B.FVA.funding_spread"},
        FiniteCase{"InfiniteModelSensitivity",
                   [](ExposureResult& r) { (*r.sensitivities)[2].second = -kInfinity; },
                   "sensitivity of the XVA to USD.r"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrix::xva
