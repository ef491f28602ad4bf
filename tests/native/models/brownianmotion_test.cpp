// Lognormal spot paths (the exact step, the volatility read before a step's end, length checks)
// and the closed-form spot option.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "models/brownianmotion/brownianmotionmodel.hpp"
#include "support/result.hpp"
#include "volatility/volatilitysource.hpp"

namespace kestrix::models {
namespace {

using volatility::ConstantVolatility;
using volatility::PiecewiseConstantVolatility;

BrownianMotion constant_model(double spot, double rate, std::optional<double> q, double sigma) {
  return BrownianMotion(spot, rate, q, std::make_unique<ConstantVolatility>(sigma));
}

TEST(BrownianMotion, ExactLognormalStep) {
  const auto m = constant_model(100, 0.03, std::nullopt, 0.2);
  std::vector<double> out(1);
  ASSERT_OK(m.generate(std::vector{1.0}, std::vector{0.0}, out));
  EXPECT_NEAR(out[0], 100 * std::exp(0.01), 1e-12);

  // Two steps, the second of zero length: the spot does not move on it.
  std::vector<double> path(3);
  ASSERT_OK(m.generate(std::vector{0.5, 0.5, 2.0}, std::vector{1.3, -2.0, -0.4}, path));
  const double s1 = 100 * std::exp((0.03 - 0.02) * 0.5 + 0.2 * std::sqrt(0.5) * 1.3);
  EXPECT_NEAR(path[0], s1, 1e-12);
  EXPECT_EQ(path[1], path[0]);
  EXPECT_NEAR(path[2], s1 * std::exp((0.03 - 0.02) * 1.5 + 0.2 * std::sqrt(1.5) * -0.4), 1e-12);

  // A dividend rate equal to the rate leaves only the convexity term in the drift.
  const auto driftless = constant_model(100, 0.03, 0.03, 0.2);
  ASSERT_OK(driftless.generate(std::vector{2.0}, std::vector{0.0}, out));
  EXPECT_NEAR(out[0], 100 * std::exp(-0.04), 1e-12);
}

// On an annual grid that meets the quoted expiries, the first year diffuses with the first
// year's forward volatility, not with the next piece's.
TEST(BrownianMotion, StepEndingOnABreakpointUsesThePieceItCovers) {
  auto vol = volatility::forward_volatilities_from_term_volatilities({{1.0, 0.2}, {2.0, 0.25}});
  ASSERT_OK(vol);
  const double second = vol->schedule()[1].second;
  BrownianMotion m(1.0, 0.0, std::nullopt,
                   std::make_unique<PiecewiseConstantVolatility>(std::move(*vol)));
  // log S moves by -sigma^2/2 + sigma z over each year: two draws give sigma.
  std::vector<double> up(2), flat(2);
  ASSERT_OK(m.generate(std::vector{1.0, 2.0}, std::vector{1.0, 1.0}, up));
  ASSERT_OK(m.generate(std::vector{1.0, 2.0}, std::vector{0.0, 0.0}, flat));
  EXPECT_NEAR(std::log(up[0] / flat[0]), 0.2, 1e-15);
  EXPECT_NEAR(std::log(flat[0]), -0.02, 1e-15);  // variance 0.2^2 over the first year
  EXPECT_NEAR(std::log(up[1] / up[0]) - std::log(flat[1] / flat[0]), second, 1e-14);
  // Total variance to 2Y is the quoted 0.25^2 * 2.
  EXPECT_NEAR(-2 * std::log(flat[1]), 0.25 * 0.25 * 2, 1e-14);
}

TEST(BrownianMotion, LengthsMustAgree) {
  const auto m = constant_model(100, 0.03, std::nullopt, 0.2);
  std::vector<double> out{7, 7, 7};
  auto r = m.generate(std::vector{1.0, 2.0, 3.0}, std::vector{0.0, 0.0}, out);
  EXPECT_ERR(r, InvalidValueErr, "times, draws, and scenario must have the same length");
  EXPECT_EQ(out, (std::vector<double>{7, 7, 7}));
  std::vector<double> none;
  EXPECT_OK(m.generate(none, none, none));
}

TEST(BrownianMotion, ClosedFormPutCallParity) {
  auto call = BrownianMotion::closed_form_price(ad::Dual(105.0), ad::Dual(0.3), true, 100, 0.75);
  auto put = BrownianMotion::closed_form_price(ad::Dual(105.0), ad::Dual(0.3), false, 100, 0.75);
  ASSERT_OK(call);
  ASSERT_OK(put);
  EXPECT_NEAR(call->value() - put->value(), 5.0, 1e-12);
  EXPECT_ERR(BrownianMotion::closed_form_price(ad::Dual(105.0), ad::Dual(0.3), false, 100, 0),
             InvalidValueErr, "time to expiry must be positive");
}

}  // namespace
}  // namespace kestrix::models
