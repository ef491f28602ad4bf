// The LGM rate factor (piecewise sigma, H, zeta, bond and numeraire coefficients, calibration
// and paths) and the drifts and log-Euler steps of the FX and equity spots.
#include "models/lgm/lgmcomponents.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"

namespace kestrix::models {

namespace {

// |lambda| below this uses the lambda -> 0 limits instead of dividing by lambda.
constexpr double kZeroLambda = 1e-14;

// Also refuses a NaN first time, which the strict comparison alone would not reach. For example,
// starts 0, 1, 1 fail at i = 2.
template <class Num>
utils::Result<void> check_schedule(const std::vector<std::pair<double, Num>>& schedule) {
  if (schedule.empty())
    return std::unexpected(
        utils::KXError::invalid_value("LgmRateModel: sigma schedule cannot be empty"));
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const double time = schedule[i].first;
    if (std::isnan(time) || (i > 0 && !(time > schedule[i - 1].first))) {
      return std::unexpected(utils::KXError::invalid_value(
          "LgmRateModel: sigma schedule times must be strictly increasing"));
    }
  }
  return {};
}

}  // namespace

// The only public constructor path, so every built model has a nonempty, strictly increasing
// schedule.
template <class Num>
utils::Result<LgmRateModel<Num>> LgmRateModel<Num>::new_piecewise(Num lambda,
                                                                  std::vector<Node> sigma_schedule,
                                                                  const Curve& curve) {
  KX_CHECK(check_schedule(sigma_schedule));
  return LgmRateModel(std::move(lambda), std::move(sigma_schedule), curve);
}

template <class Num>
bool LgmRateModel<Num>::lambda_is_zero() const {
  // Only the plain value decides the branch, so an AD lambda takes the same branch as its value.
  return std::fabs(ad::value(lambda_)) < kZeroLambda;
}

template <class Num>
Num LgmRateModel<Num>::sigma(double t) const {
  // Starts at the first node so that times before every start get the first sigma. The loop scans
  // all nodes, so the last start <= t wins. For example, starts 0, 1, 2 give node 1 at both t = 1
  // and t = 1.5.
  const Num* sigma = &sigma_schedule_.front().second;
  for (const auto& [start, s] : sigma_schedule_) {
    if (start <= t) sigma = &s;
  }
  return *sigma;
}

template <class Num>
Num LgmRateModel<Num>::H(double t) const {
  // The lambda -> 0 limit of (1 - e^(-lambda t))/lambda.
  if (lambda_is_zero()) return Num(t);
  // For example, lambda = 0.1 and t = 1 give (1 - e^-0.1)/0.1 = 0.9516.
  return Num((1.0 - ad::exp(-lambda_ * t)) / lambda_);
}

template <class Num>
Num LgmRateModel<Num>::H_prime(double t) const {
  if (lambda_is_zero()) return Num(1.0);
  return Num(ad::exp(-lambda_ * t));
}

template <class Num>
Num LgmRateModel<Num>::alpha(double t) const {
  // With lambda at zero, e^(lambda t) is 1.
  if (lambda_is_zero()) return sigma(t);
  return Num(sigma(t) * ad::exp(lambda_ * t));
}

template <class Num>
Num LgmRateModel<Num>::zeta(double t) const {
  Num total{};
  // Also catches a NaN t, so zeta is zero for t <= 0 and for NaN.
  if (!(t > 0.0)) return total;
  const bool flat = lambda_is_zero();
  const std::size_t n = sigma_schedule_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Node 0 covers from 0 whatever its own start, and the last node runs to infinity before
    // clipping at t.
    const double from = i == 0 ? 0.0 : sigma_schedule_[i].first;
    const double to =
        i + 1 < n ? sigma_schedule_[i + 1].first : std::numeric_limits<double>::infinity();
    // Clamps negative start times to 0, since the integral begins at 0.
    const double a = std::max(from, 0.0);
    const double b = std::min(to, t);
    if (!(a < b)) continue;
    const Num& s = sigma_schedule_[i].second;
    if (flat) {
      total += Num(s * s * (b - a));
    } else {
      // The integral of s^2 e^(2 lambda u) over [a, b]. In the flat branch, s = 0.01 over [0, 2]
      // gives 0.0002.
      total += Num(s * s * (ad::exp(lambda_ * (2.0 * b)) - ad::exp(lambda_ * (2.0 * a))) /
                   (lambda_ * 2.0));
    }
  }
  return total;
}

template <class Num>
utils::Result<Num> LgmRateModel<Num>::curve_forward(double big_t) const {
  KX_TRY(p_t, curve_->discount_factor_from_time(big_t));
  KX_TRY(p_next, curve_->discount_factor_from_time(big_t + detail::kForwardDay));
  // The log ratio over detail::kForwardDay, scaled by 365.
  return Num(ad::log(p_t / p_next) * 365.0);
}

template <class Num>
utils::Result<std::pair<Num, Num>> LgmRateModel<Num>::discount_coefficients(double t,
                                                                            double big_t) const {
  KX_TRY(p_t, curve_->discount_factor_from_time(t));
  KX_TRY(p_big_t, curve_->discount_factor_from_time(big_t));
  const Num h_t = H(t);
  const Num h_big_t = H(big_t);
  const Num z = zeta(t);
  // Splits into parts so that the static overload can also serve callers that cache them.
  return discount_coefficients(p_t, p_big_t, h_t, h_big_t, z);
}

template <class Num>
std::pair<Num, Num> LgmRateModel<Num>::discount_coefficients(const Num& p_t, const Num& p_big_t,
                                                             const Num& h_t, const Num& h_big_t,
                                                             const Num& zeta_t) {
  // At t = T this gives (1, 0), so P(T, T | x) = 1 for every x.
  return std::pair<Num, Num>{
      Num(p_big_t / p_t * ad::exp(-(h_big_t * h_big_t - h_t * h_t) * zeta_t * 0.5)),
      Num(h_big_t - h_t)};
}

template <class Num>
utils::Result<std::pair<Num, Num>> LgmRateModel<Num>::forward_coefficients(double t,
                                                                           double big_t) const {
  KX_TRY(forward, curve_forward(big_t));
  const Num h_prime = H_prime(big_t);
  // a1 = H'(T) multiplies x, and a0 adds the convexity term H'(T) H(T) zeta(t) to the curve
  // forward.
  return std::pair<Num, Num>{Num(forward + h_prime * H(big_t) * zeta(t)), h_prime};
}

template <class Num>
utils::Result<std::pair<Num, Num>> LgmRateModel<Num>::numeraire_coefficients(double t) const {
  KX_TRY(p_t, curve_->discount_factor_from_time(t));
  const Num h = H(t);
  // At t = 0, H and zeta are zero, so the pair is (1/P_M(0,0), 0).
  return std::pair<Num, Num>{Num(ad::exp(h * h * zeta(t) * 0.5) / p_t), h};
}

template <class Num>
utils::Result<Num> LgmRateModel<Num>::P_discount(const Num& x, double t, double big_t) const {
  KX_TRY(c, discount_coefficients(t, big_t));
  // A one-off evaluation. Callers on a fixed grid can keep the pair and skip the curve lookups.
  return Num(c.first * ad::exp(-c.second * x));
}

template <class Num>
utils::Result<Num> LgmRateModel<Num>::instantaneous_forward_rate(const Num& x, double t,
                                                                 double big_t) const {
  KX_TRY(c, forward_coefficients(t, big_t));
  return Num(c.first + c.second * x);
}

template <class Num>
utils::Result<Num> LgmRateModel<Num>::numeraire(const Num& x, double t) const {
  KX_TRY(c, numeraire_coefficients(t));
  return Num(c.first * ad::exp(c.second * x));
}

template <class Num>
Num LgmRateModel<Num>::evolve_factor_euler(const Num& x, const Num& drift, double t, double dt,
                                           double dw) const {
  // dw is the Brownian increment itself, already scaled by sqrt(dt).
  return Num(x + drift * dt + alpha(t) * dw);
}

template <class Num>
Num LgmRateModel<Num>::gamma_under_domestic_measure(const LgmRateModel& domestic, double t,
                                                    double fx_vol, double rho_fx,
                                                    double rho_fd) const {
  const Num alpha_f = alpha(t);
  const Num alpha_d = domestic.alpha(t);
  const Num h_d = domestic.H(t);
  const Num h_f = H(t);
  // The three terms are the domestic-correlation term, minus the foreign convexity term, minus the
  // FX-correlation term.
  return Num(alpha_f * alpha_d * h_d * rho_fd - alpha_f * alpha_f * h_f -
             alpha_f * (rho_fx * fx_vol));
}

template <class Num>
utils::Result<void> LgmRateModel<Num>::generate(std::span<const double> times,
                                                std::span<const double> draws,
                                                std::span<double> scenario) const {
  if (times.size() != draws.size() || times.size() != scenario.size()) {
    return std::unexpected(utils::KXError::invalid_value(
        "LgmRateModel::generate: times, draws and scenario must have equal length"));
  }
  // Every call restarts from x = 0 at time 0, so paths are independent of earlier calls.
  double x = 0.0;
  double t_prev = 0.0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    const double dt = t - t_prev;
    // Also rejects a first time <= 0 and any NaN time. On an error midway, earlier scenario
    // entries are already written.
    if (!(dt > 0.0)) {
      return std::unexpected(utils::KXError::invalid_value(
          "LgmRateModel::generate: times must be positive and strictly increasing"));
    }
    // Alpha is taken at the step's start, so the variance added is alpha(t_prev)^2 dt.
    const double a = ad::value(alpha(t_prev));
    KX_TRY(forward, curve_forward(t));
    // Each draw is scaled by sqrt(dt), so unit-variance draws give that Euler variance.
    x += a * std::sqrt(dt) * draws[i];
    scenario[i] =
        ad::value(forward) + ad::value(H_prime(t)) * (x + ad::value(H(t)) * ad::value(zeta(t)));
    t_prev = t;
  }
  return {};
}

template <class Num>
utils::Result<LgmRateModel<Num>> LgmRateModel<Num>::from_configuration(
    const ModelConfiguration& definition, const Curve& curve,
    const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes,
    quotes::Level level) requires std::same_as<Num, double> {
  const LgmConfiguration* lgm = definition.lgm();
  // Any definition without an Lgm part is refused, and definition.debug() names what was passed.
  if (lgm == nullptr) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "LgmRateModel::from_configuration expects an Lgm model, got {}", definition.debug())));
  }
  if (const auto* fixed = lgm->parameter_source.fixed_parameters()) {
    KX_CHECK(fixed->validate());
    // -0 is accepted as zero: the schedule holds +0.
    return new_piecewise(lgm->lambda, {{0.0, fixed->sigma + 0.0}}, curve);
  }
  // Otherwise the calibrated source is used, with the definition's lambda as the Hull-White mean
  // reversion.
  return calibrated(curve, *lgm->parameter_source.calibration(), store, quotes, lgm->lambda, level);
}

template <class Num>
utils::Result<LgmRateModel<Num>> LgmRateModel<Num>::calibrated(
    const Curve& curve, const volatility::ModelCalibrationConfiguration& calibration,
    const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes, double lambda,
    quotes::Level level) requires std::same_as<Num, double> {
  HullWhite hull_white(curve, lambda);
  KX_CHECK(hull_white.calibrate_with_configuration(calibration, store, quotes, curve, level));
  if (!hull_white.vol_func) {
    return std::unexpected(
        utils::KXError::unexpected("LgmRateModel: calibration produced no vol function"));
  }
  // Passed through new_piecewise, so a calibrated schedule that is not strictly increasing is
  // refused here.
  return new_piecewise(lambda, hull_white.vol_func->schedule, curve);
}

template class LgmRateModel<double>;
template class LgmRateModel<ad::Dual>;

namespace {

template <class Num>
Num quanto_drift(const LgmRateModel<Num>& domestic, const Num& rho, const Num& sigma, double t) {
  // The quanto term rho alpha_d(t) H_d(t) sigma shared by the FX and equity drifts.
  return Num(rho * domestic.alpha(t) * domestic.H(t) * sigma);
}

}  // namespace

utils::Result<LgmFxModel::Drift> LgmFxModel::drift_coefficients(double t) const {
  // forward_coefficients(t, t) gives the short rate at t as a0 + a1 x.
  KX_TRY(r_d, domestic->forward_coefficients(t, t));
  KX_TRY(r_f, foreign->forward_coefficients(t, t));
  // The constant adds the lognormal correction -sigma^2/2 to the quanto term.
  return Drift{ad::Dual(quanto_drift(*domestic, rho, sigma, t) - sigma * sigma * 0.5), r_d.first,
               r_d.second, r_f.first, r_f.second};
}

ad::Dual LgmFxModel::evolve(const Drift& drift, const ad::Dual& s, const ad::Dual& x_d,
                            const ad::Dual& x_f, double dt, double dw) const {
  // The domestic short rate minus the foreign one, at the factors' current values.
  const ad::Dual mu = drift.constant + (drift.domestic0 + drift.domestic1 * x_d) -
                      (drift.foreign0 + drift.foreign1 * x_f);
  // dw is already scaled by sqrt(dt), as the header states.
  return ad::Dual(s * ad::exp(mu * dt + sigma * dw));
}

utils::Result<ad::Dual> LgmFxModel::evolve_fx_spot_log_euler(const ad::Dual& s, const ad::Dual& x_d,
                                                             const ad::Dual& x_f, double t,
                                                             double dt, double dw) const {
  // Recomputes the drift on every call. Callers on a fixed grid can call drift_coefficients once
  // per time and then evolve.
  KX_TRY(drift, drift_coefficients(t));
  return evolve(drift, s, x_d, x_f, dt, dw);
}

utils::Result<LgmEquityModel::Drift> LgmEquityModel::drift_coefficients(double t) const {
  KX_TRY(r_d, domestic->forward_coefficients(t, t));
  // Differs from the FX drift only in subtracting the dividend yield in place of the foreign short
  // rate.
  return Drift{
      ad::Dual(quanto_drift(*domestic, rho, sigma, t) - dividend_yield - sigma * sigma * 0.5),
      r_d.first, r_d.second};
}

ad::Dual LgmEquityModel::evolve(const Drift& drift, const ad::Dual& s, const ad::Dual& x_d,
                                double dt, double dw) const {
  const ad::Dual mu = drift.constant + (drift.domestic0 + drift.domestic1 * x_d);
  // Same lognormal step as the FX spot, with no foreign factor.
  return ad::Dual(s * ad::exp(mu * dt + sigma * dw));
}

utils::Result<ad::Dual> LgmEquityModel::evolve_spot_log_euler(const ad::Dual& s,
                                                              const ad::Dual& x_d, double t,
                                                              double dt, double dw) const {
  // The drift is recomputed here too, as in the FX version.
  KX_TRY(drift, drift_coefficients(t));
  return evolve(drift, s, x_d, dt, dw);
}

}  // namespace kestrix::models
