#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "math/linalg.hpp"
#include "math/solvers/bisection.hpp"
#include "math/solvers/vectornewton.hpp"
#include "support/interrupt.hpp"
#include "support/result.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::math {
namespace {

// Counts the calls it receives; fails on call `fail_at` when that is set.
struct Counted {
  double (*fn)(double);
  int fail_at = 0;
  mutable int calls = 0;
  utils::Result<double> call(double x) const {
    ++calls;
    if (calls == fail_at) return std::unexpected(utils::KXError::not_found("discount factor"));
    return fn(x);
  }
};

double shifted(double x) { return x - 1; }
double positive(double x) { return x * x + 1; }
double identity(double x) { return x; }

TEST(Bisection, ConvergesAtFortiethMidpoint) {
  for (auto [lo, hi] : {std::pair{0.0, 3.0}, std::pair{3.0, 0.0}}) {
    Counted f{shifted};
    const auto sol = Bisection{lo, hi, 1e-12, 200}.solve(f);
    ASSERT_OK(sol);
    EXPECT_EQ(sol->x, 0.9999999999990905);
    EXPECT_FALSE(sol->max_iterations_reached);
    EXPECT_FALSE(sol->jacobian.has_value());
    EXPECT_EQ(f.calls, 42);
  }
}

TEST(Bisection, ZeroBudgetEvaluatesOneMidpoint) {
  Counted f{shifted};
  const auto sol = Bisection{0, 3, 1e-12, 0}.solve(f);
  ASSERT_OK(sol);
  EXPECT_EQ(sol->x, 1.5);
  EXPECT_EQ(sol->value, 0.5);
  EXPECT_TRUE(sol->max_iterations_reached);
  EXPECT_EQ(f.calls, 3);
}

TEST(Bisection, ExhaustedBudgetReturnsLastMidpointFlagged) {
  Counted f{shifted};
  const auto sol = Bisection{0, 3, 1e-12, 5}.solve(f);
  ASSERT_OK(sol);
  EXPECT_TRUE(sol->max_iterations_reached);
  EXPECT_EQ(f.calls, 2 + 5 + 1);
  EXPECT_NEAR(sol->x, 1.0, 3.0 / 64);
}

TEST(Bisection, RequiresSignChange) {
  for (auto [fn, lo, hi] : {std::tuple{&positive, -1.0, 1.0}, std::tuple{&identity, 0.0, 1.0}}) {
    Counted f{fn};
    const auto sol = Bisection{lo, hi, 1e-12, 200}.solve(f);
    ASSERT_ERR(sol, SolverErr, "Bisection requires a sign change over the bracket.");
    EXPECT_EQ(f.calls, 2);
  }
}

TEST(Bisection, HugeBracketDoesNotOverflow) {
  Counted f{identity};
  const auto sol = Bisection{-1.7e308, 1.7e308, 1e-12, 200}.solve(f);
  ASSERT_OK(sol);
  EXPECT_EQ(sol->x, 0.0);
  EXPECT_EQ(f.calls, 3);
}

TEST(Bisection, ObjectiveFailurePassesThrough) {
  Counted f{shifted, 3};
  const auto sol = Bisection{0, 3, 1e-12, 200}.solve(f);
  ASSERT_ERR(sol, NotFoundErr, "discount factor");
  EXPECT_EQ(f.calls, 3);
}

TEST(Bisection, TakesLambdas) {
  const auto sol = Bisection{1e-12, 20.0, 1e-12, 200}.solve(
      FnObjective{[](double h) -> utils::Result<double> { return std::exp(-h * 2.0) - 0.9; }});
  ASSERT_OK(sol);
  EXPECT_NEAR(sol->x, -std::log(0.9) / 2.0, 1e-11);
}

// F(x) = (x0^2 - 4, x0 x1 - 6) with root (2, 3).
struct Quadratic {
  mutable int jacobians = 0;
  utils::Result<std::vector<double>> call(const std::vector<double>& x) const {
    return std::vector<double>{x[0] * x[0] - 4, x[0] * x[1] - 6};
  }
  utils::Result<Matrix> jacobian(const std::vector<double>& x) const {
    ++jacobians;
    return Matrix{{2 * x[0], 0}, {x[1], x[0]}};
  }
};

TEST(VectorNewton, SolvesSquareSystem) {
  Quadratic f;
  const auto sol = VectorNewton::solve(f, {1, 1});
  ASSERT_OK(sol);
  EXPECT_NEAR(sol->x[0], 2, 1e-13);
  EXPECT_NEAR(sol->x[1], 3, 1e-13);
  EXPECT_LT(sol->value, 1e-12);
  EXPECT_FALSE(sol->max_iterations_reached);
  ASSERT_TRUE(sol->jacobian.has_value());
  EXPECT_NEAR((*sol->jacobian)[1][1], 2, 1e-12);
}

struct Shaped {
  std::size_t residuals;
  Matrix jac;
  utils::Result<std::vector<double>> call(const std::vector<double>&) const {
    return std::vector<double>(residuals, 1.0);
  }
  utils::Result<Matrix> jacobian(const std::vector<double>&) const { return jac; }
};

TEST(VectorNewton, ReportsShapeAndSingularity) {
  const struct {
    Shaped f;
    const char* error;
  } cases[] = {
      {{3, {}}, "Vector solver requires residual size == variable size"},
      {{2, {{1, 0}}}, "Linear system dimensions are inconsistent"},
      {{2, {{1, 0}, {1}}}, "Linear system dimensions are inconsistent"},
      {{2, {{1, 1}, {1, 1}}}, "Singular Jacobian"},
  };
  for (const auto& c : cases) {
    const auto sol = VectorNewton::solve(c.f, {1, 1});
    EXPECT_ERR(sol, SolverErr, c.error);
  }
}

// A Jacobian of the wrong sign points every trial uphill: F = x + 1 with J = -I.
struct Uphill {
  utils::Result<std::vector<double>> call(const std::vector<double>& x) const {
    return std::vector<double>{x[0] + 1, x[1] + 1};
  }
  utils::Result<Matrix> jacobian(const std::vector<double>&) const {
    return Matrix{{-1, 0}, {0, -1}};
  }
};

TEST(VectorNewton, FailsWhenNoStepImproves) {
  const auto sol = VectorNewton::solve(Uphill{}, {1, 1});
  ASSERT_ERR(sol, SolverErr, "Vector Newton step failed to improve residual");
}

// F = x - target with a fixed slope in place of the true one.
struct FixedSlope {
  double target;
  double slope;
  utils::Result<std::vector<double>> call(const std::vector<double>& x) const {
    return std::vector<double>{x[0] - target};
  }
  utils::Result<Matrix> jacobian(const std::vector<double>&) const { return Matrix{{slope}}; }
};

TEST(VectorNewton, SkipsTrialPointsOutsideThePositiveRegion) {
  // The full step lands on -0.8, whose residual equals the current one and would be accepted;
  // it is skipped, and the half step hits the root.
  const auto sol = VectorNewton::solve(FixedSlope{0.1, 0.5}, {1.0});
  ASSERT_OK(sol);
  EXPECT_DOUBLE_EQ(sol->x[0], 0.1);
  EXPECT_FALSE(sol->max_iterations_reached);
}

TEST(VectorNewton, StopsAtStepLimitWithFreshResidual) {
  // A slope 1000 times too steep shrinks the residual by 0.1 % per step.
  const auto sol = VectorNewton::solve(FixedSlope{1.0, 1000.0}, {2.0});
  ASSERT_OK(sol);
  EXPECT_TRUE(sol->max_iterations_reached);
  EXPECT_NEAR(sol->value, std::pow(0.999, 200), 1e-12);
  EXPECT_DOUBLE_EQ(sol->x[0], 1.0 + sol->value);
  ASSERT_TRUE(sol->jacobian.has_value());
  EXPECT_EQ((*sol->jacobian)[0][0], 1000.0);
}

// FixedSlope counting the residuals it is asked for.
struct CountedSlope {
  FixedSlope f;
  mutable int calls = 0;
  utils::Result<std::vector<double>> call(const std::vector<double>& x) const {
    ++calls;
    return f.call(x);
  }
  utils::Result<Matrix> jacobian(const std::vector<double>& x) const { return f.jacobian(x); }
};

// Solves that would spend their whole budget (a tolerance never met, a Newton residual shrinking
// by 0.1 % per step) end with the interruption itself once the caller stops the run, after at
// most two more evaluations of their objective.
TEST(Solvers, EndWithTheInterruptionOnceTheCallerStopsTheRun) {
  const struct {
    const char* name;
    std::function<std::pair<utils::Result<void>, int>()> solve;
  } cases[] = {
      {"bisection",
       [] {
         const Counted f{shifted};
         auto sol = Bisection{0, 3, 0.0, 1000}.solve(f);
         return std::pair{sol ? utils::Result<void>() : std::unexpected(std::move(sol.error())),
                          f.calls};
       }},
      {"vector_newton",
       [] {
         const CountedSlope f{{1.0, 1000.0}};
         auto sol = VectorNewton::solve(f, {2.0});
         return std::pair{sol ? utils::Result<void>() : std::unexpected(std::move(sol.error())),
                          f.calls};
       }},
  };
  for (const auto& c : cases) {
    for (const int stop_at : {1, 5}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", stopped at question " << stop_at);
      test_support::StoppingHost host{stop_at};
      const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
      const auto [result, calls] = c.solve();
      EXPECT_ERR(result, InterruptedErr, "run stopped at the caller's request");
      EXPECT_EQ(host.asked, stop_at);
      EXPECT_LE(calls, stop_at + 2);
    }
  }
}

// Objectives that ask whether the run was stopped, as a long day count does, and once it was
// answer meaninglessly: a level of 1 where the stop cut them short.
struct StopSeeingLine {
  utils::Result<double> call(double x) const {
    return utils::interrupt_requested() ? 1.0 : shifted(x);
  }
};
struct StopSeeingSlope {
  FixedSlope f;
  utils::Result<std::vector<double>> call(const std::vector<double>& x) const {
    if (utils::interrupt_requested()) return std::vector<double>{1.0};
    return f.call(x);
  }
  utils::Result<Matrix> jacobian(const std::vector<double>& x) const { return f.jacobian(x); }
};

// Whichever question of a run the stop comes at, objective's included, the run ends with the
// interruption: never a refused bracket, a rejected step or a spent budget made of what the
// objective answered after it.
TEST(Solvers, EndWithTheInterruptionWhereverTheObjectiveSeesTheStop) {
  const struct {
    const char* name;
    std::function<utils::Result<void>()> solve;
  } cases[] = {
      {"bisection",
       [] {
         auto sol = Bisection{0, 3, 0.0, 2}.solve(StopSeeingLine{});
         return sol ? utils::Result<void>() : std::unexpected(std::move(sol.error()));
       }},
      {"vector_newton",
       [] {
         auto sol = VectorNewton::solve(StopSeeingSlope{{1.0, 1000.0}}, {2.0});
         return sol ? utils::Result<void>() : std::unexpected(std::move(sol.error()));
       }},
  };
  for (const auto& c : cases) {
    test_support::StoppingHost never{std::numeric_limits<int>::max()};
    {
      const utils::InterruptScope scope(&test_support::StoppingHost::check, &never);
      ASSERT_OK(c.solve()) << c.name;  // the whole budget, spent
    }
    for (int stop_at = 1; stop_at <= never.asked; ++stop_at) {
      SCOPED_TRACE(::testing::Message() << c.name << ", stopped at question " << stop_at);
      test_support::StoppingHost host{stop_at};
      const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
      EXPECT_ERR(c.solve(), InterruptedErr, "run stopped at the caller's request");
    }
  }
}

TEST(LuSolve, SolvesRowMajorSystem) {
  // [[2, 1], [1, 3]] x = [3, 5] has x = [0.8, 1.4].
  const auto x = lu_solve(std::vector<double>{2, 1, 1, 3}, std::vector<double>{3, 5});
  ASSERT_TRUE(x.has_value());
  EXPECT_NEAR((*x)[0], 0.8, 1e-15);
  EXPECT_NEAR((*x)[1], 1.4, 1e-15);
  EXPECT_FALSE(lu_solve(std::vector<double>{1, 2, 2, 4}, std::vector<double>{1, 1}).has_value());
}

}  // namespace
}  // namespace kestrix::math
