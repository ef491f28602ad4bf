// Builds a market's interest-rate curves from their definitions: resolves every definition
// against the quotes, orders the curves by their dependencies and builds each one as a
// composite, from direct quotes, or by a Newton solve over all its pillars at once. Every curve
// comes out twice: the AD curve element pricers use (pillar values, labels, sensitivities to its
// own and its parents' quotes) and the plain solved curve later curves are priced against.
//
// Callers: eager initialisation calls `bootstrap_with_snapshots`; on-demand construction resolves
// one definition itself and calls `construct_curve` with the curves built so far.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/elements/curveelement.hpp"
#include "indices/marketindex.hpp"
#include "math/solvers/solvertraits.hpp"
#include "quotes/calibrationinstrument.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quoteselector.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "rates/bootstrapping/solvedcurves.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

namespace detail {

// Why a finished solve does not calibrate its curve: a NaN residual, or the step limit reached
// with a largest residual not below 1e-8 (the first NaN or the largest residual is named). None
// when the curve reprices its quotes.
[[nodiscard]] std::optional<utils::KXError> calibration_failure(
    const indices::MarketIndex& index, std::span<const quotes::CalibrationInstrument> instruments,
    const std::vector<double>& residuals, bool limit_reached, int steps);

}  // namespace detail

using CurveElementMap = std::unordered_map<indices::MarketIndex, core::DiscountCurveElement>;

struct BootstrapResult {
  CurveElementMap elements;
  SolvedCurves solved;  // in build order
};

namespace detail {
struct ObjectivePlan;
struct CurveReaders;
}  // namespace detail

// The objective of one curve's solve: the residuals of its instruments against the trial curve
// with discount factors 1 followed by x, and their finite-difference Jacobian.
//
// Swap-like instruments on a log-linear or linear trial curve, and bonds on a log-linear one, are
// priced from a plan made once: every discount factor they read is a fixed (curve, segment,
// weight) reference on a curve of the trial's method (any other curve is sampled), so a trial
// prices them with one interpolation per distinct reference. A Jacobian column or a parent
// pillar bump recomputes only the references on the two segments around the moved pillar and
// re-sums, in order, only the instruments that read them; this changes no bit of the others.
// Every other instrument is priced by the bootstrap step evaluation at each trial, and a column
// or bump re-prices only those that read the moved pillar.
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
  // The trial curve, rewritten in place by each evaluation (single-threaded by design).
  mutable BootstrappedCurve trial_;
  std::unique_ptr<detail::ObjectivePlan> plan_;
};

class MultiCurveBootstrapper {
 public:
  // No fixing store and an empty FX store of its own.
  MultiCurveBootstrapper(std::vector<CurveConfiguration> definitions,
                         BootstrapDiscountPolicy policy);

  // Reads both stores from now on; the bootstrapper must not outlive them.
  [[nodiscard]] MultiCurveBootstrapper with_market_stores(
      const quotes::FxStore& fx_store, const quotes::FixingStore& fixing_store) &&;

  // Resolves every definition (a collateral curve with the FX store available for its
  // cross-currency quotes), orders them and builds them; the first failure discards everything.
  [[nodiscard]] utils::Result<BootstrapResult> bootstrap_with_snapshots(
      const quotes::QuoteSelector& quotes, quotes::Level level) const;

  // One resolved definition against the curves built before it; neither map is changed.
  [[nodiscard]] utils::Result<std::pair<core::DiscountCurveElement, BootstrappedCurve>>
  construct_curve(const CurveConfiguration& definition, const CurveElementMap& elements,
                  const SolvedCurves& solved) const;

  // A deep copy of the curve of an element ("Composite component {}" when absent).
  [[nodiscard]] static utils::Result<std::unique_ptr<core::ADCurveElement>>
  composite_term_structure(const CurveElementMap& elements, const indices::MarketIndex& index);
  // The AD discount curve of a calibrated definition's solved curve.
  [[nodiscard]] static utils::Result<std::unique_ptr<core::ADCurveElement>>
  calibrated_term_structure(const CurveConfiguration& definition, const BootstrappedCurve& solved);

  // The Newton solve of one calibrated curve with its own and parent quote sensitivities.
  // `newton_steps`, when given, receives the number of Newton steps taken.
  [[nodiscard]] utils::Result<BootstrappedCurve> bootstrap_next_curve(
      const indices::MarketIndex& index, const CurveConfiguration& definition,
      const SolvedCurves& solved, int* newton_steps = nullptr) const;

  [[nodiscard]] const quotes::FxStore& fx_store() const noexcept {
    return external_fx_ != nullptr ? *external_fx_ : own_fx_;
  }
  [[nodiscard]] const BootstrapDiscountPolicy& policy() const noexcept { return policy_; }
  [[nodiscard]] const std::vector<CurveConfiguration>& definitions() const noexcept {
    return definitions_;
  }

 private:
  const quotes::FixingStore* fixing_store_ = nullptr;
  std::vector<CurveConfiguration> definitions_;
  BootstrapDiscountPolicy policy_;
  quotes::FxStore own_fx_;
  const quotes::FxStore* external_fx_ = nullptr;
};

}  // namespace kestrix::rates
