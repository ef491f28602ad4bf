// Black and Bachelier formulas: reference values, the exact saturation far from the money, the
// order of the argument checks, and the AD forms against the plain ones and finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "ad/scalar.hpp"
#include "ad/scope.hpp"
#include "models/utils.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"

namespace kestrix::models {
namespace {

using ad::Dual;
using ad::Tape;

// Phi from the C library's erfc, independent of the library's approximation.
double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double black_reference(double f, double k, double v, double t) {
  const double s = v * std::sqrt(t);
  const double d1 = std::log(f / k) / s + 0.5 * s;
  return f * phi(d1) - k * phi(d1 - s);
}

double bachelier_reference(double f, double k, double v, double t) {
  const double s = v * std::sqrt(t);
  const double d = (f - k) / s;
  return (f - k) * phi(d) + s * std::exp(-0.5 * d * d) / std::sqrt(2.0 * M_PI);
}

struct PriceRow {
  const char* name;
  double f, k, v, t;
};

class BlackValues : public ::testing::TestWithParam<PriceRow> {};

TEST_P(BlackValues, PlainAndAdAgreeWithTheClosedForm) {
  const auto& p = GetParam();
  const double ref = black_reference(p.f, p.k, p.v, p.t);
  const auto plain = black_call(p.f, p.k, p.v, p.t);
  ASSERT_OK(plain);
  EXPECT_NEAR(*plain, ref, 1e-13 * p.f);
  const auto ad = black_call_ad(Dual(p.f), Dual(p.v), p.k, p.t);
  ASSERT_OK(ad);
  // The two forms round differently (fused operations on doubles only): a few ulps apart.
  EXPECT_NEAR(ad->value(), *plain, 4e-16 * p.f);
  const auto put = black_put_ad(Dual(p.f), Dual(p.v), p.k, p.t);
  ASSERT_OK(put);
  EXPECT_NEAR(ad->value() - put->value(), p.f - p.k, 1e-13 * p.f) << "put-call parity";
}

INSTANTIATE_TEST_SUITE_P(Models, BlackValues,
                         ::testing::Values(PriceRow{"atm", 100, 100, 0.2, 1},
                                         PriceRow{"itm", 0.05, 0.03, 0.25, 2.5},
                                         PriceRow{"otm", 0.02, 0.035, 0.4, 0.25},
                                         PriceRow{"long_dated_high_vol", 1.3, 0.9, 1.5, 30},
                                         PriceRow{"tail_branch", 100, 1, 0.5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlackCall, AtTheMoneyReferenceValue) {
  const auto d = d1_d2(100, 100, 0.2, 1);
  ASSERT_OK(d);
  EXPECT_NEAR(d->first, 0.1, 1e-16);
  EXPECT_NEAR(d->second, -0.1, 1e-16);
  EXPECT_NEAR(*black_call(100, 100, 0.2, 1), 7.9655674554058, 5e-14);
}

TEST(BlackCall, SaturatesExactlyBeyondThirtySevenDeviations) {
  // |d1|, |d2| > 37: N is exactly 0 or 1.
  EXPECT_EQ(*black_call(200, 1, 0.01, 1), 199.0);
  EXPECT_EQ(*black_call(1, 200, 0.01, 1), 0.0);
  EXPECT_EQ(black_call_ad(Dual(200.0), Dual(0.01), 1, 1)->value(), 199.0);
  EXPECT_EQ(black_call_ad(Dual(1.0), Dual(0.01), 200, 1)->value(), 0.0);
  EXPECT_EQ(black_put_ad(Dual(1.0), Dual(0.01), 200, 1)->value(), 199.0);
}

TEST(Bachelier, ValuesAnySignOfForwardAndStrike) {
  const double k = 0.3989422804014327;
  EXPECT_EQ(*bachelier_call(0.02, 0.02, 0.01, 2), 0.01 * std::sqrt(2.0) * k);
  for (auto [f, s] : {std::pair{-0.01, -0.02}, std::pair{-0.01, 0.0}, std::pair{0.03, -0.01},
                      std::pair{0.01, 0.04}}) {
    const auto v = bachelier_call(f, s, 0.008, 3);
    ASSERT_OK(v) << f << " " << s;
    EXPECT_NEAR(*v, bachelier_reference(f, s, 0.008, 3), 1e-17) << f << " " << s;
  }
}

TEST(Checks, RunInTheDocumentedOrder) {
  const std::string_view strike = "strike must be positive";
  const std::string_view expiry = "time to expiry must be positive";
  const std::string_view vol = "volatility must be positive";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string_view forward = "forward must be positive";
  // Black: the strike before the forward, the forward before the time, the time before the
  // volatility.
  EXPECT_ERR(black_call(100, 0, 0.2, 0), InvalidValueErr, strike);
  EXPECT_ERR(black_call(100, -1, 0, 1), InvalidValueErr, strike);
  EXPECT_ERR(black_call(-1, 0, 0.2, 1), InvalidValueErr, strike);
  EXPECT_ERR(black_call(0, 100, 0.2, 0), InvalidValueErr, forward);
  EXPECT_ERR(black_call(100, 100, 0, 0), InvalidValueErr, expiry);
  EXPECT_ERR(black_call(100, 100, -0.1, 1), InvalidValueErr, vol);
  EXPECT_ERR(d1_d2(100, 100, 0, 1), InvalidValueErr, vol);
  EXPECT_ERR(black_call_ad(Dual(100.0), Dual(0.2), 0, 0), InvalidValueErr, strike);
  EXPECT_ERR(black_put_ad(Dual(100.0), Dual(0.2), 100, -1), InvalidValueErr, expiry);
  EXPECT_ERR(d1_d2_ad(Dual(100.0), Dual(0.2), -5, 1), InvalidValueErr, strike);
  EXPECT_ERR(black_put_ad(Dual(-0.01), Dual(0.2), 0.02, 1), InvalidValueErr, forward);
  EXPECT_ERR(black_value_unrecorded(true, 0.0, 0.2, 0.02, 1), InvalidValueErr, forward);
  // Bachelier: the time before the volatility.
  EXPECT_ERR(bachelier_call(0.01, 0.01, 0, 0), InvalidValueErr, expiry);
  EXPECT_ERR(bachelier_call(0.01, 0.01, -0.01, 1), InvalidValueErr, vol);
  // A NaN passes the checks.
  EXPECT_OK(black_call(nan, 100, 0.2, 1));
  EXPECT_TRUE(std::isnan(*black_call(nan, 100, 0.2, 1)));
  EXPECT_TRUE(std::isnan(*bachelier_call(0.01, nan, 0.01, 1)));
  // The AD forms do not test the volatility.
  EXPECT_OK(black_call_ad(Dual(110.0), Dual(0.0), 100, 1));
}

class AdGradient : public ::testing::Test {
 protected:
  void TearDown() override {
    Tape::stop_recording_fwd();
    Tape::rewind_to_init_fwd();
  }
};

// d(price)/dF and d(price)/dsigma from the reverse sweep against central differences of the
// plain formula.
TEST_F(AdGradient, CallAndPutSensitivitiesMatchFiniteDifferences) {
  const double f = 0.031, v = 0.27, k = 0.028, t = 3.5, h = 1e-6;
  for (bool is_call : {true, false}) {
    Tape::start_recording_fwd();
    Dual fd = Dual::new_leaf(f);
    Dual vd = Dual::new_leaf(v);
    auto price = is_call ? black_call_ad(fd, vd, k, t) : black_put_ad(fd, vd, k, t);
    ASSERT_OK(price);
    ASSERT_OK(price->backward_to_mark());
    auto plain = [&](double ff, double vv) {
      const double c = *black_call(ff, k, vv, t);
      return is_call ? c : c - (ff - k);
    };
    const double dfdf = (plain(f + h * f, v) - plain(f - h * f, v)) / (2 * h * f);
    const double dfdv = (plain(f, v + h) - plain(f, v - h)) / (2 * h);
    EXPECT_NEAR(fd.adjoint()->val.val, dfdf, 1e-7) << is_call;
    EXPECT_NEAR(vd.adjoint()->val.val, dfdv, 1e-8) << is_call;
    // Vega in closed form: F phi(d1) sqrt(T).
    const double d1 = d1_d2(f, k, v, t)->first;
    EXPECT_NEAR(vd.adjoint()->val.val,
                f * std::exp(-0.5 * d1 * d1) / std::sqrt(2 * M_PI) * std::sqrt(t), 1e-14);
    Tape::stop_recording_fwd();
    Tape::rewind_to_init_fwd();
  }
}

// Recorded as one node with closed-form delta and vega, the price keeps the value of the
// formula recorded step by step (the road of inputs with forward directions) to the bit, and
// both roads give the same first derivatives.
TEST(BlackAd, OneNodeAndStepByStepRecordingsAgree) {
  struct Row {
    double f, k, v, t;
  };
  const Row rows[] = {{0.031, 0.028, 0.27, 3.5}, {0.03, 0.03, 0.2, 0.25},
                      {0.05, 0.01, 0.15, 10.0}, {0.01, 0.05, 0.4, 1.0}};
  for (const Row& r : rows) {
    for (bool call : {true, false}) {
      auto price = [&](const Dual& f, const Dual& v) {
        return call ? black_call_ad(f, v, r.k, r.t) : black_put_ad(f, v, r.k, r.t);
      };
      double value = 0, delta = 0, vega = 0;
      std::thread([&] {
        Tape::start_recording_fwd();
        const Dual f = Dual::new_leaf(r.f);
        const Dual v = Dual::new_leaf(r.v);
        auto p = price(f, v);
        if (p && p->backward_to_mark()) {
          value = p->value();
          delta = f.adjoint()->val.val;
          vega = v.adjoint()->val.val;
        }
        Tape::stop_recording_fwd();
        Tape::rewind_to_init_fwd();
      }).join();
      ad::Fwd2 stepwise{};
      std::thread([&] {
        const ad::ForwardScope directions;
        auto p = price(Dual(ad::make_fwd(r.f, 1.0, 0.0)), Dual(ad::make_fwd(r.v, 0.0, 1.0)));
        if (p) stepwise = p->fwd();
      }).join();
      EXPECT_EQ(value, stepwise.val.val) << r.f << " " << r.k << " " << call;
      EXPECT_NEAR(delta, stepwise.val.der, 1e-13) << r.f << " " << r.k << " " << call;
      EXPECT_NEAR(vega, stepwise.der.val, 1e-13 * (1.0 + std::abs(vega)))
          << r.f << " " << r.k << " " << call;
    }
  }
}

// The one node of closed-form delta and vega as a formula of the forward and the volatility, on
// both recording paths; seeded inputs take the step-by-step recording, whose value it keeps to
// the bit. The differences step by 1e-6, small against a forward of a few percent.
TEST(BlackAd, OneNodeGradientMatchesFiniteDifferences) {
  struct Row {
    double f, k, v, t;
  };
  const Row rows[] = {{0.031, 0.028, 0.27, 3.5}, {0.05, 0.01, 0.15, 10.0}, {0.01, 0.05, 0.4, 1.0}};
  for (const Row& r : rows) {
    for (bool call : {true, false}) {
      SCOPED_TRACE(::testing::Message() << r.f << " " << r.k << " " << call);
      const auto black = [&](const auto& x) {
        using Num = std::decay_t<decltype(x[0])>;
        utils::Result<Num> value;
        if constexpr (ad::is_dual_v<Num>) {
          value = call ? black_call_ad(x[0], x[1], r.k, r.t) : black_put_ad(x[0], x[1], r.k, r.t);
        } else {
          value = black_value_unrecorded(call, x[0], x[1], r.k, r.t);
        }
        EXPECT_OK(value);
        return value ? *value : Num(0.0);
      };
      test_support::expect_gradient(black, {r.f, r.v},
                                    {.step = 1e-6, .hand_partials = true, .max_nodes = 1});
    }
  }
}

}  // namespace
}  // namespace kestrix::models
