// The market of one bootstrap trial: the curves solved so far, the trial curve under its own
// index (looked up before them, never copied into them), the discount policy, the FX store, the
// optional fixing store and the valuation date. It only borrows what it refers to.
#pragma once

#include <optional>

#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/bootstrapping/solvedcurves.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

class BootstrapStep {
 public:
  BootstrapStep(const SolvedCurves& curves, const BootstrappedCurve& trial,
                const BootstrapDiscountPolicy& policy, const quotes::FxStore& fx_store,
                const quotes::FixingStore* fixing_store)
      : curves_(&curves),
        trial_(&trial),
        policy_(&policy),
        fx_store_(&fx_store),
        fixing_store_(fixing_store),
        reference_date_(trial.reference_date) {}

  // A curve that shadows the solved curve of its index (a bumped parent); the trial still wins.
  void shadow(const BootstrappedCurve* curve) noexcept { shadow_ = curve; }

  // The curve held for exactly that index, or none.
  [[nodiscard]] const BootstrappedCurve* get(const indices::MarketIndex& index) const {
    if (trial_->market_index == index) return trial_;
    if (shadow_ != nullptr && shadow_->market_index == index) return shadow_;
    return curves_->find(index);
  }

  // The stored fixing on exactly that date; none without a store, a series or a value.
  [[nodiscard]] std::optional<double> fixing(const indices::MarketIndex& index,
                                             time::Date date) const;

  // None for a leg without market index; NotFoundErr "Missing forward curve {}".
  [[nodiscard]] utils::Result<const BootstrappedCurve*> forward_curve_for_leg(
      const instruments::Leg<double>& leg) const;
  // By the policy's rule for the leg; NotFoundErr "Missing discount curve {}".
  [[nodiscard]] utils::Result<const BootstrappedCurve*> discount_curve_for_leg(
      const instruments::Leg<double>& leg) const;

  [[nodiscard]] const BootstrapDiscountPolicy& policy() const noexcept { return *policy_; }
  [[nodiscard]] const quotes::FxStore& fx_store() const noexcept { return *fx_store_; }
  [[nodiscard]] time::Date reference_date() const noexcept { return reference_date_; }

 private:
  const SolvedCurves* curves_;
  const BootstrappedCurve* trial_;
  const BootstrappedCurve* shadow_ = nullptr;
  const BootstrapDiscountPolicy* policy_;
  const quotes::FxStore* fx_store_;
  const quotes::FixingStore* fixing_store_;
  time::Date reference_date_;
};

}  // namespace kestrix::rates
