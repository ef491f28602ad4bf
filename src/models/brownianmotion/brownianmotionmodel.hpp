// The lognormal (geometric Brownian motion) model of a spot price: spot paths for the simulation
// builder, and European options on the lognormal spot in closed form.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "ad/dual.hpp"
#include "models/montecarloengine.hpp"
#include "utils/errors.hpp"

namespace kestrix::models {

class BrownianMotion final : public PathGenerator {
 public:
  // `rate` and `dividend_rate` are continuously compounded per year, constant over the path; an
  // absent dividend rate is 0.
  BrownianMotion(double spot, double rate, std::optional<double> dividend_rate,
                 std::unique_ptr<TimeDependentVolatility> volatility)
      : spot_(spot),
        rate_(rate),
        dividend_rate_(dividend_rate),
        volatility_(std::move(volatility)) {}

  // The undiscounted Black call or put on the forward, with sensitivities on the calling
  // thread's tape; reads no model state.
  [[nodiscard]] static utils::Result<ad::Dual> closed_form_price(const ad::Dual& forward,
                                                                 const ad::Dual& volatility,
                                                                 bool is_call, double strike,
                                                                 double time);

  // The exact lognormal step with the volatility held at its value just before the step's end:
  // S_i = S_{i-1} exp((r - q - sigma^2/2) dt + sigma sqrt(dt) z_i). Allocates nothing.
  [[nodiscard]] utils::Result<void> generate(std::span<const double> times,
                                             std::span<const double> draws,
                                             std::span<double> scenario) const override;

  [[nodiscard]] double spot() const noexcept { return spot_; }
  [[nodiscard]] double rate() const noexcept { return rate_; }
  [[nodiscard]] std::optional<double> dividend_rate() const noexcept { return dividend_rate_; }
  [[nodiscard]] const TimeDependentVolatility& volatility() const noexcept { return *volatility_; }

 private:
  double spot_;
  double rate_;
  std::optional<double> dividend_rate_;
  std::unique_ptr<TimeDependentVolatility> volatility_;
};

}  // namespace kestrix::models
