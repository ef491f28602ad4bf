// Hull-White's A and B factors, zero-bond puts, payer swaptions through Jamshidian's critical
// rate, and short-rate paths.
#include "models/hullwhite/hullwhitemodel.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "math/probability/norm_cdf_inline.hpp"

namespace kestrix::models {

namespace detail {

double hull_white_b(double a, double tau) noexcept {
  if (std::fabs(a) < kHullWhiteZeroAlpha) return tau;
  return (1.0 - std::exp(-a * tau)) / a;
}

double hull_white_variance_factor(double a, double t) noexcept {
  if (std::fabs(a) < kHullWhiteZeroAlpha) return t;
  return (1.0 - std::exp(-2.0 * a * t)) / (2.0 * a);
}

}  // namespace detail

namespace {

// f(0, t) from a one-day difference of the log discount factor.
double instantaneous_forward(double p_t, double p_t_plus_day) {
  return std::log(p_t_plus_day / p_t) / -detail::kForwardDay;
}

// The sigma-free parts of A(t, T): P(T)/P(t) exp(B f(0, t)), and the variance term's
// coefficient; A = first * exp(-sigma^2 / 2 * variance_factor * B^2).
double a_factor(double a, double sigma, double t, double p_t, double p_big_t, double f, double b) {
  return p_big_t / p_t *
         std::exp(b * f - sigma * sigma * 0.5 * detail::hull_white_variance_factor(a, t) * b * b);
}

// The midpoint of two finite numbers without overflow.
double midpoint(double lo, double hi) {
  constexpr double kHalfMax = std::numeric_limits<double>::max() / 2;
  if (std::fabs(lo) <= kHalfMax && std::fabs(hi) <= kHalfMax) return (lo + hi) / 2;
  return lo / 2 + hi / 2;
}

// K P(t) N(s - h) - P(T) N(-h) with h = ln(P(T) / (K P(t))) / s + s / 2, s the bond-price
// volatility.
double put_from_values(double p_t, double p_big_t, double strike, double sigma_p) {
  const double h = std::log(p_big_t / (strike * p_t)) / sigma_p + sigma_p / 2;
  return strike * p_t * math::norm_cdf_inline(sigma_p - h) - p_big_t * math::norm_cdf_inline(-h);
}

// One cash flow of the coupon bond: amount c_i, A(t, T_i), B(t, T_i) and P(T_i).
struct Flow {
  double amount;
  double a;
  double b;
  double p_big_t;
};

// Rates (r_lo, r_hi) around the rate where sum c_i A_i exp(-B_i r) = 1 such that the bond is
// worth more than 1 + margin at r_lo and less than 1 - margin at r_hi, the margin dwarfing
// the rounding of the sum; none when Newton's method does not settle or the check fails.
std::optional<std::pair<double, double>> critical_rate_window(std::span<const Flow> flows) {
  constexpr double kHalfWidth = 1e-12;
  constexpr double kMargin = 1e-13;
  // Only a bond of non-negative terms is sure to fall as the rate rises.
  for (const Flow& flow : flows) {
    if (!(flow.amount * flow.a >= 0.0) || !(flow.b >= 0.0)) return std::nullopt;
  }
  auto value_and_slope = [&](double r, double& slope) {
    double value = 0.0;
    slope = 0.0;
    for (const Flow& flow : flows) {
      const double term = flow.amount * flow.a * std::exp(-flow.b * r);
      value += term;
      slope -= flow.b * term;
    }
    return value;
  };
  double r = 0.0;
  bool settled = false;
  for (int i = 0; i < 30; ++i) {
    double slope = 0.0;
    const double value = value_and_slope(r, slope);
    if (!std::isfinite(value) || !(slope < 0.0)) return std::nullopt;
    const double step = (value - 1.0) / slope;
    r -= step;
    if (!std::isfinite(r)) return std::nullopt;
    if (std::fabs(step) < 1e-15) {
      settled = true;
      break;
    }
  }
  if (!settled) return std::nullopt;
  double slope = 0.0;
  const double r_lo = r - kHalfWidth;
  const double r_hi = r + kHalfWidth;
  if (!(value_and_slope(r_lo, slope) > 1.0 + kMargin) ||
      !(value_and_slope(r_hi, slope) < 1.0 - kMargin)) {
    return std::nullopt;
  }
  return std::pair{r_lo, r_hi};
}

}  // namespace

utils::Result<double> HullWhite::bond_put_price(const Curve& curve, double t, double big_t,
                                                double strike, double sigma) const {
  KX_TRY(p_t, curve.discount_factor_from_time(t));
  KX_TRY(p_big_t, curve.discount_factor_from_time(big_t));
  const double sigma_p = sigma * detail::hull_white_b(alpha, big_t - t) *
                         std::sqrt(detail::hull_white_variance_factor(alpha, t));
  return put_from_values(p_t, p_big_t, strike, sigma_p);
}

utils::Result<double> HullWhite::swaption_price(std::span<const std::pair<double, double>> schedule,
                                                const Curve& curve, double strike, double t,
                                                double sigma) const {
  if (schedule.empty()) return 0.0;
  const std::size_t n = schedule.size();
  // Per cash flow: amount c_i, A(t, T_i) and B(t, T_i). Neither A nor B depends on the rate, so
  // the critical-rate search reuses them; a term whose curve read fails counts as 0 there and
  // its failure is reported below, where the curve is asked again.
  std::vector<Flow> flows(n);
  const auto p_t = curve.discount_factor_from_time(t);
  const auto p_day = curve.discount_factor_from_time(t + detail::kForwardDay);
  bool all_read = p_t && p_day;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [big_t, tau] = schedule[i];
    Flow& flow = flows[i];
    flow.amount = tau * strike + (i + 1 == n ? 1.0 : 0.0);
    flow.b = detail::hull_white_b(alpha, big_t - t);
    const auto p_big_t = curve.discount_factor_from_time(big_t);
    all_read = all_read && p_big_t;
    flow.p_big_t = p_big_t ? *p_big_t : 0.0;
    flow.a = p_t && p_day && p_big_t ? a_factor(alpha, sigma, t, *p_t, *p_big_t,
                                                instantaneous_forward(*p_t, *p_day), flow.b)
                                     : 0.0;
  }
  auto coupon_bond = [&](double r) {
    double s = 0.0;
    for (const Flow& flow : flows) s += flow.amount * flow.a * std::exp(-flow.b * r);
    return s;
  };

  // The coupon bond's value falls as the rate rises. A few Newton steps locate the rate where
  // it is worth 1; once the values just either side of it are clear of 1 by far more than
  // rounding, every rate outside that window compares with 1 as its side says, so the search
  // below evaluates the bond only inside it and takes exactly the steps a full search takes.
  const auto window = critical_rate_window(flows);
  auto above_one = [&](double r) {  // coupon_bond(r) > 1
    if (window && r < window->first) return true;
    if (window && r > window->second) return false;
    return coupon_bond(r) > 1.0;
  };
  auto at_least_one = [&](double r) {  // coupon_bond(r) >= 1
    if (window && r < window->first) return true;
    if (window && r > window->second) return false;
    return coupon_bond(r) >= 1.0;
  };
  auto at_most_one = [&](double r) {  // coupon_bond(r) <= 1
    if (window && r < window->first) return false;
    if (window && r > window->second) return true;
    return coupon_bond(r) <= 1.0;
  };

  // Bracket the rate where the bond is worth 1. The tests are written so that a value that is
  // not a number keeps widening the bracket.
  double lo = -0.5;
  for (int i = 0; i < 60 && !at_least_one(lo); ++i) lo *= 2;
  double hi = 0.5;
  for (int i = 0; i < 60 && !at_most_one(hi); ++i) hi *= 2;
  for (int i = 0; i < 200; ++i) {
    const double before_lo = lo;
    const double before_hi = hi;
    const double mid = midpoint(lo, hi);
    if (above_one(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
    // A step depends only on the bracket: once one leaves it unchanged, so would all the rest.
    if (lo == before_lo && hi == before_hi) break;
  }
  const double r_star = midpoint(lo, hi);

  double price = 0.0;
  if (all_read) {
    // Every curve value read above is what the curve gives again: price from them directly.
    const double root_variance = std::sqrt(detail::hull_white_variance_factor(alpha, t));
    for (const Flow& flow : flows) {
      const double strike_i = flow.a * std::exp(-flow.b * r_star);
      price += flow.amount *
               put_from_values(*p_t, flow.p_big_t, strike_i, sigma * flow.b * root_variance);
    }
    return price;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double big_t = schedule[i].first;
    KX_TRY(p_t_again, curve.discount_factor_from_time(t));
    KX_TRY(p_big_t, curve.discount_factor_from_time(big_t));
    KX_TRY(p_day_again, curve.discount_factor_from_time(t + detail::kForwardDay));
    const double b = flows[i].b;
    const double strike_i = a_factor(alpha, sigma, t, p_t_again, p_big_t,
                                     instantaneous_forward(p_t_again, p_day_again), b) *
                            std::exp(-b * r_star);
    KX_TRY(put, bond_put_price(curve, t, big_t, strike_i, sigma));
    price += flows[i].amount * put;
  }
  return price;
}

utils::Result<void> HullWhite::generate(std::span<const double> times,
                                        std::span<const double> draws,
                                        std::span<double> scenario) const {
  if (!vol_func)
    return std::unexpected(
        utils::KXError::invalid_value("HullWhite: vol_func not set (calibrate first)"));
  const double a = alpha;
  const bool no_reversion = std::fabs(a) < detail::kHullWhiteZeroAlpha;
  // V: variance of x; I: integral of sigma^2 e^{-a(t-s)}; the drift phi = (I - V) / a, kept
  // directly as the integral of sigma^2 (t - s) when a is zero.
  double x = 0.0;
  double v = 0.0;
  double integral = 0.0;
  double phi = 0.0;
  double t_prev = 0.0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    const double sigma = vol_func->sigma_from_left(t);
    const double dt = t - t_prev;
    const double s2 = sigma * sigma;
    if (no_reversion) {
      v += s2 * dt;
      phi += integral * dt + s2 * dt * dt / 2;
      integral += s2 * dt;
    } else {
      const double e1 = std::exp(-a * dt);
      const double e2 = std::exp(-2.0 * a * dt);
      v = v * e2 + s2 * (1.0 - e2) / (2.0 * a);
      integral = integral * e1 + s2 * (1.0 - e1) / a;
      phi = (integral - v) / a;
    }
    const double increment = -a * x * dt + sigma * std::sqrt(dt) * draws[i];
    KX_TRY(p_t, curve_->discount_factor_from_time(t));
    KX_TRY(p_day, curve_->discount_factor_from_time(t + detail::kForwardDay));
    x += increment;
    scenario[i] = instantaneous_forward(p_t, p_day) + phi + x;
    t_prev = t;
  }
  return {};
}

}  // namespace kestrix::models
