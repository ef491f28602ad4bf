// The objective interfaces of the solvers and the result of a successful solve.
#pragma once

#include <concepts>
#include <optional>
#include <utility>
#include <vector>

#include "utils/errors.hpp"

namespace kestrix::math {

using Matrix = std::vector<std::vector<double>>;

// An objective: its value at a trial argument, or the failure that the solver passes on.
template <class F, class In, class Out>
concept ContFunc = requires(const F& f, const In& x) {
  { f.call(x) } -> std::convertible_to<utils::Result<Out>>;
};

// The partial derivatives of a vector objective at a trial point, one row per output.
template <class F>
concept JacobianFunc = requires(const F& f, const std::vector<double>& x) {
  { f.jacobian(x) } -> std::convertible_to<utils::Result<Matrix>>;
};

template <class X = double>
struct OptimizerSolution {
  std::optional<Matrix> jacobian;  // absent where the solver provides none (bisection)
  X x;
  double value = 0.0;  // the objective there (vector solves: the largest absolute residual)
  bool max_iterations_reached = false;
  int steps = 0;  // Newton steps taken (vector solves)
};

// Any callable double -> Result<double> as a one-dimensional objective.
template <class Fn>
struct FnObjective {
  Fn fn;
  [[nodiscard]] utils::Result<double> call(double x) const { return fn(x); }
};
template <class Fn>
FnObjective(Fn) -> FnObjective<Fn>;

}  // namespace kestrix::math
