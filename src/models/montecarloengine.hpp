// The interfaces between one-factor path models, their volatilities and the simulation builder.
// Declarations only: the volatility module implements the volatilities, the models the paths.
#pragma once

#include <span>

#include "utils/errors.hpp"

namespace kestrix::models {

// A path model over plain numbers: turns one path's standard normal draws into the model's state
// on a time grid.
class PathGenerator {
 public:
  virtual ~PathGenerator() = default;

  // `times`: year fractions from the reference date, increasing, time 0 excluded; `draws`: one
  // standard normal per time; `scenario` receives the state at each time. The three have one
  // length.
  [[nodiscard]] virtual utils::Result<void> generate(std::span<const double> times,
                                                     std::span<const double> draws,
                                                     std::span<double> scenario) const = 0;
};

// An instantaneous volatility by time in years from the model's reference date. Fallible so that
// other implementations may fail.
class TimeDependentVolatility {
 public:
  virtual ~TimeDependentVolatility() = default;

  // The volatility in force at t: at a breakpoint, the piece that starts there.
  [[nodiscard]] virtual utils::Result<double> vol(double t) const = 0;
  // The volatility just before t: at a breakpoint, the piece that ends there. A simulation step
  // ending at t reads this, so a step that ends on a quoted expiry diffuses with the volatility
  // of the interval it covers.
  [[nodiscard]] virtual utils::Result<double> vol_from_left(double t) const = 0;
};

}  // namespace kestrix::models
