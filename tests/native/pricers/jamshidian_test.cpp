// The Hull-White critical rate and zero-bond options: the root in plain numbers, its implicit
// derivative on the tape, the bracketing failure, and the bond option's closed form and parity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ad/tape.hpp"
#include "pricers/rates/closedformhullwhiteswaptionpricer.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using P = ClosedFormHullWhiteSwaptionPricer;

JamshidianTerm term(double amount, double b, const ad::Dual& a) {
  return JamshidianTerm{amount, b, a, ad::Dual(1.0), time::Date::from_ymd(2030, 1, 1)};
}

TEST(JamshidianCriticalRate, OneTermRoot) {
  const std::vector<JamshidianTerm> terms{term(1.05, 1.0, ad::Dual(1.0))};
  auto root = P::find_critical_rate(terms);
  ASSERT_OK(root);
  EXPECT_NEAR(*root, std::log(1.05), 1e-15);
}

TEST(JamshidianCriticalRate, ImplicitDerivativeWithoutRecordingTheSearch) {
  ad::Tape::start_recording_fwd();
  ad::Tape::set_mark_fwd();
  // Coupon bond 0.03 A1 e^{-B1 r} + 1.03 A2 e^{-B2 r} = 1 with A an input.
  const ad::Dual a1 = ad::Dual::new_leaf(0.99);
  const ad::Dual a2 = ad::Dual::new_leaf(0.97);
  const std::vector<JamshidianTerm> terms{term(0.03, 0.9, a1), term(1.03, 1.8, a2)};
  const std::size_t before = ad::Tape::len_fwd();
  auto root = P::find_critical_rate(terms);
  ASSERT_OK(root);
  EXPECT_EQ(ad::Tape::len_fwd(), before);
  auto rate = P::implicit_critical_rate(terms, *root);
  ASSERT_OK(rate);
  // A handful of nodes per term, whatever the number of bisections.
  EXPECT_LT(ad::Tape::len_fwd() - before, 30u);
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(rate->backward_to_mark());

  auto solve = [](double x1, double x2) {
    const std::vector<JamshidianTerm> t{term(0.03, 0.9, ad::Dual(x1)),
                                        term(1.03, 1.8, ad::Dual(x2))};
    return *P::find_critical_rate(t);
  };
  const double h = 1e-7;
  EXPECT_NEAR(rate->value(), *root, 1e-15);
  EXPECT_NEAR(a1.adjoint()->val.val, (solve(0.99 + h, 0.97) - solve(0.99 - h, 0.97)) / (2 * h),
              1e-6);
  EXPECT_NEAR(a2.adjoint()->val.val, (solve(0.99, 0.97 + h) - solve(0.99, 0.97 - h)) / (2 * h),
              1e-6);
}

TEST(JamshidianCriticalRate, Failures) {
  auto none = P::find_critical_rate({});
  EXPECT_ERR(none, UnexpectedErr, "Could not bracket the Hull-White critical short rate");
  // Worth less than one at every rate: no bracket.
  const std::vector<JamshidianTerm> tiny{term(1e-300, 1e-20, ad::Dual(1.0))};
  auto failed = P::find_critical_rate(tiny);
  EXPECT_ERR(failed, UnexpectedErr, "Could not bracket the Hull-White critical short rate");
  const std::vector<JamshidianTerm> flat{term(1.0, 0.0, ad::Dual(1.0))};
  auto zero = P::implicit_critical_rate(flat, 0.0);
  EXPECT_ERR(zero, UnexpectedErr, "Hull-White critical-rate derivative is zero");
}

TEST(HullWhiteBondOption, ClosedFormParityAndIntrinsic) {
  // Flat 3% continuous, a = 5%, sigma = 1%, option at 1y on the 5y bond struck at the forward.
  const double a = 0.05;
  const double sigma = 0.01;
  const double p1 = std::exp(-0.03);
  const double p5 = std::exp(-0.15);
  const double b = (1.0 - std::exp(-a * 4.0)) / a;
  const double v = sigma * b * std::sqrt((1.0 - std::exp(-2.0 * a)) / (2.0 * a));
  const ad::Dual strike(p5 / p1);
  const double call = P::bond_option(true, ad::Dual(v), strike, ad::Dual(p1), ad::Dual(p5)).value();
  EXPECT_NEAR(call, 0.0121431258, 1e-10);

  const ad::Dual k(0.9);
  const double c = P::bond_option(true, ad::Dual(v), k, ad::Dual(p1), ad::Dual(p5)).value();
  const double p = P::bond_option(false, ad::Dual(v), k, ad::Dual(p1), ad::Dual(p5)).value();
  EXPECT_NEAR(c - p, p5 - 0.9 * p1, 1e-14);

  EXPECT_NEAR(
      P::bond_option(true, ad::Dual(0.0), ad::Dual(0.8), ad::Dual(p1), ad::Dual(p5)).value(),
      p5 - 0.8 * p1, 1e-15);
  const ad::Dual out =
      P::bond_option(true, ad::Dual(0.0), ad::Dual(0.95), ad::Dual(p1), ad::Dual(p5));
  EXPECT_EQ(out.value(), 0.0);
  EXPECT_FALSE(out.has_node());
}

}  // namespace
}  // namespace kestrix::pricers
