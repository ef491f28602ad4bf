// The multi-curve bootstrapper: every curve of a market in dependency order, and the solve of
// one calibrated curve with its own and parent quote sensitivities.
#include "rates/bootstrapping/multicurvebootstrapper.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "indices/marketindexformat.hpp"
#include "math/solvers/vectornewton.hpp"
#include "rates/bootstrapping/bootstrapobjectivefunc.hpp"
#include "rates/bootstrapping/bootstraputils.hpp"
#include "rates/yieldtermstructure/compositetermstructure.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "utils/format.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::rates {

namespace {

// Largest residuals not below this after the step limit mean the curve misprices its quotes;
// stalls below it (prices on a base of 100) are accepted.
constexpr double kCalibrationTolerance = 1e-8;

utils::KXError not_resolved(const indices::MarketIndex& index) {
  return utils::KXError::value_not_set(fmt::format("Curve {} configuration not resolved", index));
}

}  // namespace

// The scan covers the first n residuals, keeping the largest absolute value, but stops at the
// first NaN. With no residuals there is no failure. Otherwise it fails on a NaN, or when the step
// limit was hit and the largest residual is not below the tolerance. For example, residuals {1e-9,
// -3e-8} at the limit fail on quote 1, since 3e-8 ≥ 1e-8. The same residuals without the limit
// pass, and an infinite residual at the limit fails.
std::optional<utils::KXError> detail::calibration_failure(
    const indices::MarketIndex& index, std::span<const quotes::CalibrationInstrument> instruments,
    const std::vector<double>& residuals, bool limit_reached, int steps) {
  const std::size_t n = std::min(residuals.size(), instruments.size());
  std::size_t worst = n;
  double worst_abs = -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(residuals[i])) {
      worst = i;
      break;
    }
    if (std::abs(residuals[i]) > worst_abs) {
      worst_abs = std::abs(residuals[i]);
      worst = i;
    }
  }
  if (worst == n) return std::nullopt;
  if (!std::isnan(residuals[worst]) && !(limit_reached && !(worst_abs < kCalibrationTolerance)))
    return std::nullopt;
  return utils::KXError::solver(fmt::format(
      "Curve {} failed to calibrate: residual {} for quote '{}' after {} Newton steps", index,
      utils::display(residuals[worst]), instruments[worst].pillar_label(), steps));
}

// Definitions are kept unresolved; each bootstrap resolves copies of them.
MultiCurveBootstrapper::MultiCurveBootstrapper(std::vector<CurveConfiguration> definitions,
                                               BootstrapDiscountPolicy policy)
    : definitions_(std::move(definitions)), policy_(std::move(policy)) {}

// Only pointers to the two stores are kept, so both must outlive the returned bootstrapper. The
// bootstrapper's own FX store is reset to an empty one.
MultiCurveBootstrapper MultiCurveBootstrapper::with_market_stores(
    const quotes::FxStore& fx_store, const quotes::FixingStore& fixing_store) && {
  external_fx_ = &fx_store;
  fixing_store_ = &fixing_store;
  own_fx_ = quotes::FxStore();
  return std::move(*this);
}

// Each definition is copied and resolved against the snapshot, which leaves definitions_ untouched
// and the method const. Each resolved index is checked against all earlier ones, so duplicates are
// refused before any curve is built.
utils::Result<BootstrapResult> MultiCurveBootstrapper::bootstrap_with_snapshots(
    const quotes::QuoteSelector& quotes, quotes::Level level) const {
  std::vector<CurveConfiguration> resolved;
  resolved.reserve(definitions_.size());
  for (const CurveConfiguration& definition : definitions_) {
    CurveConfiguration copy = definition;
    KX_CHECK(copy.resolve(quotes, level, &fx_store()));
    for (const CurveConfiguration& earlier : resolved) {
      if (earlier.market_index == copy.market_index) {
        return std::unexpected(utils::KXError::invalid_value(
            fmt::format("Duplicate curve configuration for {}", copy.market_index)));
      }
    }
    resolved.push_back(std::move(copy));
  }
  KX_TRY(order, dependency_order(resolved, policy_));
  BootstrapResult result;
  // Curves are built in dependency order, so each one sees the elements and solved curves of
  // everything before it in the result it is added to.
  for (const indices::MarketIndex& index : order) {
    auto it = std::find_if(resolved.begin(), resolved.end(),
                           [&](const CurveConfiguration& c) { return c.market_index == index; });
    if (it == resolved.end()) {
      return std::unexpected(
          utils::KXError::not_found(fmt::format("Missing resolved spec for {}", index)));
    }
    // construct_curve reads the result so far: composites clone earlier elements, and calibrated
    // curves read earlier solved curves as parents.
    KX_TRY(built, construct_curve(*it, result.elements, result.solved));
    result.solved.insert(index, std::move(built.second));
    result.elements.insert_or_assign(index, std::move(built.first));
  }
  return result;
}

// There are three cases. A quoted curve builds itself. A definition lacking either composite index
// is bootstrapped by Newton solve; validate_definition has ensured that means neither is set. A
// composite is built from clones of its two components' finished curves and their solved blocks.
utils::Result<std::pair<core::DiscountCurveElement, BootstrappedCurve>>
MultiCurveBootstrapper::construct_curve(const CurveConfiguration& definition,
                                        const CurveElementMap& elements,
                                        const SolvedCurves& solved) const {
  std::unique_ptr<core::ADCurveElement> curve;
  BootstrappedCurve solved_curve;
  if (definition.quoted_curve) {
    KX_TRY(built, definition.quoted_curve->construct(definition));
    curve = std::move(built.first);
    solved_curve = std::move(built.second);
  } else if (!definition.base_index || !definition.spread_index) {
    KX_ASSIGN(solved_curve, bootstrap_next_curve(definition.market_index, definition, solved));
    KX_ASSIGN(curve, calibrated_term_structure(definition, solved_curve));
  } else {
    KX_TRY(base, composite_term_structure(elements, *definition.base_index));
    KX_TRY(spread, composite_term_structure(elements, *definition.spread_index));
    // The two components must share a reference date and a day counter before they are combined.
    if (base->reference_date() != spread->reference_date() ||
        base->day_counter() != spread->day_counter()) {
      return std::unexpected(utils::KXError::invalid_value(
          "Composite curves require matching reference dates and day counters"));
    }
    const BootstrappedCurve* base_solved = solved.find(*definition.base_index);
    if (base_solved == nullptr) {
      return std::unexpected(
          utils::KXError::not_found(fmt::format("Composite component {}", *definition.base_index)));
    }
    const BootstrappedCurve* spread_solved = solved.find(*definition.spread_index);
    if (spread_solved == nullptr) {
      return std::unexpected(utils::KXError::not_found(
          fmt::format("Composite component {}", *definition.spread_index)));
    }
    KX_ASSIGN(solved_curve, BootstrappedCurve::from_components(definition.market_index,
                                                               *base_solved, *spread_solved));
    // from_curves takes the spread curve first and the base second.
    curve = std::make_unique<CompositeTermStructure>(
        CompositeTermStructure::from_curves(std::move(spread), std::move(base)));
  }
  return std::pair{core::DiscountCurveElement(definition.market_index, std::move(curve)),
                   std::move(solved_curve)};
}

// The component is cloned while the guard from curve() is held, so the composite owns its own
// copy, separate from the element map.
utils::Result<std::unique_ptr<core::ADCurveElement>>
MultiCurveBootstrapper::composite_term_structure(const CurveElementMap& elements,
                                                 const indices::MarketIndex& index) {
  auto it = elements.find(index);
  if (it == elements.end()) {
    return std::unexpected(utils::KXError::not_found(fmt::format("Composite component {}", index)));
  }
  const auto guard = it->second.curve();
  return guard->clone_curve();
}

// The dates are the reference date followed by each pillar date, n + 1 in all. They are paired
// with output_discount_factors, which assemble builds as 1 at the reference date followed by the n
// solved factors. The pillar values, labels and sensitivity matrix are attached in turn, each
// defaulting to empty when unset.
utils::Result<std::unique_ptr<core::ADCurveElement>>
MultiCurveBootstrapper::calibrated_term_structure(const CurveConfiguration& definition,
                                                  const BootstrappedCurve& solved) {
  if (!definition.reference_date) return std::unexpected(not_resolved(definition.market_index));
  std::vector<time::Date> dates{*definition.reference_date};
  if (definition.calibration_instruments) {
    for (const auto& ci : *definition.calibration_instruments) dates.push_back(ci.pillar_date);
  }
  std::vector<ad::Dual> values;
  if (solved.output_discount_factors) values = *solved.output_discount_factors;
  KX_TRY(curve, DiscountTermStructure<ad::Dual>::make(
                    std::move(dates), std::move(values), definition.day_counter,
                    definition.interpolator, definition.enable_extrapolation));
  KX_ASSIGN(curve, std::move(curve).with_pillar_values(
                       solved.pillar_values.value_or(std::vector<ad::Dual>{})));
  KX_ASSIGN(curve, std::move(curve).with_pillar_labels(
                       solved.pillar_labels.value_or(std::vector<std::string>{})));
  KX_ASSIGN(curve, std::move(curve).with_ift_sensitivities(
                       solved.ift_sensitivities.value_or(math::Matrix{})));
  return std::unique_ptr<core::ADCurveElement>(
      std::make_unique<DiscountTermStructure<ad::Dual>>(std::move(curve)));
}

namespace {

// The pillar times 0, t_1, ..., t_n of the instruments on the definition's day counter. Two
// instruments on one date or a pillar on the reference date would make the Jacobian singular or
// the factors NaN: they are refused before solving.
utils::Result<std::vector<double>> pillar_times(
    const indices::MarketIndex& index, time::Date reference, time::DayCounter day_counter,
    std::span<const quotes::CalibrationInstrument> instruments) {
  // Each time is the year fraction from the reference date, so on Actual360 a pillar 90 days out
  // gives 0.25. The `!(t > 0)` test also refuses a NaN. Because resolve sorted the pillars,
  // comparing only with the previous time catches both repeated dates and distinct dates that give
  // one year fraction.
  const std::size_t n = instruments.size();
  std::vector<double> times{0.0};
  times.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = day_counter.year_fraction(reference, instruments[i].pillar_date);
    if (!(t > 0.0)) {
      return std::unexpected(utils::KXError::invalid_value(fmt::format(
          "Curve {}: pillar date {} of quote '{}' is not after the reference date", index,
          instruments[i].pillar_date.to_string(), instruments[i].pillar_label())));
    }
    if (i > 0 && t == times.back()) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Curve {} has quotes '{}' and '{}' on one pillar date {}", index,
                      instruments[i - 1].pillar_label(), instruments[i].pillar_label(),
                      instruments[i].pillar_date.to_string())));
    }
    times.push_back(t);
  }
  return times;
}

// A NaN residual never counts as converged, nor does a largest residual left at the step limit;
// the residuals are priced afresh by the step evaluation for the check. Residuals priced after a
// stop may be meaningless: a stopped run is reported as such, never as a failed calibration.
utils::Result<void> check_calibration(
    const BootstrapObjectiveFunc& objective, const indices::MarketIndex& index,
    std::span<const quotes::CalibrationInstrument> instruments,
    const math::OptimizerSolution<std::vector<double>>& solution) {
  // The interrupt is checked after re-pricing and before judging, so a stop is reported as a stop
  // rather than as a calibration failure.
  KX_TRY(residuals, objective.call_generic(solution.x));
  KX_CHECK(utils::check_interrupt());
  if (auto failure = detail::calibration_failure(index, instruments, residuals,
                                                 solution.max_iterations_reached, solution.steps)) {
    return std::unexpected(std::move(*failure));
  }
  return {};
}

// The Jacobian at the solution, factorised once for every sensitivity column, own and parent.
struct FactorisedJacobian {
  // Full-pivot LU, factorised once and reused for the own and every parent solve.
  Eigen::FullPivLU<Eigen::MatrixXd> lu;
  bool invertible;
};

// The nested-vector Jacobian is copied into a dense Eigen matrix. A zero-size system counts as
// invertible, and callers skip the solve for it.
FactorisedJacobian factorise(const math::Matrix& jacobian, std::size_t n) {
  Eigen::MatrixXd jm(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) jm(r, c) = jacobian[r][c];
  }
  Eigen::FullPivLU<Eigen::MatrixXd> lu(jm);
  const bool invertible = n == 0 || lu.isInvertible();
  return FactorisedJacobian{std::move(lu), invertible};
}

// Own-quote sensitivities: S = -J^-1 diag(s), s_k = d residual_k / d quote_k; all zero when J is
// singular.
utils::Result<math::Matrix> compute_quote_sensitivities(const BootstrapObjectiveFunc& objective,
                                                        const std::vector<double>& x,
                                                        const FactorisedJacobian& j) {
  // From residual(x, q) = 0, dx/dq = -J^-1 dr/dq, where dr/dq is diagonal because each residual
  // reads only its own quote. The system J Y = diag(s) is solved and negated. A singular J leaves
  // the matrix all zero instead of failing.
  const std::size_t n = x.size();
  KX_TRY(s, objective.quote_sensitivities(x));
  math::Matrix own(n, std::vector<double>(n, 0.0));
  if (j.invertible && n > 0) {
    Eigen::MatrixXd rhs =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (std::size_t k = 0; k < n; ++k) rhs(k, k) = s[k];
    const Eigen::MatrixXd y = j.lu.solve(rhs);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t k = 0; k < n; ++k) own[r][k] = -y(r, k);
    }
  }
  return own;
}

struct BumpedResidual {
  std::vector<double> residuals;
  double applied;  // the bump actually applied
};

// The residuals at x with one parent pillar bumped. A parent without source has its factor at
// `position` moved, kept at 1e-10 or above, on `scratch` (a copy of its times and factors, put
// back after a successful call); any other parent is copied and its pillar value at `position`
// bumped.
utils::Result<BumpedResidual> bumped_residual(const BootstrapObjectiveFunc& objective,
                                              const BootstrappedCurve& parent,
                                              std::size_t position, const std::vector<double>& x,
                                              double bump, BootstrappedCurve& scratch) {
  if (!parent.source) {
    // The factor at position is moved and floored at 1e-10; applied records the move that actually
    // happened. For example, g = 2e-10 with bump -3e-10 floors at 1e-10, so applied is -1e-10. The
    // restore below is skipped if the call fails.
    const double g = parent.discount_factors[position];
    scratch.discount_factors[position] = std::max(g + bump, 1e-10);
    const double applied = scratch.discount_factors[position] - g;
    KX_TRY(r, objective.call_with_parent(x, scratch, position));
    scratch.discount_factors[position] = g;
    return BumpedResidual{std::move(r), applied};
  }
  // A parent with a source is bumped on a fresh copy; no position is passed, so the objective
  // reads the bumped pillar from the copy itself.
  BootstrappedCurve copy = parent;
  KX_CHECK(copy.bump_pillar(position, bump));
  KX_TRY(r, objective.call_with_parent(x, copy, std::nullopt));
  return BumpedResidual{std::move(r), bump};
}

// D(i, j): central differences of the residuals in the parent's pillar j, bumped at position
// j + offset.
utils::Result<Eigen::MatrixXd> parent_differences(const BootstrapObjectiveFunc& objective,
                                                  const BootstrappedCurve& parent,
                                                  const std::vector<double>& pillars,
                                                  std::size_t offset,
                                                  const std::vector<double>& x) {
  // The scratch curve is filled only for a parent without source; it is the only kind that
  // bumped_residual edits in place.
  const std::size_t n = x.size();
  const std::size_t m = pillars.size();
  Eigen::MatrixXd d =
      Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(m));
  BootstrappedCurve scratch;
  if (!parent.source) {
    scratch.times = parent.times;
    scratch.discount_factors = parent.discount_factors;
    scratch.market_index = parent.market_index;
    scratch.reference_date = parent.reference_date;
    scratch.interpolation = parent.interpolation;
    scratch.day_counter = parent.day_counter;
  }
  for (std::size_t j = 0; j < m; ++j) {
    KX_CHECK(utils::check_interrupt());  // once per pillar, as the Jacobian's columns
    // The step is relative with an absolute floor. A pillar of 0.95 gets h = 9.5e-7, and a zero
    // pillar gets 1e-10.
    const double h = std::max(std::abs(pillars[j]) * 1e-6, 1e-10);
    KX_TRY(up, bumped_residual(objective, parent, j + offset, x, h, scratch));
    KX_TRY(down, bumped_residual(objective, parent, j + offset, x, -h, scratch));
    for (std::size_t i = 0; i < n; ++i) {
      // Dividing by the applied difference rather than 2h keeps the slope right when a downward
      // bump was floored.
      d(i, j) = (up.residuals[i] - down.residuals[i]) / (up.applied - down.applied);
    }
  }
  return d;
}

// How the variables move with one parent's pillars: C = -J^-1 D, entries within 1e-16 of zero
// dropped, and P the parent pillars' sensitivities to its pillar values. None when C is all
// zero, or for a parent without source that has no sensitivities.
utils::Result<std::optional<CrossCurveDep>> parent_dependency(
    const BootstrapObjectiveFunc& objective, const std::vector<double>& x,
    const FactorisedJacobian& j, const BootstrappedCurve& parent) {
  // A parent without source is bumped in its factors after the first (the reference date's), hence
  // offset 1, and P is its own sensitivity matrix. Such a parent with no matrix or no factors is
  // skipped. A parent with a source is bumped in its pillar values, so P is the identity.
  CrossCurveDep dep;
  std::vector<double> pillars;  // the bumped values
  std::size_t offset = 0;
  if (!parent.source) {
    if (!parent.ift_sensitivities || parent.discount_factors.empty())
      return std::optional<CrossCurveDep>();
    pillars.assign(parent.discount_factors.begin() + 1, parent.discount_factors.end());
    offset = 1;
    dep.p = *parent.ift_sensitivities;
  } else {
    KX_TRY(values, parent.get_pillar_values());
    for (const ad::Dual& v : *values) pillars.push_back(ad::value(v));
    dep.p.assign(pillars.size(), std::vector<double>(pillars.size(), 0.0));
    for (std::size_t k = 0; k < pillars.size(); ++k) dep.p[k][k] = 1.0;
  }
  // Labels fall back to empty strings, one per pillar value, when the parent has values but no
  // labels.
  if (parent.pillar_labels) {
    dep.labels = *parent.pillar_labels;
  } else if (parent.pillar_values) {
    dep.labels.assign(parent.pillar_values->size(), std::string());
  }
  if (parent.pillar_values) {
    std::vector<double> plain;
    for (const ad::Dual& v : *parent.pillar_values) plain.push_back(ad::value(v));
    dep.values = std::move(plain);
  }

  KX_TRY(d, parent_differences(objective, parent, pillars, offset, x));
  const std::size_t n = x.size();
  const std::size_t m = pillars.size();
  dep.c.assign(n, std::vector<double>(m, 0.0));
  bool any = false;
  // C = -J^-1 D follows from the same implicit-function argument as the own sensitivities. Entries
  // of at most 1e-16 in size stay zero, and a singular J gives an all-zero C.
  if (j.invertible && n > 0 && m > 0) {
    const Eigen::MatrixXd y = j.lu.solve(d);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < m; ++k) {
        if (std::abs(y(i, k)) > 1e-16) {
          dep.c[i][k] = -y(i, k);
          any = true;
        }
      }
    }
  }
  // A parent whose C is all zero is left out, so assemble adds no inputs or columns for it.
  if (!any) return std::optional<CrossCurveDep>();
  return std::optional<CrossCurveDep>(std::move(dep));
}

// The blocks of the solved curves the instruments read, in build order; only those can move the
// residuals.
utils::Result<std::vector<CrossCurveDep>> parent_sensitivities(
    const BootstrapObjectiveFunc& objective, const std::vector<double>& x,
    const FactorisedJacobian& j, const indices::MarketIndex& index,
    const CurveConfiguration& definition, const BootstrapDiscountPolicy& policy,
    const SolvedCurves& solved) {
  // Only curves this definition names as dependencies are considered, and its own index is
  // skipped. Parents follow solved's entry order.
  KX_TRY(read, definition.dependencies(policy));
  std::vector<CrossCurveDep> parents;
  for (const auto& [parent_index, parent] : solved.entries()) {
    if (parent_index == index || std::find(read.begin(), read.end(), parent_index) == read.end())
      continue;
    KX_TRY(dep, parent_dependency(objective, x, j, *parent));
    if (dep) parents.push_back(std::move(*dep));
  }
  return parents;
}

// The solved curve at x: the own quotes, then each parent's pillar values, as fresh inputs with
// their labels; the sensitivity matrix [S | C P ...]; and factors tied to the inputs through it.
BootstrappedCurve assemble(const BootstrapObjectiveFunc& objective, const std::vector<double>& x,
                           const CurveConfiguration& definition, math::Matrix own,
                           const std::vector<CrossCurveDep>& parents) {
  // The caller, bootstrap_next_curve, has already checked that the instruments are set.
  const std::vector<quotes::CalibrationInstrument>& instruments =
      *definition.calibration_instruments;
  const std::size_t n = instruments.size();
  std::vector<ad::Dual> pillar_values;
  std::vector<double> plain_values;
  for (const auto& ci : instruments) {
    pillar_values.push_back(ad::new_leaf<ad::Dual>(ci.value));
    plain_values.push_back(ci.value);
  }
  std::vector<std::string> labels = definition.pillar_labels();
  math::Matrix matrix = std::move(own);
  for (const CrossCurveDep& dep : parents) {
    // The number of new inputs this parent contributes is the number of columns of P.
    const std::size_t k_count = dep.p.empty() ? 0 : dep.p.front().size();
    for (std::size_t k = 0; k < k_count; ++k) {
      const double v = dep.values && k < dep.values->size() ? (*dep.values)[k] : 0.0;
      pillar_values.push_back(ad::new_leaf<ad::Dual>(v));
      plain_values.push_back(v);
    }
    labels.insert(labels.end(), dep.labels.begin(), dep.labels.end());
    // Each row i is extended by (C P)[i][k], accumulated with fma. The matrix width then equals
    // pillar_values.size(), which the factor loop below relies on.
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < k_count; ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < dep.c[i].size(); ++j) {
          if (k < dep.p[j].size()) sum = std::fma(dep.c[i][j], dep.p[j][k], sum);
        }
        matrix[i].push_back(sum);
      }
    }
  }
  std::vector<ad::Dual> factors;
  factors.reserve(n + 1);
  // The reference date's factor is a plain 1 with no input dependence.
  factors.push_back(ad::new_leaf<ad::Dual>(1.0));
  for (std::size_t i = 0; i < n; ++i) {
    ad::Dual df = ad::new_leaf<ad::Dual>(x[i]);
    for (std::size_t k = 0; k < pillar_values.size(); ++k) {
      const double sk = matrix[i][k];
      // The term sk * (leaf - value) is zero in value but carries derivative sk. The factor
      // therefore still equals x[i], while its derivatives with respect to every input are row i
      // of the matrix.
      if (std::abs(sk) > 1e-16) df = ad::Dual(df + sk * (pillar_values[k] - plain_values[k]));
    }
    factors.push_back(std::move(df));
  }

  // The trial curve at x supplies the times, factors and curve settings; the AD inputs, factors,
  // labels and matrix are laid over it.
  BootstrappedCurve curve = objective.create_trial_curve(x);
  curve.pillar_values = std::move(pillar_values);
  curve.output_discount_factors = std::move(factors);
  return std::move(curve)
      .with_pillar_labels(std::move(labels))
      .with_ift_sensitivities(std::move(matrix));
}

}  // namespace

utils::Result<BootstrappedCurve> MultiCurveBootstrapper::bootstrap_next_curve(
    const indices::MarketIndex& index, const CurveConfiguration& definition,
    const SolvedCurves& solved, int* newton_steps) const {
  if (!definition.reference_date) return std::unexpected(not_resolved(index));
  if (!definition.calibration_instruments) {
    return std::unexpected(utils::KXError::value_not_set(
        fmt::format("Calibration instruments of curve {} not constructed.", index)));
  }
  const std::vector<quotes::CalibrationInstrument>& instruments =
      *definition.calibration_instruments;
  KX_TRY(times, pillar_times(index, *definition.reference_date, definition.day_counter,
                             instruments));

  // Solve.
  const BootstrapObjectiveFunc objective(std::move(times), index, instruments, solved, policy_,
                                         fx_store(), fixing_store_, *definition.reference_date,
                                         definition.interpolator, definition.day_counter);
  // Every discount factor starts at 0.99.
  KX_TRY(solution,
         math::VectorNewton::solve(objective, std::vector<double>(instruments.size(), 0.99)));
  if (!solution.jacobian)
    return std::unexpected(utils::KXError::solver("Newton solver did not return a Jacobian"));
  // The step count is reported before the calibration check, so the caller gets it even when the
  // check fails.
  if (newton_steps != nullptr) *newton_steps = solution.steps;

  // Check.
  KX_CHECK(check_calibration(objective, index, instruments, solution));

  // Sensitivities, own and parent, on one factorisation. Each dense step runs as long as a
  // Newton step's factorisation: the caller's stop is asked for after each.
  const std::vector<double>& x = solution.x;
  const FactorisedJacobian j = factorise(*solution.jacobian, x.size());
  // Each dense step is followed by a stop check, so a stop request is seen between the
  // factorisation and each sensitivity solve.
  KX_CHECK(utils::check_interrupt());
  KX_TRY(own, compute_quote_sensitivities(objective, x, j));
  KX_CHECK(utils::check_interrupt());
  KX_TRY(parents, parent_sensitivities(objective, x, j, index, definition, policy_, solved));
  return assemble(objective, x, definition, std::move(own), parents);
}

}  // namespace kestrix::rates
