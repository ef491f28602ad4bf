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
#include "quotes/calibrationinstrument.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quoteselector.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/bootstrapobjectivefunc.hpp"  // the objective of its solves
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
