// Making a bootstrap objective's pricing plan and evaluating it.
#include "rates/bootstrapping/objectiveplan.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "ad/scalar.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/overnightrate.hpp"
#include "math/interpolation/segment.hpp"
#include "rates/bootstrapping/bootstrapcalibrationinstrument.hpp"

namespace kestrix::rates::detail {

// Refreshes the whole plan from a trial vector: x holds one value per own pillar after the first,
// x[j] becoming pillar j + 1, so pillar 0 keeps the value make_plan gave it. Every reference,
// every term amount and the residual of each planned instrument are then recomputed in that order.
// Residuals of Generic instruments are not written here and keep whatever `residuals` already
// held.
void ObjectivePlan::evaluate(const std::vector<double>& x, std::vector<double>& residuals) {
  std::vector<double>& own = slots[0].values;
  for (std::size_t j = 0; j < x.size(); ++j) own[j + 1] = value_of(x[j]);
  for (std::size_t r = 0; r < refs.size(); ++r) ref_values[r] = ref_value(refs[r]);
  for (std::size_t k = 0; k < terms.size(); ++k) amounts[k] = amount(terms[k]);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    if (instruments[i].kind != PlanInstrument::Generic) residuals[i] = residual(i, false);
  }
}

void ObjectivePlan::perturb(std::size_t slot, std::size_t pillar, double value,
                            std::vector<double>& out) {
  std::vector<double>& moved = slots[slot].values;
  const double old_value = moved[pillar];
  // `value` is a discount factor; it is stored in the slot's form through value_of, as evaluate
  // stores x.
  moved[pillar] = value_of(value);
  saved_refs.clear();
  // A fresh stamp per call, so ref_stamps marks exactly the references this call recomputed.
  ++stamp;
  for (const std::uint32_t r : refs_by_pillar[slot][pillar]) {
    saved_refs.emplace_back(r, ref_values[r]);
    ref_values[r] = ref_value(refs[r]);
    ref_stamps[r] = stamp;
  }
  // Residuals are taken while the moved references still hold their perturbed values; restoring
  // first would give the unperturbed residual.
  for (const std::uint32_t i : instruments_by_pillar[slot][pillar]) out[i] = residual(i, true);
  // Each reference is listed once per pillar, so every saved value is the one evaluate left, and
  // restoring it with the pillar brings the plan back to its evaluated state.
  for (const auto& [r, v] : saved_refs) ref_values[r] = v;
  moved[pillar] = old_value;
}

// The counterpart of perturb for a sampled slot, whose curve has no pillars in the plan: every
// reference of the slot is re-read from the bumped curve and the instruments reading the slot
// write their residuals into `out`. On the first failing read the error is returned and no
// residual is written.
utils::Result<void> ObjectivePlan::resample(std::size_t slot, const BootstrappedCurve& bumped,
                                            std::vector<double>& out) {
  saved_refs.clear();
  ++stamp;
  utils::Result<void> status;
  for (const std::uint32_t r : refs_by_slot[slot]) {
    saved_refs.emplace_back(r, ref_values[r]);
    ref_stamps[r] = stamp;
    // The reference is saved and stamped before the read, so a failing one is restored along with
    // the rest.
    auto df = bumped.discount_factor_from_time(refs[r].t);
    if (!df) {
      status = std::unexpected(std::move(df.error()));
      break;
    }
    ref_values[r] = *df;
  }
  // Residuals are written only when every reference was re-read; a partial bump would mix old and
  // new factors.
  if (status) {
    for (const std::uint32_t i : instruments_by_slot[slot]) out[i] = residual(i, true);
  }
  for (const auto& [r, v] : saved_refs) ref_values[r] = v;
  return status;
}

// Slot 0 is the trial curve itself, so the search starts at 1; an index that is only the trial's
// gives none.
std::optional<std::size_t> ObjectivePlan::parent_slot(const indices::MarketIndex& index) const {
  for (std::size_t s = 1; s < slots.size(); ++s) {
    if (slots[s].index == index) return s;
  }
  return std::nullopt;
}

namespace {

// (slot, time) of a reference, for sharing equal ones.
struct RefKeyHash {
  // The slot is scaled by a large constant before the XOR, so different slots at the same time
  // seldom share a hash.
  std::size_t operator()(const std::pair<std::uint32_t, double>& key) const noexcept {
    return std::hash<double>{}(key.second) ^
           (static_cast<std::size_t>(key.first) * 0x9E3779B97F4A7C15ULL);
  }
};
using RefKeys = std::unordered_map<std::pair<std::uint32_t, double>, std::uint32_t, RefKeyHash>;

// Whether a plan can interpolate reads of a curve of method `method` from its pillars: a plan
// interpolates only curves of its trial's own method, and only the two it reproduces.
[[nodiscard]] bool plan_interpolates(const BootstrappedCurve& curve, math::Interpolator method) {
  // Any other case, for example a solved curve with a single pillar, one interpolated differently
  // from the trial, or a curve with a source, is read by sampling instead.
  return !curve.source && curve.times.size() >= 2 && curve.interpolation == method &&
         (method == math::Interpolator::LogLinear || method == math::Interpolator::Linear);
}

// Adds instruments to a plan: their curves as slots, the discount factors they read as
// references shared between them, and their cashflows as terms.
class PlanBuilder {
 public:
  // Holds pointers only, so every argument must outlive the builder; `seen_` shares references
  // across all instruments added through one builder.
  PlanBuilder(ObjectivePlan& plan, const BootstrappedCurve& trial, const SolvedCurves& solved,
              const BootstrapDiscountPolicy& policy, const BootstrapStep& step)
      : plan_(&plan), trial_(&trial), solved_(&solved), policy_(&policy), step_(&step) {}

  // Whether the instrument was planned into `p`; a refused one may leave terms behind.
  [[nodiscard]] bool plan_instrument(const quotes::CalibrationInstrument& ci,
                                     PlanInstrument& p) {
    // A trial the plan cannot interpolate refuses every instrument, leaving them all to the
    // generic path.
    if (!plan_interpolates(*trial_, trial_->interpolation)) return false;
    if (const auto* bc = std::get_if<quotes::BondCalibration>(&ci.instrument)) {
      // The plan cancels the disbursements in closed form, which rounds differently from the
      // step evaluation; log-linear curves have always been solved that way, linear ones not.
      if (trial_->interpolation != math::Interpolator::LogLinear) return false;
      return plan_bond(ci, *bc, p);
    }
    // Anything not a bond goes to plan_swap, which refuses the variants it does not recognise.
    return plan_swap(ci, p);
  }

 private:
  // The plan slot of a curve index: the trial curve, or a solved curve.
  std::optional<std::uint32_t> slot_of(const indices::MarketIndex& index) {
    ObjectivePlan& plan = *plan_;
    // Slot 0 was made from the trial's index, so reads of the trial's own curve land there before
    // the solved curves are searched.
    for (std::size_t s = 0; s < plan.slots.size(); ++s) {
      if (plan.slots[s].index == index) return static_cast<std::uint32_t>(s);
    }
    // A curve that is neither the trial nor solved yet makes the instrument unplannable.
    const BootstrappedCurve* curve = solved_->find(index);
    if (curve == nullptr) return std::nullopt;
    PlanSlot slot;
    slot.curve = curve;
    slot.index = index;
    const math::Interpolator method =
        plan.linear ? math::Interpolator::Linear : math::Interpolator::LogLinear;
    // A sampled slot keeps no times or values, so it has no pillars to perturb and is reread as a
    // whole by resample.
    slot.sampled = !plan_interpolates(*curve, method) ||
                   curve->times.size() != curve->discount_factors.size();
    if (!slot.sampled) {
      slot.times = curve->times;
      for (const double df : curve->discount_factors) {
        // A log-linear plan gives up on a curve with any non-positive or NaN factor; the partly
        // filled slot is discarded, never pushed.
        if (!plan.linear && !(df > 0.0)) return std::nullopt;
        slot.values.push_back(plan.value_of(df));
      }
    }
    plan.slots.push_back(std::move(slot));
    return static_cast<std::uint32_t>(plan.slots.size() - 1);
  }

  // A reference to the discount factor of `slot` at time t, shared with earlier equal ones;
  // none when a sampled curve cannot answer there.
  std::optional<std::uint32_t> add_ref(std::uint32_t slot, double t) {
    ObjectivePlan& plan = *plan_;
    // Keys compare with ==, so a NaN time never matches and each NaN read gets a new reference.
    if (auto it = seen_.find({slot, t}); it != seen_.end()) return it->second;
    // A sampled curve is read once here and its factor stored in the reference at planning time.
    if (plan.slots[slot].sampled) {
      auto df = plan.slots[slot].curve->discount_factor_from_time(t);
      // A failed read records nothing, so a later read at the same time tries again.
      if (!df) return std::nullopt;
      const auto id = static_cast<std::uint32_t>(plan.refs.size());
      plan.refs.push_back({slot, 0, 0, 0, 0.0, 0.0, 0.0, t, *df});
      seen_.emplace(std::pair{slot, t}, id);
      return id;
    }
    const std::vector<double>& xs = plan.slots[slot].times;
    // The interpolators' own segment searches, which differ only for a NaN time.
    const std::size_t k =
        math::detail::segment_index(std::span<const double>(xs), t, !plan.linear);
    // Example: if segment_for gives l = 1, r = 2, a = 1 on times {0, 1, 2}, t = 1.5 stores w =
    // 0.5, offset 0.5 and width 1; with a different from l, w is measured from xs[a] but scaled by
    // the width of [l, r].
    const auto [l, r, a] = math::detail::segment_for(k, xs.size());
    const double w = (t - xs[a]) / (xs[r] - xs[l]);
    const auto id = static_cast<std::uint32_t>(plan.refs.size());
    plan.refs.push_back({slot, static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(r),
                         static_cast<std::uint32_t>(a), w, t - xs[a], xs[r] - xs[l], t});
    seen_.emplace(std::pair{slot, t}, id);
    return id;
  }

  // The reference of `slot` at a date, on that curve's own clock; `answered` turns false, for
  // good, when there is none.
  std::uint32_t ref(std::uint32_t slot, time::Date date, bool& answered) {
    const BootstrappedCurve* curve = plan_->slots[slot].curve;
    // The trial's slot has no curve pointer, so its times come from the trial's day counter and
    // reference date; other slots use their own curve's, so one date can map to different times on
    // different slots.
    const double t = curve == nullptr
                         ? trial_->day_counter.year_fraction(trial_->reference_date, date)
                         : curve->day_counter.year_fraction(curve->reference_date, date);
    auto id = add_ref(slot, t);
    answered = answered && id.has_value();
    // Index 0 is only a placeholder for an unanswered read; plan_leg checks `answered` and drops
    // the leg.
    return id.value_or(0);
  }

  // A floating coupon as a term paying on `disc` with its fixing from `fwd`, if the plan
  // reproduces its rate: a simple term rate, or the telescoping overnight compound.
  bool plan_floating(const instruments::Leg<double>& leg,
                     const instruments::FloatingRateCoupon<double>& fl, double s,
                     std::uint32_t disc, std::optional<std::uint32_t> fwd, bool& answered,
                     PlanTerm& term) {
    // A coupon on a leg without an index, or in a bond, whose leg is planned without a forward
    // slot, is refused here.
    if (!fwd || !leg.market_index) return false;
    auto details = leg.market_index->rate_index_details();
    if (!details) return false;
    term.coef = s;
    // tcn is the coupon's accrual fraction on its own day counter times its notional; a 0.25
    // fraction on 1,000,000 gives 250,000.
    term.tcn =
        fl.day_counter.year_fraction(fl.accrual_start_date, fl.accrual_end_date) * fl.notional;
    term.spread = fl.spread;
    if (!fl.overnight_conventions()) {
      const RateDefinition definition = details->rate_definition();
      // Only simply compounded term rates are reproduced; tau then uses the index's day counter,
      // which may differ from the coupon's.
      if (definition.compounding() != Compounding::Simple) return false;
      term.kind = PlanTerm::TermFloating;
      term.tau =
          definition.day_counter().year_fraction(fl.accrual_start_date, fl.accrual_end_date);
    } else {
      // Only the telescoping form of the overnight rate: no lookback or lockout, compounded
      // without daily spread, nothing fixed yet; an end on a holiday adds its partial
      // observation, with actual day counts only (as the coupon's own rate does).
      const auto& conventions = *fl.overnight_conventions();
      auto index_details = fl.index.rate_index_details();
      if (!index_details) return false;
      const time::Calendar calendar = index_details->calendar();
      // Any lookback, lockout, non-compound averaging, daily spread compounding, accrual starting
      // before the step's reference date, or an overnight index other than the leg's, the one
      // `fwd` was taken from, refuses the coupon.
      if (conventions.lookback_days != 0 || conventions.lockout_days != 0 ||
          conventions.averaging != instruments::OvernightAveraging::Compound ||
          conventions.compound_spread_daily || fl.accrual_start_date < step_->reference_date() ||
          !(fl.index == *leg.market_index)) {
        return false;
      }
      term.kind = PlanTerm::OvernightFloating;
      term.tau = fl.day_counter.year_fraction(fl.accrual_start_date, fl.accrual_end_date);
      const bool start_open = calendar.is_business_day(fl.accrual_start_date);
      const bool end_open = calendar.is_business_day(fl.accrual_end_date);
      // When both accrual ends are business days the coupon is planned between its accrual dates
      // by the common code below.
      if (!start_open || !end_open) {
        if (conventions.observation_shift ||
            !instruments::detail::telescopes_inside(fl.day_counter)) {
          return false;
        }
        // On a holiday end the full observations run from first_full to last_full; head and tail
        // each cover one partial observation.
        const auto [first_fixing, first_full, last_full, after_end] =
            instruments::detail::accrual_business_days(calendar, fl.accrual_start_date,
                                                       fl.accrual_end_date);
        // The first fixing must not precede the reference date, and at least one full observation
        // must lie between first_full and last_full.
        if (first_fixing < step_->reference_date() || !(first_full < last_full)) return false;
        const time::DayCounter index_day_counter = index_details->rate_definition().day_counter();
        if (!start_open) {
          term.head = ref(*fwd, first_fixing, answered);
          // The head weight scales the partial observation to the coupon's accrual: an accrual
          // starting on a Saturday with its observation running Friday to Monday gives 2 days over
          // 3, that is 2/3, when both fractions count days alike.
          term.head_weight = fl.day_counter.year_fraction(fl.accrual_start_date, first_full) /
                             instruments::detail::observation_year_fraction(
                                 fl.day_counter, index_day_counter, first_fixing, first_full);
        }
        if (!end_open) {
          term.tail = ref(*fwd, after_end, answered);
          term.tail_weight = fl.day_counter.year_fraction(last_full, fl.accrual_end_date) /
                             instruments::detail::observation_year_fraction(
                                 fl.day_counter, index_day_counter, last_full, after_end);
        }
        // tau stays the coupon's full accrual fraction, while start and end below take the full
        // observations' dates rather than the accrual's.
        if (!(term.tau > 0.0)) return false;
        term.start = ref(*fwd, first_full, answered);
        term.end = ref(*fwd, last_full, answered);
        term.pay = ref(disc, fl.payment_date, answered);
        return true;
      }
    }
    // A zero or NaN accrual fraction refuses the coupon before any reference is added on this
    // path.
    if (!(term.tau > 0.0)) return false;
    // start and end read the forward slot, pay reads the discount slot.
    term.start = ref(*fwd, fl.accrual_start_date, answered);
    term.end = ref(*fwd, fl.accrual_end_date, answered);
    term.pay = ref(disc, fl.payment_date, answered);
    return true;
  }

  // The leg's cashflows as terms, discounted on `disc` and fixed on `fwd`; false if any one
  // cannot be planned.
  bool plan_leg(const instruments::Leg<double>& leg, std::uint32_t disc,
                std::optional<std::uint32_t> fwd) {
    // s, the leg's side sign, signs every coefficient; disbursements take -s, opposite to coupons
    // and redemptions.
    const double s = core::sign(leg.side);
    bool answered = true;
    for (const auto& cashflow : leg.cashflows) {
      PlanTerm term;
      if (const auto* fixed = std::get_if<instruments::FixedRateCoupon<double>>(&cashflow)) {
        term.coef = s * fixed->amount();
        term.pay = ref(disc, fixed->payment_date, answered);
      } else if (const auto* red = std::get_if<instruments::Redemption>(&cashflow)) {
        term.coef = s * red->amount;
        term.pay = ref(disc, red->payment_date, answered);
      } else if (const auto* dis = std::get_if<instruments::Disbursement>(&cashflow)) {
        term.coef = -s * dis->amount;
        term.pay = ref(disc, dis->payment_date, answered);
      } else if (const auto* fl = std::get_if<instruments::FloatingRateCoupon<double>>(&cashflow)) {
        if (!plan_floating(leg, *fl, s, disc, fwd, answered, term)) return false;
      } else {
        return false;
      }
      // A cashflow with any unanswered read refuses the whole leg; terms pushed for earlier
      // cashflows stay until make_plan truncates them.
      if (!answered) return false;
      plan_->terms.push_back(term);
    }
    return true;
  }

  // A bond as its coupons and redemptions per unit disbursed against its target price.
  bool plan_bond(const quotes::CalibrationInstrument& ci, const quotes::BondCalibration& bc,
                 PlanInstrument& p) {
    const auto& bond = bc.bond;
    // A bond without a discount index, or whose discount curve is not solved, is refused.
    const std::optional<std::uint32_t> slot =
        bond.discount_index_ ? slot_of(*bond.discount_index_) : std::nullopt;
    double disbursed = 0.0;
    for (const auto& cf : bond.leg.cashflows) {
      if (const auto* d = std::get_if<instruments::Disbursement>(&cf)) disbursed += d->amount;
    }
    std::optional<double> target;
    // Anchor-price calibration takes the quote as the price; otherwise the quote is a yield turned
    // into a price on the quote's yield day counter and the bond's units, and no price refuses the
    // bond.
    if (bc.strategy == quotes::BondCalibrationStrategy::AnchorPrice) {
      target = ci.value;
    } else if (auto q = BootstrapStepEvaluation(*step_).yield_price(
                   bond.leg, ci.quote.details.yield_day_counter, bond.units, ci.value)) {
      target = *q;
    }
    // Disbursements whose sum is smaller in size than machine epsilon are refused, since the bond
    // is planned per unit disbursed.
    if (!slot || !target || !(std::abs(disbursed) >= std::numeric_limits<double>::epsilon()))
      return false;
    // Coupons and redemptions on one range; the disbursements cancel in pv / s + W.
    instruments::Leg<double> paying = bond.leg;
    // Disbursements leave the terms and are carried as bond_disbursed, which the closed-form
    // cancellation uses.
    std::erase_if(paying.cashflows, [](const auto& cf) {
      return std::holds_alternative<instruments::Disbursement>(cf);
    });
    // A fixed side makes the coupon signs independent of the bond's own side.
    paying.side = core::Side::LongReceive;
    const auto begin = static_cast<std::uint32_t>(plan_->terms.size());
    // No forward slot is passed, so any floating coupon in the bond refuses it.
    if (!plan_leg(paying, *slot, std::nullopt)) return false;
    p.kind = PlanInstrument::Bond;
    p.legs[0] = {begin, static_cast<std::uint32_t>(plan_->terms.size())};
    p.bond_base = bond.units;
    p.bond_disbursed = disbursed;
    p.bond_target = *target;
    return true;
  }

  // A swap, basis swap or cross-currency swap as its first two legs, each on its own curves.
  bool plan_swap(const quotes::CalibrationInstrument& ci, PlanInstrument& p) {
    const std::vector<instruments::Leg<double>>* legs = nullptr;
    if (const auto* ois = std::get_if<instruments::OvernightIndexSwap>(&ci.instrument))
      legs = &ois->legs;
    if (const auto* swap = std::get_if<instruments::Swap<double>>(&ci.instrument))
      legs = &swap->legs;
    if (const auto* basis = std::get_if<instruments::BasisSwap<double>>(&ci.instrument))
      legs = &basis->legs;
    std::optional<double> fx;
    // Sets the legs of either cross-currency type and reads the domestic-to-foreign rate from the
    // step's FX store as a plain value, dropping its derivatives.
    const auto cross = [&](const auto& swap) {
      legs = &swap.legs;
      if (auto rate =
              step_->fx_store().get_fx_rate(swap.domestic_currency, swap.foreign_currency)) {
        fx = ad::value(*rate);
      }
    };
    if (const auto* ff =
            std::get_if<instruments::FixFloatCrossCurrencySwap<double>>(&ci.instrument))
      cross(*ff);
    if (const auto* ff =
            std::get_if<instruments::FloatFloatCrossCurrencySwap<double>>(&ci.instrument))
      cross(*ff);
    // A cross-currency swap without an FX rate is refused; legs beyond the first two are never
    // planned.
    const bool is_cross =
        std::holds_alternative<instruments::FixFloatCrossCurrencySwap<double>>(ci.instrument) ||
        std::holds_alternative<instruments::FloatFloatCrossCurrencySwap<double>>(ci.instrument);
    if (is_cross && !fx) return false;
    if (legs == nullptr || legs->size() < 2) return false;
    for (std::size_t l = 0; l < 2; ++l) {
      const instruments::Leg<double>& leg = (*legs)[l];
      // Each leg's discount curve comes from the policy; a leg without one, or whose discount or
      // forward curve is unsolved, refuses the swap.
      auto disc_index = policy_->discount_index_for(leg);
      const std::optional<std::uint32_t> disc =
          disc_index ? slot_of(*disc_index) : std::nullopt;
      std::optional<std::uint32_t> fwd;
      if (leg.market_index) fwd = slot_of(*leg.market_index);
      const auto begin = static_cast<std::uint32_t>(plan_->terms.size());
      if (!disc || (leg.market_index && !fwd) || !plan_leg(leg, *disc, fwd)) return false;
      p.legs[l] = {begin, static_cast<std::uint32_t>(plan_->terms.size())};
    }
    p.kind = is_cross ? PlanInstrument::CrossCurrency : PlanInstrument::SwapLike;
    if (fx) p.fx = *fx;
    return true;
  }

  ObjectivePlan* plan_;
  const BootstrappedCurve* trial_;
  const SolvedCurves* solved_;
  const BootstrapDiscountPolicy* policy_;
  const BootstrapStep* step_;
  RefKeys seen_;
};

// Which references and planned instruments read each pillar of an interpolated slot, and each
// sampled slot as a whole.
void index_readers(ObjectivePlan& plan) {
  // Per-pillar lists are sized by each slot's pillar count, so sampled slots, which keep no times,
  // get none and are served by the per-slot lists.
  plan.refs_by_pillar.resize(plan.slots.size());
  plan.instruments_by_pillar.resize(plan.slots.size());
  for (std::size_t s = 0; s < plan.slots.size(); ++s) {
    plan.refs_by_pillar[s].resize(plan.slots[s].times.size());
    plan.instruments_by_pillar[s].resize(plan.slots[s].times.size());
  }
  plan.refs_by_slot.resize(plan.slots.size());
  plan.instruments_by_slot.resize(plan.slots.size());
  for (std::uint32_t r = 0; r < plan.refs.size(); ++r) {
    const PlanRef& ref = plan.refs[r];
    if (plan.slots[ref.slot].sampled) {
      plan.refs_by_slot[ref.slot].push_back(r);
      continue;
    }
    auto& by = plan.refs_by_pillar[ref.slot];
    by[ref.l].push_back(r);
    // An interpolated reference is listed under its left, right and anchor pillars, once each even
    // when they coincide.
    if (ref.r != ref.l) by[ref.r].push_back(r);
    if (ref.a != ref.l && ref.a != ref.r) by[ref.a].push_back(r);
  }
  for (std::uint32_t i = 0; i < plan.instruments.size(); ++i) {
    const PlanInstrument& p = plan.instruments[i];
    if (p.kind == PlanInstrument::Generic) continue;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> read;
    std::vector<std::uint32_t> sampled;
    for (const auto& range : p.legs) {
      for (std::uint32_t k = range.first; k < range.second; ++k) {
        const PlanTerm& term = plan.terms[k];
        // Only pay, start and end references are gathered; a Fixed term reads just its pay.
        for (const std::uint32_t r : {term.pay, term.start, term.end}) {
          if (term.kind == PlanTerm::Fixed && r != term.pay) continue;
          const PlanRef& ref = plan.refs[r];
          if (plan.slots[ref.slot].sampled) {
            sampled.push_back(ref.slot);
            continue;
          }
          read.emplace_back(ref.slot, ref.l);
          read.emplace_back(ref.slot, ref.r);
          read.emplace_back(ref.slot, ref.a);
        }
      }
    }
    // Sorting and deduplicating list each instrument once per pillar and per sampled slot, in
    // ascending instrument order, however many of its terms read it.
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    std::sort(sampled.begin(), sampled.end());
    sampled.erase(std::unique(sampled.begin(), sampled.end()), sampled.end());
    for (const auto& [slot, pillar] : read) plan.instruments_by_pillar[slot][pillar].push_back(i);
    for (const std::uint32_t slot : sampled) plan.instruments_by_slot[slot].push_back(i);
  }
}

}  // namespace

// Builds a plan with slot 0 as the trial curve: each instrument gets one entry in its own
// position, planned or refused, so plan.instruments[i] pairs with residual i. Reader indexes and
// value buffers are sized last, once all references and terms exist; ref_values stay unfilled
// until evaluate.
std::unique_ptr<ObjectivePlan> make_plan(std::span<const quotes::CalibrationInstrument> instruments,
                                         const BootstrappedCurve& trial, const SolvedCurves& solved,
                                         const BootstrapDiscountPolicy& policy,
                                         const BootstrapStep& step) {
  auto plan = std::make_unique<ObjectivePlan>();
  PlanSlot own;
  own.index = trial.market_index;
  own.times = trial.times;
  // linear is set before the own slot's values and before any solved slot is added, because
  // slot_of reads it.
  plan->linear = trial.interpolation == math::Interpolator::Linear;
  // Every own pillar starts at the value of a unit discount factor; evaluate never writes pillar
  // 0, so it stays there.
  own.values.assign(trial.times.size(), plan->value_of(1.0));
  plan->slots.push_back(std::move(own));

  PlanBuilder builder(*plan, trial, solved, policy, step);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    PlanInstrument p;
    const std::size_t terms_before = plan->terms.size();
    // A refused instrument has its terms truncated away, its entry reset to a default and its
    // position recorded in `generic`.
    if (!builder.plan_instrument(instruments[i], p)) {
      // References made for a refused instrument stay: nothing reads them but the re-evaluation.
      plan->terms.resize(terms_before);
      p = PlanInstrument{};
      plan->generic.push_back(static_cast<std::uint32_t>(i));
    }
    plan->instruments.push_back(p);
  }

  index_readers(*plan);
  plan->ref_values.resize(plan->refs.size());
  // Stamps start at 0 for every reference.
  plan->ref_stamps.assign(plan->refs.size(), 0);
  plan->amounts.resize(plan->terms.size());
  return plan;
}

}  // namespace kestrix::rates::detail
