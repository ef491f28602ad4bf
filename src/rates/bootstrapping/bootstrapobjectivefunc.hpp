// The objective of one curve's Newton solve: the residuals of its calibration instruments on a
// trial curve, their finite-difference Jacobian and their derivatives in parent pillars.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "indices/marketindex.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/solvers/solvertraits.hpp"
#include "quotes/calibrationinstrument.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/bootstrapping/bootstrapstep.hpp"
#include "rates/bootstrapping/solvedcurves.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

namespace detail {

struct ObjectivePlan;

// The instruments priced without a plan that read a curve, learned once from the times they
// read it at (their dates fix those, the factors do not): per pillar where the curve is
// interpolated locally, and in all. A Jacobian column or a parent bump re-prices only these.
struct CurveReaders {
  indices::MarketIndex index;
  std::vector<std::vector<std::uint32_t>> by_pillar;
  std::vector<std::uint32_t> any;

  [[nodiscard]] std::span<const std::uint32_t> of(std::optional<std::size_t> pillar) const {
    if (pillar && *pillar < by_pillar.size()) return by_pillar[*pillar];
    return any;
  }
};

}  // namespace detail

// The objective of one curve's solve: the residuals of its instruments against the trial curve
// with discount factors 1 followed by x, and their finite-difference Jacobian.
//
// Swap-like instruments on a log-linear or linear trial curve, and bonds on a log-linear one, are
// priced from a plan made once (`detail::ObjectivePlan`): every discount factor they read is a
// fixed (curve, segment, weight) reference on a curve of the trial's method (any other curve is
// sampled), so a trial prices them with one interpolation per distinct reference. A Jacobian
// column or a parent pillar bump recomputes only the references on the two segments around the
// moved pillar and re-sums, in order, only the instruments that read them; this changes no bit
// of the others. Every other instrument is priced by the bootstrap step evaluation at each
// trial, and a column or bump re-prices only those that read the moved pillar.
class BootstrapObjectiveFunc {
 public:
  BootstrapObjectiveFunc(std::vector<double> times, indices::MarketIndex index,
                         std::span<const quotes::CalibrationInstrument> instruments,
                         const SolvedCurves& solved, const BootstrapDiscountPolicy& policy,
                         const quotes::FxStore& fx_store, const quotes::FixingStore* fixing_store,
                         time::Date reference_date, math::Interpolator interpolator,
                         time::DayCounter day_counter);
  ~BootstrapObjectiveFunc();
  BootstrapObjectiveFunc(const BootstrapObjectiveFunc&) = delete;
  BootstrapObjectiveFunc& operator=(const BootstrapObjectiveFunc&) = delete;

  [[nodiscard]] BootstrappedCurve create_trial_curve(const std::vector<double>& x) const;
  [[nodiscard]] utils::Result<std::vector<double>> call(const std::vector<double>& x) const;
  [[nodiscard]] utils::Result<math::Matrix> jacobian(const std::vector<double>& x) const;
  // Every instrument priced by the bootstrap step evaluation (the fixings of this trial stay in
  // the floating coupons).
  [[nodiscard]] utils::Result<std::vector<double>> call_generic(const std::vector<double>& x) const;
  // The residuals at x with `bumped` standing in for the solved curve of its index, whose
  // factor at `position` alone differs from the solved one (no position: any change).
  [[nodiscard]] utils::Result<std::vector<double>> call_with_parent(
      const std::vector<double>& x, const BootstrappedCurve& bumped,
      std::optional<std::size_t> position) const;
  // d residual_i / d quote_i at x.
  [[nodiscard]] utils::Result<std::vector<double>> quote_sensitivities(
      const std::vector<double>& x) const;

 private:
  // The trial curve moved to factors 1 followed by x; the base point is dropped.
  void set_trial(const std::vector<double>& x) const;
  // A step pricing on the trial curve, `shadow` (if any) standing in for a parent.
  [[nodiscard]] BootstrapStep step_on_trial(const BootstrappedCurve* shadow) const;
  [[nodiscard]] utils::Result<void> evaluate_base(const std::vector<double>& x) const;
  // The residuals with pillar `pillar` of plan slot `slot` (0: the trial curve) set to `value`,
  // `shadow` standing in for a parent in the instruments priced without a plan, of which only
  // `generic` can have moved.
  [[nodiscard]] utils::Result<void> perturbed(std::optional<std::size_t> slot, std::size_t pillar,
                                              double value, const BootstrappedCurve* shadow,
                                              std::span<const std::uint32_t> generic,
                                              std::vector<double>& out) const;
  // The instruments `generic` (priced without a plan) into `out`, priced in one step on the
  // trial curve.
  [[nodiscard]] utils::Result<void> price_generic(const BootstrappedCurve* shadow,
                                                  std::span<const std::uint32_t> generic,
                                                  std::vector<double>& out) const;
  // Which instruments priced without a plan read `curve`: the trial curve itself (no shadow),
  // or a parent standing in as `shadow`.
  [[nodiscard]] detail::CurveReaders learn_readers(const BootstrappedCurve& curve,
                                                   const BootstrappedCurve* shadow) const;
  // Those of a parent, learned on its first bump.
  [[nodiscard]] const detail::CurveReaders& parent_readers(const BootstrappedCurve& parent) const;

  std::vector<double> times_;
  indices::MarketIndex index_;
  std::span<const quotes::CalibrationInstrument> instruments_;
  const SolvedCurves* solved_;
  const BootstrapDiscountPolicy* policy_;
  const quotes::FxStore* fx_store_;
  const quotes::FixingStore* fixing_store_;
  time::Date reference_date_;
  math::Interpolator interpolator_;
  time::DayCounter day_counter_;
  // The trial curve and the plan, rewritten in place by each evaluation (single-threaded by
  // design).
  mutable BootstrappedCurve trial_;
  std::unique_ptr<detail::ObjectivePlan> plan_;
  detail::CurveReaders trial_readers_;
  mutable std::vector<detail::CurveReaders> parent_readers_;  // of the parents bumped so far
  // The last base point and every residual there.
  mutable std::vector<double> base_x_;
  mutable bool has_base_ = false;
  mutable std::vector<double> base_residuals_;
};

}  // namespace kestrix::rates
