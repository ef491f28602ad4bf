// The cross-currency LGM market model: its layout, request slots, single resolves, quasi-random
// draws and generated paths, and the moments its paths must reproduce.
#include "models/lgm/lgmmarketmodel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ad/scope.hpp"
#include "lgmfixtures.hpp"
#include "math/sobol.hpp"
#include "support/allocations.hpp"
#include "support/result.hpp"

namespace kestrix::models {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using testing::FlatContinuousCurve;
using time::Date;
using Curve = FlatContinuousCurve<ad::Dual>;
using Request = xva::SimulationRequest;

// Reference date of every model and the origin of every year fraction below; it is the same date
// the fixture curve reports as its reference date.
const Date kLgmRef = Date::from_ymd(2024, 1, 15);

// Curves that outlive the models built on them.
struct Market {
  // Flat continuous rates that the expected values below are built from: 0.05 for the domestic
  // curve, 0.02 for EUR and 0.04 for GBP.
  Curve usd{ad::Dual(0.05)};
  Curve eur{ad::Dual(0.02)};
  Curve gbp{ad::Dual(0.04)};
};

// One constant volatility piece starting at time 0 with a fixed mean reversion; the construction
// result is dereferenced directly, so the parameters passed here are expected to be accepted.
LgmRateModel<ad::Dual> component(const Curve& curve, double sigma, double lambda = 0.03) {
  return *LgmRateModel<ad::Dual>::new_piecewise(lambda, {{0.0, ad::Dual(sigma)}}, curve);
}

// USD model whose domestic index is SOFR, with one rate component and, from the default sigma of
// 0.01 and lambda of 0.03, a single rate factor.
std::unique_ptr<LgmMarketModel> domestic_only(const Market& market, double sigma = 0.01) {
  auto model = std::make_unique<LgmMarketModel>(Currency::USD, MarketIndex::SOFR, kLgmRef,
                                                time::DayCounter::Actual365);
  model->add_curve_model(MarketIndex::SOFR, component(market.usd, sigma));
  return model;
}

// USD domestic with EUR and GBP FX factors.
std::unique_ptr<LgmMarketModel> three_currencies(const Market& market, double rate_sigma = 0.01,
                                                 double fx_sigma = 0.1) {
  auto model = domestic_only(market, rate_sigma);
  model->add_curve_model(MarketIndex::ESTR, component(market.eur, rate_sigma, 0.02));
  model->add_curve_model(MarketIndex::SONIA, component(market.gbp, rate_sigma, 0.01));
  // The FX components point into this map, so they are inserted only after all three curve
  // components exist.
  const auto& rates = model->rate_models();
  const auto* usd = &rates.at(MarketIndex::SOFR);
  // Arguments are the domestic component, the foreign component, the FX volatility and the initial
  // spot of 1.1, followed by a zero term.
  model->fx_models().insert_or_assign(
      Currency::EUR, LgmFxModel{usd, &rates.at(MarketIndex::ESTR), ad::Dual(fx_sigma),
                                ad::Dual(1.1), ad::Dual(0.0)});
  model->fx_models().insert_or_assign(
      Currency::GBP, LgmFxModel{usd, &rates.at(MarketIndex::SONIA), ad::Dual(fx_sigma),
                                ad::Dual(1.3), ad::Dual(0.0)});
  // FX components are written straight into the map, so the factor layout is rebuilt afterwards to
  // give them their factors.
  model->rebuild_path_layout();
  return model;
}

// Returns n dates, one month apart, starting one month after the reference date; n of zero or less
// gives an empty list.
std::vector<Date> monthly(int n) {
  std::vector<Date> dates;
  for (int i = 1; i <= n; ++i)
    dates.push_back(kLgmRef.add_period(time::Period(i, time::TimeUnit::Months)));
  return dates;
}

// Each builder fills exactly one part of a request and leaves every other part empty.
Request discount(MarketIndex index, Date date) {
  Request r;
  r.discount = core::DiscountRequest{std::move(index), date};
  return r;
}
Request fx(Currency currency) {
  Request r;
  r.fx = core::FxRequest{currency, std::nullopt, std::nullopt};
  return r;
}
Request forward(MarketIndex index, Date fixing, std::optional<Date> start = {},
                std::optional<Date> end = {}) {
  Request r;
  r.forward = core::ForwardRateRequest{std::move(index), fixing, start, end};
  return r;
}
Request spot_of(MarketIndex index, Date observed) {
  Request r;
  r.spot = core::SpotRequest{std::move(index), observed};
  return r;
}

// Actual/365 time from the reference date, the same measure the model uses for its times; for
// example, 2029-01-15 is 1827 days away, which gives 1827/365 ≈ 5.0055.
double yf(Date d) { return time::DayCounter(time::DayCounter::Actual365).year_fraction(kLgmRef, d); }

// ---- layout ----

TEST(LgmMarketModel, FreshModelAndDomesticLayout) {
  const Market market;
  LgmMarketModel fresh(Currency::USD, MarketIndex::SOFR, kLgmRef, time::DayCounter::Actual365);
  // A fresh model defaults to 1000 paths and seed 42, and it has no times until evaluation dates
  // are set.
  EXPECT_EQ(fresh.n_paths(), 1000u);
  EXPECT_EQ(fresh.seed(), 42u);
  EXPECT_FALSE(fresh.uses_compact_dated_requests());
  EXPECT_TRUE(fresh.times().empty());
  // No path has been generated yet, so there is no factor or FX state to report for any date.
  EXPECT_EQ(fresh.state_z(MarketIndex::SOFR, kLgmRef), std::nullopt);
  EXPECT_EQ(fresh.state_fx(Currency::EUR, kLgmRef), std::nullopt);

  auto model = domestic_only(market);
  model->set_evaluation_dates(monthly(2));
  // The times start with 0.0 for the reference date, followed by one time per evaluation date in
  // the order given.
  EXPECT_EQ(model->times(), (std::vector<double>{0.0, yf(monthly(2)[0]), yf(monthly(2)[1])}));
  EXPECT_EQ(model->rate_indices(), std::vector<MarketIndex>{MarketIndex::SOFR});
  EXPECT_EQ(model->n_factors(), 1u);
  // With a single factor and no correlation set, the Cholesky factor is the 1x1 identity.
  EXPECT_EQ(*model->cholesky_rows(), (std::vector<std::vector<double>>{{1.0}}));
  // An empty date list still keeps time 0.0, but it leaves no dates to list requests on.
  model->set_evaluation_dates({});
  EXPECT_EQ(model->times(), std::vector<double>{0.0});
  EXPECT_TRUE(model->requests_by_date().empty());
}

TEST(LgmMarketModel, FactorOrderFollowsCurrencyCodes) {
  const Market market;
  auto model = three_currencies(market);
  // An FX component for the domestic currency adds an FX factor but no second rate factor.
  const auto* usd = &model->rate_models().at(MarketIndex::SOFR);
  // The same component serves as both the domestic and the foreign side of this FX model.
  model->fx_models().insert_or_assign(
      Currency::USD, LgmFxModel{usd, usd, ad::Dual(0.1), ad::Dual(1.0), ad::Dual(0.0)});
  model->rebuild_path_layout();
  // FX currencies come out in currency code order, so the USD factor sorts after EUR and GBP.
  EXPECT_EQ(model->fx_currencies(),
            (std::vector<Currency>{Currency::EUR, Currency::GBP, Currency::USD}));
  // The domestic index comes first, then one index per FX currency in the same order; USD is not
  // listed a second time.
  EXPECT_EQ(model->rate_indices(),
            (std::vector<MarketIndex>{MarketIndex::SOFR, MarketIndex::ESTR, MarketIndex::SONIA}));
  // Three rate factors plus three FX factors give 6.
  EXPECT_EQ(model->n_factors(), 6u);
  EXPECT_EQ(model->cholesky_rows()->size(), 6u);

  // A curve that is no rate index gets its component but no currency entry; a second curve of a
  // currency becomes that currency's rate factor.
  model->add_curve_model(MarketIndex::equity("ACME"), component(market.usd, 0.01));
  // The rate indices change here without a rebuild, and EURIBOR3m takes ESTR's place as the EUR
  // rate factor.
  model->add_curve_model(MarketIndex::EURIBOR3m, component(market.eur, 0.01));
  EXPECT_EQ(
      model->rate_indices(),
      (std::vector<MarketIndex>{MarketIndex::SOFR, MarketIndex::EURIBOR3m, MarketIndex::SONIA}));
  EXPECT_TRUE(model->rate_models().contains(MarketIndex::equity("ACME")));
}

TEST(LgmMarketModel, RequestSlots) {
  const Market market;
  auto model = domestic_only(market);
  const auto dates = monthly(3);
  model->set_evaluation_dates(dates);
  // Without request dates, every evaluation date lists every request, so the three dates each give
  // {0, 1, 2}.
  model->set_requests({fx(Currency::USD), fx(Currency::USD), fx(Currency::USD)});
  EXPECT_EQ(model->requests_by_date(), (std::vector<std::vector<std::size_t>>(3, {0, 1, 2})));
  // One date fewer than requests: nothing changes.
  model->set_request_dates({dates[1], dates[1]});
  EXPECT_FALSE(model->uses_compact_dated_requests());
  // Request dates take effect only when there is exactly one per request.
  EXPECT_EQ(model->requests_by_date()[0], (std::vector<std::size_t>{0, 1, 2}));
  // Dated on the second date, on no evaluation date, and on the first.
  model->set_request_dates({dates[1], Date::from_ymd(2030, 1, 1), dates[0]});
  // Request 0 falls on dates[1], request 1 on no evaluation date, so it is never listed, and
  // request 2 on dates[0]; that gives {{2}, {0}, {}}.
  EXPECT_TRUE(model->uses_compact_dated_requests());
  EXPECT_EQ(model->requests_by_date(), (std::vector<std::vector<std::size_t>>{{2}, {0}, {}}));
  // Replacing the requests resets them to one undated entry each, which turns compact mode off.
  model->set_requests({fx(Currency::USD)});
  EXPECT_FALSE(model->uses_compact_dated_requests());
  EXPECT_EQ(model->request_dates(), std::vector<std::optional<Date>>{std::nullopt});
  EXPECT_EQ(model->requests_by_date(), (std::vector<std::vector<std::size_t>>(3, {0})));
}

// ---- single resolves ----

TEST(LgmMarketModel, ResolvesAtFactorZero) {
  const Market market;
  auto model = domestic_only(market);
  const Date pay = Date::from_ymd(2029, 1, 15);
  // At factor zero and time zero, the discount factor is the curve's own exp(-0.05 t).
  EXPECT_NEAR(model->resolve_discount_request(kLgmRef, {MarketIndex::SOFR, pay})->value(),
              std::exp(-0.05 * yf(pay)), 1e-14);
  // A date after the payment date is answered, not refused.
  const Date later = Date::from_ymd(2030, 1, 15);
  // Resolving after the payment date is checked against the component's own P_discount at factor
  // zero, not against 1.
  const auto& sofr = model->rate_models().at(MarketIndex::SOFR);
  EXPECT_NEAR(model->resolve_discount_request(later, {MarketIndex::SOFR, pay})->value(),
              sofr.P_discount(ad::Dual(0.0), yf(later), yf(pay))->value(), 1e-15);
  // No observation period: the instantaneous forward at the fixing date.
  const Date fixing = Date::from_ymd(2026, 1, 15);
  // With no observation period, the answer is the flat rate 0.05 itself.
  EXPECT_NEAR(model
                  ->resolve_forward_rate_request(
                      kLgmRef, {MarketIndex::SOFR, fixing, std::nullopt, std::nullopt})
                  ->value(),
              0.05, 1e-12);
  // A period whose start equals its end is answered like a request with no period: 0.05 again.
  EXPECT_NEAR(model->resolve_forward_rate_request(kLgmRef, {MarketIndex::SOFR, fixing, fixing, fixing})
                  ->value(),
              0.05, 1e-12);
  const Date end = Date::from_ymd(2026, 7, 15);
  // From 2026-01-15 to 2026-07-15 is 181 days, so tau ≈ 0.4959 and the simple rate is expm1(0.05
  // tau)/tau ≈ 0.0506, matching the fixture's forward_rate_from_time.
  const double tau = yf(end) - yf(fixing);
  EXPECT_NEAR(
      model->resolve_forward_rate_request(kLgmRef, {MarketIndex::SOFR, fixing, fixing, end})->value(),
      std::expm1(0.05 * tau) / tau, 1e-14);

  // The alias does not make ESTR resolvable here: both errors still name ESTR.
  model->index_aliases().insert_or_assign(MarketIndex::ESTR, MarketIndex::SOFR);
  EXPECT_ERR(model->resolve_discount_request(kLgmRef, {MarketIndex::ESTR, pay}), NotFoundErr,
             "Curve model for ESTR");
  EXPECT_ERR(model->resolve_forward_rate_request(
                 kLgmRef, {MarketIndex::ESTR, fixing, std::nullopt, std::nullopt}),
             NotFoundErr, "Curve model for ESTR");

  {
    // Inside a recording scope, the domestic currency's FX of 1 is returned as a constant with no
    // tape node.
    ad::RecordingScope recording;
    const auto one = model->resolve_fx_request(kLgmRef, {Currency::USD, std::nullopt, std::nullopt});
    EXPECT_EQ(one->value(), 1.0);
    EXPECT_FALSE(one->has_node());
  }
  const Date june = Date::from_ymd(2025, 6, 30);
  // Single resolves read FX states left by a path, and none exist yet, so the error names both the
  // currency and the date.
  EXPECT_ERR(model->resolve_fx_request(june, {Currency::EUR, std::nullopt, std::nullopt}),
             NotFoundErr, "FX state for EUR at 2025-06-30");
  EXPECT_ERR(model->resolve_spot_request(june, {MarketIndex::equity("ACME"), june}),
             NotImplementedErr,
             "Spot request not supported in LGM rate model");
  EXPECT_ERR(model->resolve_path_dependent_request(june, {{june}, MarketIndex::SOFR}),
             NotImplementedErr,
             "Path-dependent request not supported in LGM rate model");

  // A path-dependent part makes the whole combined request fail, even though its forward part
  // could be answered.
  Request both = forward(MarketIndex::SOFR, fixing);
  both.path_dependent = xva::PathDependentRequest{{june}, MarketIndex::SOFR};
  EXPECT_ERR(model->resolve_request(kLgmRef, both), NotImplementedErr,
             "Path-dependent request not supported in LGM rate model");
  // The failing forward part fails the request as a whole, whatever its FX part holds.
  Request foreign = forward(MarketIndex::ESTR, fixing);
  foreign.fx = core::FxRequest{Currency::EUR, std::nullopt, std::nullopt};
  EXPECT_ERR(model->resolve_request(kLgmRef, foreign), NotFoundErr, "Curve model for ESTR");
  Request plain = forward(MarketIndex::SOFR, fixing);
  plain.fx = core::FxRequest{Currency::USD, std::nullopt, std::nullopt};
  plain.discount = core::DiscountRequest{MarketIndex::SOFR, pay};
  // The forward and FX parts are answered, while the discount part and the numeraire stay empty in
  // the response.
  const auto response = model->resolve_request(kLgmRef, plain);
  ASSERT_OK(response);
  EXPECT_NEAR(response->forward->value(), 0.05, 1e-12);
  EXPECT_EQ(response->fx->value(), 1.0);
  EXPECT_FALSE(response->discount);
  EXPECT_FALSE(response->numeraire);
}

// ---- draws ----

TEST(LgmDraws, AntitheticPairsBlocksAndGroups) {
  const std::uint64_t seed = 42;
  // Paths 2k and 2k+1 share one point, and every normal of the odd path is the negative of the
  // even path's, up to k = 65535.
  for (const std::uint64_t k : {0ull, 1ull, 7ull, 65535ull}) {
    const auto even = PathDraws::of_path(2 * k);
    const auto odd = PathDraws::of_path(2 * k + 1);
    EXPECT_EQ(even.point_index, odd.point_index);
    for (std::uint64_t n = 0; n < 300; n += 7) {
      EXPECT_EQ(sobol_normal(even.point_index, n, even.point_block, seed, even.sign),
                -sobol_normal(odd.point_index, n, odd.point_block, seed, odd.sign));
    }
  }
  // Path 131072 = 2 × 65536 is point 0 of block 1, so each block holds 65536 points, which is
  // 131072 paths.
  const auto block = PathDraws::of_path(131072);
  EXPECT_EQ(block.point_index, 0u);
  EXPECT_EQ(block.point_block, 1u);
  EXPECT_NE(sobol_normal(0, 0, 1, seed, 1.0), sobol_normal(0, 0, 0, seed, 1.0));
  // Normal index 128 reads dimensions 256 and 257: generator dimensions 0 and 1 under the seed
  // raised by 0x9E3779B9.
  const auto folded = static_cast<std::uint32_t>((seed >> 32) ^ seed);
  // Two uniforms feed a Box-Muller normal with the angle 2π·u2; only u1 is clamped away from zero
  // before its logarithm.
  const double u1 = std::max(1e-12, math::owen_sobol(5, 0, folded + 0x9E3779B9u));
  const double u2 = math::owen_sobol(5, 1, folded + 0x9E3779B9u);
  EXPECT_EQ(sobol_normal(5, 128, 0, seed, 1.0),
            std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
  EXPECT_NE(sobol_normal(5, 128, 0, seed, 1.0), sobol_normal(5, 0, 0, seed, 1.0));
  // The clamp keeps every normal within sqrt(-2 ln 1e-12).
  EXPECT_EQ(sobol_uniform(0, 0, 0, 0),
            std::min(0.999999999999, std::max(1e-12, math::owen_sobol(0, 0, 0))));
  // 4096 points at normal index 3 under seed 9 stay within the clamp bound, about 7.4338.
  double largest = 0.0;
  for (std::uint32_t p = 0; p < 4096; ++p)
    largest = std::max(largest, std::fabs(sobol_normal(p, 3, 0, 9, 1.0)));
  EXPECT_LE(largest, 7.4338);
  EXPECT_NEAR(std::sqrt(-2.0 * std::log(1e-12)), 7.4338, 1e-4);
  // Saturation instead of overflow.
  EXPECT_TRUE(std::isfinite(
      sobol_normal(1, std::uint64_t{1} << 63, ~std::uint64_t{0}, ~std::uint64_t{0}, 1.0)));
}

TEST(LgmDraws, CorrelatedIncrements) {
  const Market market;
  auto model = three_currencies(market);
  // The context of this layout has 5 factors: SOFR, ESTR and SONIA for rates, plus EUR and GBP for
  // FX.
  const LgmPathContext context(*model);
  const auto draws = PathDraws::of_path(3);
  // Step 2 with scale 0.5 gives one increment per factor.
  const auto identity = context.correlated_increments(2, draws, 0.5);
  ASSERT_EQ(identity.size(), 5u);
  for (std::size_t f = 0; f < 5; ++f) {
    // Path 3 is point 1 of block 0, and the increment of factor f at step s reads normal s × 5 +
    // f, here 10 to 14, times the scale.
    EXPECT_EQ(identity[f], sobol_normal(draws.point_index, 2 * 5 + f, 0, 42, draws.sign) * 0.5);
  }
  // A scale of zero yields zero increments for every factor.
  for (const double w : context.correlated_increments(2, draws, 0.0)) EXPECT_EQ(w, 0.0);

  std::vector<std::vector<double>> correlation(5, std::vector<double>(5, 0.0));
  for (std::size_t f = 0; f < 5; ++f) correlation[f][f] = 1.0;
  // The only off-diagonal entry is 0.6, between factor 0 and factor 3.
  correlation[0][3] = correlation[3][0] = 0.6;
  model->correlation() = correlation;
  model->rebuild_path_layout();
  const auto mixed = LgmPathContext(*model).correlated_increments(2, draws, 0.5);
  const double z0 = identity[0] / 0.5;
  const double z3 = identity[3] / 0.5;
  // Cholesky row 3 is (0.6, 0, 0, 0.8), so factor 3 mixes 0.6·z0 with sqrt(1 − 0.36) = 0.8 of its
  // own normal.
  EXPECT_NEAR(mixed[3], (0.6 * z0 + std::sqrt(1 - 0.36) * z3) * 0.5, 1e-15);
  // Row 0 of the Cholesky factor is the unit row, so factor 0 stays uncorrelated with its own
  // draw.
  EXPECT_EQ(mixed[0], identity[0]);

  LgmMarketModel empty(Currency::USD, MarketIndex::SOFR, kLgmRef, time::DayCounter::Actual365);
  empty.rebuild_path_layout();
  EXPECT_EQ(empty.n_factors(), 1u);  // the domestic index always has its factor
}

// A path's normals come from caches of its point, block and seed: they must follow each change.
TEST(LgmDraws, CachedNormalsFollowPointBlockAndSeed) {
  const Market market;
  auto model = three_currencies(market);
  const LgmPathContext context(*model);
  // Changing the seed between passes checks that the cached normals follow the seed as well as the
  // point.
  for (const std::uint64_t seed : {42u, 7u}) {
    model->set_seed(seed);
    // Antithetic twins, the last point of block 1 and the first points of block 2, and an
    // earlier path again; steps within the first 256 dimensions and beyond them.
    for (const std::uint64_t path : {4u, 5u, 262143u, 262144u, 262145u, 4u}) {
      const auto draws = PathDraws::of_path(path);
      // Steps 30 and 61 read normals from 150 and 305, whose dimensions go past 256, while steps 0
      // and 9 stay below.
      for (const std::size_t step : {0u, 9u, 30u, 61u}) {
        const auto w = context.correlated_increments(step, draws, 1.0);
        for (std::size_t f = 0; f < w.size(); ++f) {
          EXPECT_EQ(w[f], sobol_normal(draws.point_index, step * 5 + f, draws.point_block, seed,
                                       draws.sign))
              << "seed " << seed << " path " << path << " step " << step << " factor " << f;
        }
      }
    }
  }
}

// ---- paths ----

std::vector<std::vector<double>> values(const xva::PathResponses<ad::Dual>& responses) {
  // Flattens responses date by date and request by request into five numbers each, writing −1 for
  // a part that is absent.
  std::vector<std::vector<double>> out;
  for (const auto& date : responses) {
    for (const auto& r : date) {
      out.push_back({r.discount ? r.discount->value() : -1.0, r.forward ? r.forward->value() : -1.0,
                     r.fx ? r.fx->value() : -1.0, r.spot ? r.spot->value() : -1.0,
                     r.numeraire ? r.numeraire->value() : -1.0});
    }
  }
  return out;
}

TEST(LgmPaths, AnswersAnyOrderOrSplitIdentically) {
  const Market market;
  auto first = three_currencies(market);
  auto second = three_currencies(market);
  // Both models get the same dates and requests, so only the order of path generation differs
  // between them.
  for (auto* model : {first.get(), second.get()}) {
    model->set_evaluation_dates(monthly(24));
    model->set_requests({discount(MarketIndex::ESTR, Date::from_ymd(2034, 1, 15)),
                         fx(Currency::EUR), fx(Currency::GBP),
                         forward(MarketIndex::SONIA, Date::from_ymd(2026, 1, 15))});
  }
  std::vector<std::vector<std::vector<double>>> in_order;
  for (std::size_t p = 0; p < 8; ++p) in_order.push_back(values(*first->generate_path(p)));
  // The second model generates paths from 7 down to 0, and its results must still match the
  // in-order ones.
  for (std::size_t p = 8; p-- > 0;)
    EXPECT_EQ(values(*second->generate_path(p)), in_order[p]) << "path " << p;
  EXPECT_EQ(values(*first->generate_path(5)), in_order[5]);
  // Paths 0 and 1 are antithetic twins, so their answers must differ.
  EXPECT_NE(in_order[0], in_order[1]);
  // 24 dates times 4 requests, flattened.
  EXPECT_EQ(in_order[0].size(), 24u * 4u);
}

// One list written over path after path answers as fresh lists do; equal discounts of a date
// are answered alike; a request with a first date is answered from that date to its expiry.
TEST(LgmPaths, ReusedListsSharedDiscountsAndFirstDates) {
  const Market market;
  auto model = three_currencies(market);
  auto single = three_currencies(market);
  const std::vector<Date> dates = monthly(12);
  const Date paid = Date::from_ymd(2026, 1, 15);
  Request window = discount(MarketIndex::ESTR, dates[6]);
  // This request has a first date of dates[5] and an expiry of dates[6].
  window.first_date = dates[5];
  window.expiry = dates[6];
  model->set_evaluation_dates(dates);
  // Positions 0 and 3 hold the same SOFR discount, and position 4 holds the windowed ESTR
  // discount.
  model->set_requests({discount(MarketIndex::SOFR, paid),
                       forward(MarketIndex::SOFR, dates[2], dates[2], paid), fx(Currency::EUR),
                       discount(MarketIndex::SOFR, paid), window});
  // A second model with the same seed but fewer requests; the path drawn does not depend on the
  // request list.
  single->set_evaluation_dates(dates);
  single->set_requests({discount(MarketIndex::SOFR, paid), discount(MarketIndex::ESTR, dates[6])});

  xva::PathResponses<ad::Dual> reused;
  std::vector<xva::SimulationResponse<ad::Dual>> streamed;
  // Path 3 comes twice, with other paths in between, so the reused list has to be fully
  // overwritten each time.
  for (std::size_t p : {3u, 0u, 5u, 3u}) {
    ASSERT_OK(model->generate_path_into(p, reused));
    const auto fresh = model->generate_path(p);
    ASSERT_OK(fresh);
    EXPECT_EQ(values(reused), values(*fresh)) << "path " << p;
    const auto alone = single->generate_path(p);
    ASSERT_OK(alone);
    for (std::size_t i = 0; i < dates.size(); ++i) {
      EXPECT_EQ(reused[i][3].discount->value(), (*alone)[i][0].discount->value());
      EXPECT_EQ(reused[i][0].discount->value(), reused[i][3].discount->value());
      // The windowed request is answered only on dates[5], its first date; on dates[6], its
      // expiry, it is already cut off.
      EXPECT_EQ(reused[i][4].discount.has_value(), i == 5) << "date " << i;
      if (i == 5) {
        EXPECT_EQ(reused[i][4].discount->value(), (*alone)[i][1].discount->value());
      }
    }
    // Date by date in one list: each date is handed over once, in order, with its answers
    // complete and nothing left of the date before.
    std::vector<std::size_t> seen;
    // The receiver gets each date's index while the streamed list holds only that date's answers,
    // wrapped here as a one-date path.
    std::vector<std::vector<double>> at_hand;
    ASSERT_OK(model->generate_path_by_date(p, streamed, [&](std::size_t i) -> utils::Result<void> {
      seen.push_back(i);
      const auto one = values(xva::PathResponses<ad::Dual>{streamed});
      at_hand.insert(at_hand.end(), one.begin(), one.end());
      return {};
    }));
    EXPECT_EQ(seen.size(), dates.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
    // The streamed answers, joined in order, equal the whole path generated at once.
    EXPECT_EQ(at_hand, values(*fresh));
  }
  // The first failure of the receiver ends the path with it.
  std::size_t calls = 0;
  // The receiver's first error is returned as it is, and no later date is handed over.
  const auto stopped = model->generate_path_by_date(0, streamed, [&](std::size_t) {
    ++calls;
    return utils::Result<void>(std::unexpected(utils::KXError::evaluation("stop")));
  });
  EXPECT_ERR(stopped, EvaluationErr, "stop");
  EXPECT_EQ(calls, 1u);
}

// Streamed in one list with dated requests, a position another request takes on the next date
// keeps nothing of the first.
TEST(LgmPaths, StreamedCompactListsAnswerAsFreshLists) {
  const Market market;
  auto model = three_currencies(market);
  const std::vector<Date> dates = monthly(3);
  model->set_evaluation_dates(dates);
  // Request 0 falls on dates[1], request 1 on no evaluation date and request 2 on dates[0], so
  // position 0 of the list carries request 2 on the first date and request 0 on the second.
  model->set_requests({discount(MarketIndex::SOFR, dates[2]), fx(Currency::EUR), fx(Currency::EUR)});
  model->set_request_dates({dates[1], Date::from_ymd(2030, 1, 1), dates[0]});
  ASSERT_TRUE(model->uses_compact_dated_requests());
  std::vector<xva::SimulationResponse<ad::Dual>> streamed;
  // Comparing against fresh paths shows that no part of request 2's FX answer is left on request
  // 0's discount answer.
  for (std::size_t p : {2u, 7u}) {
    std::vector<std::vector<double>> at_hand;
    ASSERT_OK(model->generate_path_by_date(p, streamed, [&](std::size_t) -> utils::Result<void> {
      const auto one = values(xva::PathResponses<ad::Dual>{streamed});
      at_hand.insert(at_hand.end(), one.begin(), one.end());
      return {};
    }));
    const auto fresh = model->generate_path(p);
    ASSERT_OK(fresh);
    EXPECT_EQ(at_hand, values(*fresh)) << "path " << p;
  }
}

// Once a worker's first path has grown its storage, its further paths allocate nothing.
TEST(LgmPaths, FurtherPathsAllocateNothing) {
  const Market market;
  auto model = three_currencies(market);
  model->set_evaluation_dates(monthly(24));
  model->set_requests({discount(MarketIndex::ESTR, Date::from_ymd(2034, 1, 15)),
                       fx(Currency::EUR), forward(MarketIndex::SONIA, Date::from_ymd(2026, 1, 15)),
                       discount(MarketIndex::SOFR, Date::from_ymd(2030, 1, 15))});
  xva::PathResponses<ad::Dual> reused;
  // The first path sizes the reused list and the model's working storage.
  ASSERT_OK(model->generate_path_into(0, reused));
  // The allocation counter is read after the first path, so any allocation during the next 39
  // paths shows up.
  const std::size_t before = test_support::t_allocations;
  for (std::size_t p = 1; p < 40; ++p) ASSERT_OK(model->generate_path_into(p, reused));
  EXPECT_EQ(test_support::t_allocations, before);
}

TEST(LgmPaths, DatesStepsCutOffsAndAbsentParts) {
  const Market market;
  auto model = three_currencies(market);
  // With no evaluation dates there are no steps and no dates to answer.
  EXPECT_TRUE(model->generate_path(0)->empty());  // no evaluation dates: nothing drawn

  const Date later = Date::from_ymd(2024, 3, 15);
  const Date earlier = Date::from_ymd(2024, 2, 15);
  // The reference date gives a step of zero, and February after March gives a negative step.
  model->set_evaluation_dates({kLgmRef, later, earlier});
  Request cut_today = fx(Currency::EUR);
  cut_today.expiry = later;
  Request cut_later = fx(Currency::EUR);
  cut_later.expiry = Date::from_ymd(2030, 1, 1);
  // Positions: 0 EUR FX, 1 USD FX, 2 JPY FX with no factor, 3 cut at the second date, 4 cut in
  // 2030, 5 SOFR discount paid at March, 6 TONAR discount without a component, 7 SOFR forward.
  model->set_requests({fx(Currency::EUR), fx(Currency::USD), fx(Currency::JPY), cut_today,
                       cut_later, discount(MarketIndex::SOFR, later),
                       discount(MarketIndex::TONAR, Date::from_ymd(2030, 1, 1)),
                       forward(MarketIndex::SOFR, Date::from_ymd(2026, 1, 15))});
  const auto path = model->generate_path(4);
  ASSERT_OK(path);
  const auto& on_reference = (*path)[0];
  // A step of zero leaves the state at its start: spots at their initial values, factor 0.
  EXPECT_EQ(on_reference[0].fx->value(), 1.1);
  // At time zero the numeraire is 1.
  EXPECT_EQ(on_reference[0].numeraire->value(), 1.0);
  EXPECT_NEAR(on_reference[7].forward->value(), 0.05, 1e-12);
  EXPECT_EQ(on_reference[1].fx->value(), 1.0);
  // A currency without an FX factor has no FX answer: the script engine reports it missing.
  EXPECT_FALSE(on_reference[2].fx);
  EXPECT_TRUE(on_reference[2].numeraire);
  // A curve without a component leaves its discount factor absent, the numeraire answered.
  EXPECT_FALSE(on_reference[6].discount);
  EXPECT_TRUE(on_reference[6].numeraire);

  const auto& at_later = (*path)[1];
  // A request whose expiry equals the evaluation date has every part left empty, the numeraire
  // included.
  EXPECT_FALSE(at_later[3].fx || at_later[3].numeraire ||
               at_later[3].discount);  // cut off on its date
  EXPECT_TRUE(at_later[4].fx);
  EXPECT_EQ(at_later[5].discount->value(), 1.0);  // paid on the evaluation date
  // After one month with a nonzero FX volatility, the EUR spot has moved off 1.1.
  EXPECT_NE(at_later[0].fx->value(), 1.1);
  // The earlier date after a later one: the negative step is skipped, the state carried over.
  const auto& at_earlier = (*path)[2];
  EXPECT_EQ(at_earlier[0].fx->value(), at_later[0].fx->value());
  // On February 15, a payment due on March 15 discounts below 1.
  EXPECT_LT(at_earlier[5].discount->value(), 1.0);  // paid after the earlier date
}

TEST(LgmPaths, CurvesWithoutFactorMoveWithTheDomesticFactor) {
  const Market market;
  auto model = domestic_only(market);
  model->add_curve_model(MarketIndex::SOFRCompounded,
                         component(market.usd, 0.01));  // same curve, no factor
  model->add_curve_model(MarketIndex::SOFR, component(market.usd, 0.01));
  model->set_evaluation_dates(monthly(6));
  const Date pay = Date::from_ymd(2030, 1, 15);
  model->set_requests(
      {discount(MarketIndex::SOFR, pay), discount(MarketIndex::SOFRCompounded, pay)});
  const auto path = model->generate_path(9);
  ASSERT_OK(path);
  // The factor-less curve is driven by the domestic factor, and it shares the same curve and
  // parameters, so both discounts agree on every date.
  for (const auto& date : *path) EXPECT_EQ(date[0].discount->value(), date[1].discount->value());
}

TEST(LgmPaths, SpotSnapshots) {
  const Market market;
  auto model = three_currencies(market);
  const MarketIndex eur_spot = MarketIndex::fx_pair({Currency::EUR, Currency::USD});
  // Spot requests on the EUR/USD pair are answered from the EUR FX state.
  model->spot_index_currencies().insert_or_assign(eur_spot, Currency::EUR);
  const auto dates = monthly(3);
  model->set_evaluation_dates(dates);
  auto spot = [&](Date observed) { return spot_of(eur_spot, observed); };
  // Positions: 0 EUR FX; 1 spot between dates[0] (Feb 15) and dates[1] (Mar 15); 2 spot before the
  // first date; 3 spot in 2030, after the last date; 4 spot of an unmapped equity index.
  model->set_requests({fx(Currency::EUR), spot(Date::from_ymd(2024, 3, 1)),
                       spot(Date::from_ymd(2024, 1, 20)), spot(Date::from_ymd(2030, 1, 1)),
                       spot_of(MarketIndex::equity("X"), kLgmRef)});
  // The spot answers read snapshots from any date of the path, including later ones, so a spot
  // answered on the first date can carry the last date's FX.
  const auto path = model->generate_path(2);
  ASSERT_OK(path);
  const auto& p = *path;
  // Between two dates: the earlier date's snapshot, also when answered at a later date.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p[i][1].spot->value(), p[0][0].fx->value());
  // Before the first date: the snapshot of the date being answered.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p[i][2].spot->value(), p[i][0].fx->value());
  // After the last date: the last snapshot.
  EXPECT_EQ(p[0][3].spot->value(), p[2][0].fx->value());
  // An index with no currency mapping gets no spot answer.
  EXPECT_FALSE(p[0][4].spot);
}

// Streamed date by date, spot answers (also those looking past their date) are those of the
// whole path, and the path's storage grows with its dates alone: each date keeps its state, not
// its answers, however many requests each date lists.
TEST(LgmPaths, StreamedSpotPathsHoldStatesNotAnswers) {
  const Market market;
  const MarketIndex eur_spot = MarketIndex::fx_pair({Currency::EUR, Currency::USD});
  // One request maturing at each date, as margin asks, and spots before, within and after them.
  auto streamed_bytes = [&](int n, bool check) {
    // Builds an n-date model and returns the bytes allocated while one path is streamed.
    auto model = three_currencies(market);
    model->spot_index_currencies().insert_or_assign(eur_spot, Currency::EUR);
    const std::vector<Date> dates = monthly(n);
    model->set_evaluation_dates(dates);
    // Spots at the middle date, in 2060 and in 2020, with the EUR FX at position 2, then n − 1
    // discounts, each answered only on the date before its expiry.
    std::vector<Request> requests{spot_of(eur_spot, dates[n / 2]),
                                  spot_of(eur_spot, Date::from_ymd(2060, 1, 1)), fx(Currency::EUR),
                                  spot_of(eur_spot, Date::from_ymd(2020, 1, 1))};
    for (std::size_t i = 1; i < dates.size(); ++i) {
      Request r = discount(MarketIndex::SOFR, dates[i]);
      r.first_date = dates[i - 1];
      r.expiry = dates[i];
      requests.push_back(std::move(r));
    }
    model->set_requests(std::move(requests));
    std::vector<xva::SimulationResponse<ad::Dual>> streamed;
    std::size_t calls = 0;
    // The byte counter is read just before streaming, so model setup is not counted.
    const std::size_t before = test_support::t_allocated_bytes;
    EXPECT_OK(model->generate_path_by_date(3, streamed, [&](std::size_t) -> utils::Result<void> {
      ++calls;
      return {};
    }));
    const std::size_t bytes = test_support::t_allocated_bytes - before;
    EXPECT_EQ(calls, dates.size());
    if (check) {
      const auto fresh = model->generate_path(3);
      EXPECT_OK(fresh);
      std::vector<std::vector<double>> at_hand;
      EXPECT_OK(model->generate_path_by_date(3, streamed, [&](std::size_t) -> utils::Result<void> {
        const auto one = values(xva::PathResponses<ad::Dual>{streamed});
        at_hand.insert(at_hand.end(), one.begin(), one.end());
        return {};
      }));
      EXPECT_EQ(at_hand, values(*fresh));
      // The spot observed on dates[n/2] and answered on the first date equals the FX at that
      // middle date.
      EXPECT_EQ((*fresh)[0][0].spot->value(), (*fresh)[n / 2][2].fx->value());
      // The spot observed in 2060 is answered with the last date's FX.
      EXPECT_EQ((*fresh)[0][1].spot->value(), (*fresh)[n - 1][2].fx->value());
    }
    return bytes;
  };
  // A 12-date run checks the streamed answers against the whole path before the byte counts are
  // compared.
  streamed_bytes(12, true);
  // Four times the dates: about four times the storage; whole paths would take sixteen.
  EXPECT_LT(streamed_bytes(240, false), 6 * streamed_bytes(60, false));
}

TEST(LgmPaths, LayoutsThatCannotBeSimulated) {
  const Market market;
  {
    // An FX currency without a rate index fails at the first step longer than 1e-14.
    auto model = domestic_only(market);
    // JPY gets an FX component but no rate index for its currency.
    const auto* usd = &model->rate_models().at(MarketIndex::SOFR);
    model->fx_models().insert_or_assign(
        Currency::JPY, LgmFxModel{usd, usd, ad::Dual(0.1), ad::Dual(150.0), ad::Dual(0.0)});
    // Only the reference date: a zero step draws nothing, so the initial spot of 150 is answered
    // without an error.
    model->set_evaluation_dates({kLgmRef});
    model->set_requests({fx(Currency::JPY)});
    const auto short_only = model->generate_path(0);
    ASSERT_OK(short_only);
    EXPECT_EQ((*short_only)[0][0].fx->value(), 150.0);
    // One month is a step longer than 1e-14, so the JPY rate index is looked up and not found.
    model->set_evaluation_dates(monthly(1));
    EXPECT_ERR(model->generate_path(0), NotFoundErr, "Rate index for currency JPY");
  }
  {
    // A rate factor shared by an FX currency and the domestic side is refused before drawing.
    auto model = domestic_only(market);
    // A USD FX component on SOFR collides with the domestic factor, and the layout check rejects
    // it before any drawing.
    const auto* usd = &model->rate_models().at(MarketIndex::SOFR);
    model->fx_models().insert_or_assign(
        Currency::USD, LgmFxModel{usd, usd, ad::Dual(0.1), ad::Dual(1.0), ad::Dual(0.0)});
    model->set_evaluation_dates(monthly(1));
    EXPECT_ERR(model->generate_path(0), InvalidValueErr,
               "FX currency USD shares the rate factor of SOFR with the domestic side");
  }
  {
    auto model = three_currencies(market);
    // Mapping GBP to ESTR makes GBP and EUR share one rate factor.
    model->currency_rate_indices().insert_or_assign(Currency::GBP, MarketIndex::ESTR);
    model->set_evaluation_dates(monthly(1));
    EXPECT_ERR(model->generate_path(0), InvalidValueErr,
               "FX currency GBP shares the rate factor of ESTR with another FX currency");
  }
  {
    auto model = three_currencies(market);
    model->set_evaluation_dates(monthly(1));
    // A 2x2 matrix for 5 factors passes the rebuild and is rejected only when a path is generated.
    model->correlation() = std::vector<std::vector<double>>{{1.0, 0.0}, {0.0, 1.0}};
    model->rebuild_path_layout();
    EXPECT_ERR(model->generate_path(0), InvalidValueErr,
               "Correlation matrix must be 5x5, one row and column per model factor");
    // All correlations are 0.9 except −0.9 between factors 0 and 1, which leaves the matrix with a
    // negative Cholesky pivot at row 2.
    std::vector<std::vector<double>> indefinite(5, std::vector<double>(5, 0.9));
    for (std::size_t f = 0; f < 5; ++f) indefinite[f][f] = 1.0;
    indefinite[0][1] = indefinite[1][0] = -0.9;
    model->correlation() = indefinite;
    model->rebuild_path_layout();
    const auto refused = model->generate_path(0);
    EXPECT_ERR(refused, InvalidValueErr,
               "cholesky: matrix is not positive semi-definite (pivot -15.200000000000003 at "
               "row 2)");
  }
}

// ---- moments ----

struct Moment {
  // Running sums for a mean and its standard error; add must run at least once before mean or se
  // is read, since both divide by n.
  double sum = 0.0;
  double sum_sq = 0.0;
  int n = 0;
  void add(double v) {
    sum += v;
    sum_sq += v * v;
    ++n;
  }
  // Standard error over antithetic pairs would be smaller; the plain one is conservative here.
  [[nodiscard]] double mean() const { return sum / n; }
  // The population variance is clamped at zero against rounding, then divided by n before the
  // square root.
  [[nodiscard]] double se() const {
    return std::sqrt(std::max(0.0, sum_sq / n - mean() * mean()) / n);
  }
};

TEST(LgmMoments, FxForwardWithoutRateVolatility) {
  const Market market;
  // With zero rate volatility, only the FX factors move, each with a volatility of 0.15.
  auto model = three_currencies(market, 0.0, 0.15);
  const auto dates = monthly(60);
  model->set_evaluation_dates(dates);
  model->set_requests({fx(Currency::EUR), fx(Currency::GBP)});
  Moment eur;
  Moment gbp;
  for (std::size_t p = 0; p < 4096; ++p) {
    const auto path = model->generate_path(p);
    ASSERT_OK(path);
    eur.add(path->back()[0].fx->value());
    gbp.add(path->back()[1].fx->value());
  }
  // The last of 60 monthly dates is 2029-01-15, so t ≈ 5.0055.
  const double t = yf(dates.back());
  // Daily forwards of flat continuous curves: the drift is r_d - r_f exactly.
  EXPECT_NEAR(eur.mean(), 1.1 * std::exp(-0.02 * t) / std::exp(-0.05 * t), 3.0 * eur.se() + 1e-12);
  // The forward for EUR is 1.1·exp(0.03 t) ≈ 1.278; the 1e-12 keeps the tolerance above zero
  // should se come out as 0.
  EXPECT_NEAR(gbp.mean(), 1.3 * std::exp(-0.04 * t) / std::exp(-0.05 * t), 3.0 * gbp.se() + 1e-12);
  // A nonzero standard error shows the FX really moves, so the mean check is not passing
  // trivially.
  EXPECT_GT(eur.se(), 0.0);
}

TEST(LgmMoments, DeflatedBondsRepriceTheCurve) {
  const Market market;
  // Rates alone are simulated, with a volatility of 0.012.
  auto model = domestic_only(market, 0.012);
  const auto dates = monthly(36);
  model->set_evaluation_dates(dates);
  const Date maturity = Date::from_ymd(2034, 1, 15);
  model->set_requests({discount(MarketIndex::SOFR, maturity)});
  Moment deflated;
  for (std::size_t p = 0; p < 4096; ++p) {
    const auto path = model->generate_path(p);
    ASSERT_OK(path);
    const auto& r = path->back()[0];
    // The bond, divided by the numeraire at the last date (2027-01-15), must average to today's
    // price of that bond.
    deflated.add(r.discount->value() / r.numeraire->value());
  }
  // 2034-01-15 is 3653 days away, so the target is exp(−0.05 × 10.008) ≈ 0.606.
  EXPECT_NEAR(deflated.mean(), std::exp(-0.05 * yf(maturity)), 3.0 * deflated.se());
}

}  // namespace
}  // namespace kestrix::models

namespace kestrix::models {
namespace {

// Path answers recorded above a mark carry their sensitivities down to inputs recorded below it:
// the curve rate and the FX spot, swept path by path, against finite differences of the mean.
double mean_payoff(double rate, double spot, std::vector<double>* gradient) {
  // Everything recorded in this scope builds one tape, from the curve and spot leaves through
  // every path.
  ad::RecordingScope recording;
  // The domestic curve's rate is a tape leaf, so its adjoint can be read through usd.rate()
  // afterwards.
  Curve usd{ad::Dual::new_leaf(rate)};
  Curve eur{ad::Dual(0.02)};
  Curve gbp{ad::Dual(0.04)};
  const ad::Dual spot_input = ad::Dual::new_leaf(spot);
  auto model = std::make_unique<LgmMarketModel>(Currency::USD, MarketIndex::SOFR, kLgmRef,
                                                time::DayCounter::Actual365);
  model->add_curve_model(MarketIndex::SOFR, component(usd, 0.01));
  model->add_curve_model(MarketIndex::ESTR, component(eur, 0.01, 0.02));
  const auto& rates = model->rate_models();
  model->fx_models().insert_or_assign(
      Currency::EUR, LgmFxModel{&rates.at(MarketIndex::SOFR), &rates.at(MarketIndex::ESTR),
                                ad::Dual(0.1), spot_input, ad::Dual(0.3)});
  model->set_evaluation_dates(monthly(24));
  model->set_requests(
      {fx(Currency::EUR), discount(MarketIndex::SOFR, Date::from_ymd(2030, 1, 15))});
  double total = 0.0;
  constexpr int kPaths = 16;
  {
    // Path work is recorded above the mark, and each path's backward pass stops there.
    ad::MarkScope mark;
    for (std::size_t p = 0; p < kPaths; ++p) {
      const auto path = model->generate_path(p);
      EXPECT_OK(path);
      const auto& last = path->back();
      // FX times discount over numeraire at the last date, converted per path.
      const ad::Dual payoff = *last[0].fx * *last[1].discount / *last[0].numeraire;
      total += payoff.value();
      // Adjoints of this path are added onto the nodes recorded below the mark.
      EXPECT_OK(payoff.backward_to_mark());
      // The tape is rewound to the mark so that the next path reuses the space above it.
      ad::Tape::rewind_to_mark_fwd();
    }
    // After all paths, the adjoints gathered at the mark are carried down to the two leaves.
    ad::Tape::propagate_mark_to_start_fwd();
  }
  // Dividing the summed adjoints by the path count turns them into the derivatives of the mean
  // payoff.
  if (gradient != nullptr) {
    *gradient = {usd.rate().adjoint()->val.val / kPaths, spot_input.adjoint()->val.val / kPaths};
  }
  return total / kPaths;
}

TEST(LgmPaths, SensitivitiesReachInputsBelowTheMark) {
  std::vector<double> gradient;
  (void)mean_payoff(0.05, 1.1, &gradient);
  // Each call rebuilds the model with the same seed and paths, so the central differences are
  // taken on the same 16-path mean.
  const double h = 1e-6;
  EXPECT_NEAR(gradient[0],
              (mean_payoff(0.05 + h, 1.1, nullptr) - mean_payoff(0.05 - h, 1.1, nullptr)) / (2 * h),
              1e-6);
  EXPECT_NEAR(gradient[1],
              (mean_payoff(0.05, 1.1 + h, nullptr) - mean_payoff(0.05, 1.1 - h, nullptr)) / (2 * h),
              1e-6);
  // A nonzero rate derivative shows that the sensitivities did reach the curve leaf below the
  // mark.
  EXPECT_NE(gradient[0], 0.0);
}

}  // namespace
}  // namespace kestrix::models
