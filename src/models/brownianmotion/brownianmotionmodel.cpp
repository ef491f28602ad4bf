// Lognormal spot paths and closed-form spot options.
#include "models/brownianmotion/brownianmotionmodel.hpp"

#include <cmath>

#include "models/utils.hpp"

namespace kestrix::models {

utils::Result<ad::Dual> BrownianMotion::closed_form_price(const ad::Dual& forward,
                                                          const ad::Dual& volatility, bool is_call,
                                                          double strike, double time) {
  return is_call ? black_call_ad(forward, volatility, strike, time)
                 : black_put_ad(forward, volatility, strike, time);
}

utils::Result<void> BrownianMotion::generate(std::span<const double> times,
                                             std::span<const double> draws,
                                             std::span<double> scenario) const {
  if (times.size() != draws.size() || times.size() != scenario.size()) {
    return std::unexpected(
        utils::KXError::invalid_value("times, draws, and scenario must have the same length"));
  }
  const double drift = rate_ - dividend_rate_.value_or(0.0);
  double t_prev = 0.0;
  double s_prev = spot_;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    // Read from the left: a step ending on a breakpoint takes the piece it covers, not the next.
    KX_TRY(sigma, volatility_->vol_from_left(t));
    const double dt = t - t_prev;
    // mu dt - sigma^2 dt / 2 rounded once, then the diffusion.
    const double x =
        std::fma(drift, dt, -0.5 * sigma * sigma * dt) + std::sqrt(dt) * (draws[i] * sigma);
    const double s = s_prev * std::exp(x);
    scenario[i] = s;
    t_prev = t;
    s_prev = s;
  }
  return {};
}

}  // namespace kestrix::models
