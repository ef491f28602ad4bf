// Newton's method with a halving line search for square systems F(x) = 0 whose unknowns must
// stay positive (discount factors of a bootstrapped curve).
#pragma once

#include <cmath>
#include <vector>

#include "math/linalg.hpp"
#include "math/solvers/solvertraits.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::math {

namespace detail {

// Largest |r_i|, NaN entries skipped, 0 for an empty list.
[[nodiscard]] double largest_residual(const std::vector<double>& r) noexcept;

// The row-major flattening handed to the LU solve, or absent when J is not n rows of n.
[[nodiscard]] std::optional<std::vector<double>> flatten_square(const Matrix& j, std::size_t n);

// A trial point is usable only when every entry is finite and positive.
[[nodiscard]] bool admissible(const std::vector<double>& x) noexcept;

}  // namespace detail

struct VectorNewton {
  static constexpr double kTolerance = 1e-12;
  static constexpr int kMaxSteps = 200;
  static constexpr int kLineSearchTrials = 12;  // step fractions 1, 1/2, ..., 1/2048

  // Result flag: max_iterations_reached is set when the step limit stopped the solve. The
  // Jacobian at the solution is present on every successful return. Objective failures pass
  // through unchanged, and a stop of the caller's run (utils/interrupt.hpp) ends the solve
  // between steps and between the factorisation and the line search. An objective that saw the
  // stop may have answered meaninglessly, so a stop also comes before a rejected step is refused
  // and before a spent budget is reported.
  template <class F>
    requires(ContFunc<F, std::vector<double>, std::vector<double>>&& JacobianFunc<F>)
  [[nodiscard]] static utils::Result<OptimizerSolution<std::vector<double>>> solve(
      const F& f, std::vector<double> x) {
    const std::size_t n = x.size();
    auto residual = [&](const std::vector<double>& at) -> utils::Result<double> {
      KX_TRY(r, f.call(at));
      if (r.size() != n) {
        return std::unexpected(
            utils::KXError::solver("Vector solver requires residual size == variable size"));
      }
      return detail::largest_residual(r);
    };
    std::optional<Matrix> kept;
    for (int step = 0; step < kMaxSteps; ++step) {
      KX_CHECK(utils::check_interrupt());
      KX_TRY(r, f.call(x));
      if (r.size() != n) {
        return std::unexpected(
            utils::KXError::solver("Vector solver requires residual size == variable size"));
      }
      const double m = detail::largest_residual(r);
      if (m < kTolerance) {
        if (!kept) KX_ASSIGN(kept, f.jacobian(x));
        return OptimizerSolution<std::vector<double>>{std::move(kept), std::move(x), m, false,
                                                      step};
      }
      KX_TRY(j, f.jacobian(x));
      const auto flat = detail::flatten_square(j, n);
      if (!flat)
        return std::unexpected(utils::KXError::solver("Linear system dimensions are inconsistent"));
      const auto d = lu_solve(*flat, r);
      // The factorisation is the longest stretch of a step without a poll; after a stop the
      // Jacobian may be meaningless, and so would be its singularity.
      KX_CHECK(utils::check_interrupt());
      if (!d) return std::unexpected(utils::KXError::solver("Singular Jacobian"));

      bool accepted = false;
      double lambda = 1.0;
      std::vector<double> trial(n);
      double m_trial = 0.0;
      for (int t = 0; t < kLineSearchTrials && !accepted; ++t, lambda *= 0.5) {
        // x - lambda d rounded once.
        for (std::size_t i = 0; i < n; ++i) trial[i] = std::fma(-lambda, (*d)[i], x[i]);
        if (!detail::admissible(trial)) continue;
        KX_TRY(mt, residual(trial));
        if (!(mt > m)) {
          accepted = true;
          m_trial = mt;
        }
      }
      if (!accepted) {
        return std::unexpected(utils::unless_stopped(
            utils::KXError::solver("Vector Newton step failed to improve residual")));
      }
      x = trial;
      kept.reset();
      if (m_trial < kTolerance) KX_ASSIGN(kept, f.jacobian(x));
    }
    KX_TRY(m, residual(x));
    KX_TRY(j, f.jacobian(x));
    KX_CHECK(utils::check_interrupt());
    return OptimizerSolution<std::vector<double>>{std::move(j), std::move(x), m, true, kMaxSteps};
  }
};

}  // namespace kestrix::math
