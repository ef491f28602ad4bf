// The pricing plan of a bootstrap objective: swap-like instruments on a log-linear or linear
// trial curve, and bonds on a log-linear one, reduced once to fixed discount-factor references,
// so that a trial, a Jacobian column or a parent bump re-sums only what it moves.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "indices/marketindex.hpp"
#include "quotes/calibrationinstrument.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/bootstrapping/bootstrapstep.hpp"
#include "rates/bootstrapping/solvedcurves.hpp"
#include "rates/compounding.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates::detail {

// A discount factor read by a planned instrument, interpolated on the segment (l, r) anchored at
// a of its curve: exp(L[a] + (L[r] - L[l]) w) on the log factors L of a log-linear curve, and
// ((D[r] - D[l]) dt) / width + D[a] on the factors D of a linear one, the linear interpolator's
// own expression, so that linear curves solve to the same bits with and without a plan.
struct PlanRef {
  std::uint32_t slot;
  std::uint32_t l;
  std::uint32_t r;
  std::uint32_t a;
  double w;
  double dt;
  double width;
  double t;
  double sampled = 0.0;  // the factor of a sampled slot, read once
};

// One cashflow of a planned leg. Fixed: coef × D[pay]. Term floating: fixing from D[start] /
// D[end] over tau (a rate of simple compounding; 0 within 1e-12 of a unit factor). Overnight
// floating: (D[start] / D[end] − 1) / tau. Both pay (tcn × (fixing + spread)) × sign × D[pay].
struct PlanTerm {
  enum Kind : std::uint8_t { Fixed, TermFloating, OvernightFloating };
  Kind kind = Fixed;
  std::uint32_t pay = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  double coef = 0.0;
  double tcn = 0.0;
  double spread = 0.0;
  double tau = 0.0;
  // An overnight coupon starting or ending on a holiday: its partial first or last observation,
  // from the reference `head` to `start` or from `end` to `tail`, weighted by accrued over
  // observed year fraction; kNone when the coupon has none.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t head = kNone;
  std::uint32_t tail = kNone;
  double head_weight = 0.0;
  double tail_weight = 0.0;
};

struct PlanInstrument {
  enum Kind : std::uint8_t { Generic, SwapLike, CrossCurrency, Bond };
  Kind kind = Generic;
  // Swap-like: the two legs' terms; bond: [0] coupons and redemptions, [1] disbursements.
  std::array<std::pair<std::uint32_t, std::uint32_t>, 2> legs{};
  double bond_base = 0.0;
  double bond_disbursed = 0.0;
  double bond_target = 0.0;  // the quoted price, or the price at the quoted yield
  double fx = 1.0;           // cross-currency: units of foreign currency per domestic unit
};

// A curve the planned instruments read. A log-linear curve without source is interpolated from
// its log factors; any other solved curve is sampled once per reference and, when bumped as a
// parent, sampled again.
struct PlanSlot {
  const BootstrappedCurve* curve = nullptr;  // none for the trial curve
  bool sampled = false;
  indices::MarketIndex index;
  std::vector<double> times;
  std::vector<double> values;  // the factors of a linear plan, their logarithms otherwise
};

struct ObjectivePlan {
  // The trial's method: linear, or log-linear. Curves of any other method are sampled.
  bool linear = false;
  std::vector<PlanSlot> slots;  // [0] the trial curve
  std::vector<PlanRef> refs;
  std::vector<PlanTerm> terms;
  std::vector<PlanInstrument> instruments;
  // Per slot and pillar, the references and the planned instruments that read that pillar.
  std::vector<std::vector<std::vector<std::uint32_t>>> refs_by_pillar;
  std::vector<std::vector<std::vector<std::uint32_t>>> instruments_by_pillar;
  // Per sampled slot, its references and the planned instruments that read it.
  std::vector<std::vector<std::uint32_t>> refs_by_slot;
  std::vector<std::vector<std::uint32_t>> instruments_by_slot;
  std::vector<std::uint32_t> generic;  // instruments priced without a plan

  // The state at the last evaluated point: reference values and each term's amount (the factor
  // of its discount factor).
  std::vector<double> ref_values;
  std::vector<double> amounts;
  // References changed by the current perturbation carry the current stamp.
  std::vector<std::uint32_t> ref_stamps;
  std::uint32_t stamp = 0;
  // Scratch of a perturbed evaluation.
  std::vector<std::pair<std::uint32_t, double>> saved_refs;

  // The trial curve at factors 1 followed by x: the residuals of the planned instruments into
  // `residuals` (one entry per instrument; the others are left alone).
  void evaluate(const std::vector<double>& x, std::vector<double>& residuals);
  // Pillar `pillar` of slot `slot` set to `value`: the planned instruments that read it re-priced
  // into `out`, and the plan left at the evaluated point.
  void perturb(std::size_t slot, std::size_t pillar, double value, std::vector<double>& out);
  // Sampled slot `slot` read from `bumped` instead: the planned instruments that read it
  // re-priced into `out`, and the plan left at the evaluated point. Fails where `bumped` cannot
  // answer.
  [[nodiscard]] utils::Result<void> resample(std::size_t slot, const BootstrappedCurve& bumped,
                                             std::vector<double>& out);
  // The slot of a solved curve the plan reads, none if it reads none of that index.
  [[nodiscard]] std::optional<std::size_t> parent_slot(const indices::MarketIndex& index) const;

  [[nodiscard]] double ref_value(const PlanRef& ref) const {
    if (slots[ref.slot].sampled) return ref.sampled;
    const std::vector<double>& v = slots[ref.slot].values;
    if (linear) return ((v[ref.r] - v[ref.l]) * ref.dt) / ref.width + v[ref.a];
    return std::exp(v[ref.a] + (v[ref.r] - v[ref.l]) * ref.w);
  }

  [[nodiscard]] double value_of(double discount_factor) const {
    return linear ? discount_factor : std::log(discount_factor);
  }

  // What a term pays per unit of its discount factor.
  [[nodiscard]] double amount(const PlanTerm& term) const {
    if (term.kind == PlanTerm::Fixed) return term.coef;
    const double c = ref_values[term.start] / ref_values[term.end];
    double fixing = 0.0;
    if (term.kind == PlanTerm::OvernightFloating) {
      double product = c;
      if (term.head != PlanTerm::kNone) {
        product = (1.0 + (ref_values[term.head] / ref_values[term.start] - 1.0) *
                             term.head_weight) * product;
      }
      if (term.tail != PlanTerm::kNone) {
        product = product * (1.0 + (ref_values[term.end] / ref_values[term.tail] - 1.0) *
                                        term.tail_weight);
      }
      fixing = simple_rate(product, term.tau);
    } else if (!(std::fabs(c - 1.0) < 1e-12)) {
      fixing = simple_rate(c, term.tau);
    }
    return term.coef * (term.tcn * (fixing + term.spread));
  }

  [[nodiscard]] bool changed(const PlanTerm& term) const {
    if (ref_stamps[term.pay] == stamp) return true;
    if (term.kind == PlanTerm::Fixed) return false;
    if (ref_stamps[term.start] == stamp || ref_stamps[term.end] == stamp) return true;
    return (term.head != PlanTerm::kNone && ref_stamps[term.head] == stamp) ||
           (term.tail != PlanTerm::kNone && ref_stamps[term.tail] == stamp);
  }

  // The leg's value in term order; `perturbed`: amounts of unchanged terms come from the
  // evaluated point.
  [[nodiscard]] double leg_sum(std::pair<std::uint32_t, std::uint32_t> range,
                               bool perturbed) const {
    double sum = 0.0;
    for (std::uint32_t k = range.first; k < range.second; ++k) {
      const PlanTerm& term = terms[k];
      const double a = perturbed && changed(term) ? amount(term) : amounts[k];
      sum = std::fma(a, ref_values[term.pay], sum);
    }
    return sum;
  }

  [[nodiscard]] double residual(std::size_t i, bool perturbed) const {
    const PlanInstrument& p = instruments[i];
    if (p.kind == PlanInstrument::SwapLike)
      return leg_sum(p.legs[0], perturbed) + leg_sum(p.legs[1], perturbed);
    if (p.kind == PlanInstrument::CrossCurrency) {
      return leg_sum(p.legs[0], perturbed) + leg_sum(p.legs[1], perturbed) / p.fx;
    }
    // Bond: coupons and redemptions per unit disbursed, times the base.
    return p.bond_base * leg_sum(p.legs[0], perturbed) / p.bond_disbursed - p.bond_target;
  }
};

// The plan of every instrument it can take, on `trial` (its factors are not read) and the solved
// curves; the others are listed as generic. `step` gives the FX rates and the reference date.
[[nodiscard]] std::unique_ptr<ObjectivePlan> make_plan(
    std::span<const quotes::CalibrationInstrument> instruments, const BootstrappedCurve& trial,
    const SolvedCurves& solved, const BootstrapDiscountPolicy& policy, const BootstrapStep& step);

}  // namespace kestrix::rates::detail
