// Jamshidian's decomposition under Hull-White: critical rate and zero-bond options.
#include "pricers/rates/closedformhullwhiteswaptionpricer.hpp"

#include <cmath>

#include "math/probability/norm_cdf.hpp"

namespace kestrix::pricers {
namespace {

using utils::KXError;

double coupon_bond(std::span<const JamshidianTerm> terms, double rate) {
  double sum = 0.0;
  for (const JamshidianTerm& term : terms) sum += term.amount * term.a_factor.value() * std::exp(-term.b_factor * rate);
  return sum;
}

// Halves the sum first where adding the ends would overflow.
double midpoint(double lo, double hi) {
  constexpr double kHalfMax = 8.988465674311579e307;
  if (std::abs(lo) > kHalfMax || std::abs(hi) > kHalfMax) return lo / 2.0 + hi / 2.0;
  return (lo + hi) / 2.0;
}

}  // namespace

utils::Result<double> ClosedFormHullWhiteSwaptionPricer::find_critical_rate(std::span<const JamshidianTerm> terms) {
  const auto unbracketed = [] {
    return std::unexpected(KXError::unexpected("Could not bracket the Hull-White critical short rate"));
  };
  if (terms.empty()) return unbracketed();
  constexpr int kDoublings = 60;
  double lo = -0.5;
  for (int i = 0; i < kDoublings && coupon_bond(terms, lo) < 1.0; ++i) lo *= 2.0;
  double hi = 0.5;
  for (int i = 0; i < kDoublings && coupon_bond(terms, hi) > 1.0; ++i) hi *= 2.0;
  if (coupon_bond(terms, lo) < 1.0 || coupon_bond(terms, hi) > 1.0) return unbracketed();
  for (int step = 0; step < 200; ++step) {
    const double mid = midpoint(lo, hi);
    if (coupon_bond(terms, mid) > 1.0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return midpoint(lo, hi);
}

utils::Result<ad::Dual> ClosedFormHullWhiteSwaptionPricer::implicit_critical_rate(std::span<const JamshidianTerm> terms,
                                                                                  double critical_rate) {
  const ad::Dual rate = ad::Dual::new_leaf(critical_rate);
  ad::Dual residual = ad::Dual::new_leaf(-1.0);
  ad::Dual slope(0.0);
  for (const JamshidianTerm& term : terms) {
    ad::Dual bond = term.amount * term.a_factor * ad::Dual(-term.b_factor * rate).exp();
    residual += bond;
    slope -= term.b_factor * bond;
  }
  if (std::abs(slope.value()) < 1e-14) {
    return std::unexpected(KXError::unexpected("Hull-White critical-rate derivative is zero"));
  }
  ad::Dual corrected = rate - residual / slope;
  return corrected;
}

ad::Dual ClosedFormHullWhiteSwaptionPricer::bond_option(bool call, const ad::Dual& volatility, const ad::Dual& strike,
                                                        const ad::Dual& expiry_discount,
                                                        const ad::Dual& payment_discount) {
  const ad::Dual exercise = strike * expiry_discount;
  if (volatility.value() <= 1e-12) {
    ad::Dual intrinsic = call ? ad::Dual(payment_discount - exercise) : ad::Dual(exercise - payment_discount);
    if (intrinsic.value() > 0.0) return intrinsic;
    return ad::Dual(0.0);
  }
  const ad::Dual ratio = payment_discount / exercise;
  const ad::Dual d1 = (ratio.ln() + volatility * volatility / 2.0) / volatility;
  const ad::Dual d2 = d1 - volatility;
  if (call) return ad::Dual(payment_discount * math::norm_cdf(d1) - exercise * math::norm_cdf(d2));
  return ad::Dual(exercise * math::norm_cdf(ad::Dual(-d2)) - payment_discount * math::norm_cdf(ad::Dual(-d1)));
}

}  // namespace kestrix::pricers
