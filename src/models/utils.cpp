// Black and Bachelier formulas.
#include "models/utils.hpp"

#include <cmath>

#include "ad/scalar.hpp"
#include "math/probability/norm_cdf.hpp"
#include "math/probability/norm_cdf_inline.hpp"

namespace kestrix::models {

namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;

// The fused multiply-adds are part of the formulas' rounding. Without an FMA unit in the base
// instruction set each one is a library call; these clones use the instruction where the
// processor has it (same results: a fused multiply-add is exactly rounded either way). Not under
// ThreadSanitizer: the clones' resolvers run at load, before its runtime is up, and crash.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define KX_FMA_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define KX_FMA_CLONES
#endif

utils::KXError invalid(const char* message) { return utils::KXError::invalid_value(message); }

// d1 = ln(F/K)/(sigma sqrt T) + (sigma/2) sqrt T and d2 = d1 - sigma sqrt T, each rounded once.
inline std::pair<double, double> terms(double forward, double strike, double volatility,
                                       double time) {
  const double sqrt_t = std::sqrt(time);
  const double d1 =
      std::fma(0.5 * volatility, sqrt_t, std::log(forward / strike) / (volatility * sqrt_t));
  const double d2 = std::fma(volatility, -sqrt_t, d1);
  return {d1, d2};
}

// The first failed Black argument check, or null: strike, forward (the lognormal formula has no
// value at or below zero), then time (then the volatility, for the plain forms only).
inline const char* black_failure(double forward, double strike, double time) {
  if (strike <= 0.0) return "strike must be positive";
  if (forward <= 0.0) return "forward must be positive";
  if (time <= 0.0) return "time to expiry must be positive";
  return nullptr;
}

inline const char* black_failure(double forward, double strike, double volatility, double time) {
  if (const char* failure = black_failure(forward, strike, time)) return failure;
  return volatility <= 0.0 ? "volatility must be positive" : nullptr;
}

}  // namespace

KX_FMA_CLONES
utils::Result<std::pair<double, double>> d1_d2(double forward, double strike, double volatility,
                                               double time) {
  if (const char* failure = black_failure(forward, strike, volatility, time)) [[unlikely]] {
    return std::unexpected(invalid(failure));
  }
  return terms(forward, strike, volatility, time);
}

utils::Result<std::pair<ad::Dual, ad::Dual>> d1_d2_ad(const ad::Dual& forward,
                                                      const ad::Dual& volatility, double strike,
                                                      double time) {
  if (const char* failure = black_failure(forward.value(), strike, time)) {
    return std::unexpected(invalid(failure));
  }
  const double sqrt_t = std::sqrt(time);
  const ad::Dual s = volatility * sqrt_t;
  ad::Dual d1 = ad::log(forward / strike) / s + s * 0.5;
  ad::Dual d2 = d1 - s;
  return std::pair{std::move(d1), std::move(d2)};
}

KX_FMA_CLONES
utils::Result<double> black_call(double forward, double strike, double volatility, double time) {
  if (const char* failure = black_failure(forward, strike, volatility, time)) [[unlikely]] {
    return std::unexpected(invalid(failure));
  }
  const auto [d1, d2] = terms(forward, strike, volatility, time);
  return std::fma(forward, math::norm_cdf_inline(d1), -strike * math::norm_cdf_inline(d2));
}

namespace {

// The Black value computed on plain numbers step for step as the recorded formula computes its
// value component, so that the two agree to the last bit; with N(d1) (call) or N(-d1) (put),
// exp(-d1 d1 / 2) and sqrt(T) for the partials.
struct BlackSteps {
  double value;
  double n1;
  double gaussian;
  double sqrt_t;
};

// Inlined into both callers: a strip values one option per caplet.
[[gnu::always_inline]] inline BlackSteps black_steps(bool call, double forward, double volatility,
                                                     double strike, double time) {
  // No fused steps: each line rounds as the AD value component does.
  const double sqrt_t = std::sqrt(time);
  const double s = volatility * sqrt_t;
  const double d1 = std::log(forward / strike) / s + s * 0.5;
  const double d2 = d1 - s;
  // N(d1) gives the density's exponential as well, the same for -d1.
  if (call) {
    const auto n1 = math::norm_cdf_with_gaussian(d1);
    return {forward * n1.cdf - math::norm_cdf(d2) * strike, n1.cdf, n1.gaussian, sqrt_t};
  }
  const auto n1 = math::norm_cdf_with_gaussian(-d1);
  return {math::norm_cdf(-d2) * strike - forward * n1.cdf, n1.cdf, n1.gaussian, sqrt_t};
}

utils::Result<ad::Dual> black_ad(bool call, const ad::Dual& forward, const ad::Dual& volatility,
                                 double strike, double time) {
  if (const char* failure = black_failure(forward.value(), strike, time)) {
    return std::unexpected(invalid(failure));
  }
  // Forward directions need the formula's second order, which only the operation-by-operation
  // recording carries.
  if (ad::has_directions(forward.fwd()) || ad::has_directions(volatility.fwd())) [[unlikely]] {
    KX_TRY(d, d1_d2_ad(forward, volatility, strike, time));
    if (call) return ad::Dual(forward * math::norm_cdf(d.first) - math::norm_cdf(d.second) * strike);
    const ad::Dual minus_d1 = -d.first;
    const ad::Dual minus_d2 = -d.second;
    return ad::Dual(math::norm_cdf(minus_d2) * strike - forward * math::norm_cdf(minus_d1));
  }
  // Otherwise one node with the closed-form partials, delta and vega, in place of the thirty-odd
  // nodes of the recorded formula.
  const BlackSteps b = black_steps(call, forward.value(), volatility.value(), strike, time);
  return ad::Dual::with_partials(b.value, forward, call ? b.n1 : -b.n1, volatility,
                                 forward.value() * (b.gaussian * kInvSqrt2Pi) * b.sqrt_t);
}

}  // namespace

utils::Result<ad::Dual> black_call_ad(const ad::Dual& forward, const ad::Dual& volatility,
                                      double strike, double time) {
  return black_ad(true, forward, volatility, strike, time);
}

utils::Result<ad::Dual> black_put_ad(const ad::Dual& forward, const ad::Dual& volatility,
                                     double strike, double time) {
  return black_ad(false, forward, volatility, strike, time);
}

utils::Result<double> black_value_unrecorded(bool call, double forward, double volatility,
                                             double strike, double time) {
  if (const char* failure = black_failure(forward, strike, time)) {
    return std::unexpected(invalid(failure));
  }
  return black_steps(call, forward, volatility, strike, time).value;
}

KX_FMA_CLONES
utils::Result<double> bachelier_call(double forward, double strike, double volatility,
                                     double time) {
  if (time <= 0.0) [[unlikely]]
    return std::unexpected(invalid("time to expiry must be positive"));
  if (volatility <= 0.0) [[unlikely]]
    return std::unexpected(invalid("volatility must be positive"));
  const double s = volatility * std::sqrt(time);
  const double moneyness = forward - strike;
  const double d = moneyness / s;
  const double density = std::exp(-0.5 * d * d) * kInvSqrt2Pi;
  return std::fma(moneyness, math::norm_cdf_inline(d), s * density);
}

}  // namespace kestrix::models

#undef KX_FMA_CLONES
