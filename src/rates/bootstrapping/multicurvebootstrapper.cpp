// The multi-curve bootstrapper and the solve of one curve.
#include "rates/bootstrapping/multicurvebootstrapper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "math/interpolation/segment.hpp"
#include "math/solvers/vectornewton.hpp"
#include "rates/bootstrapping/bootstrapcalibrationinstrument.hpp"
#include "rates/bootstrapping/bootstrapstep.hpp"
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

// ---------------------------------------------------------------------------------------------
// The objective and its pricing plan.

namespace detail {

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
// (slot, time) of a reference, for sharing equal ones.
struct RefKeyHash {
  std::size_t operator()(const std::pair<std::uint32_t, double>& key) const noexcept {
    return std::hash<double>{}(key.second) ^
           (static_cast<std::size_t>(key.first) * 0x9E3779B97F4A7C15ULL);
  }
};
using RefKeys = std::unordered_map<std::pair<std::uint32_t, double>, std::uint32_t, RefKeyHash>;

struct PlanSlot {
  const BootstrappedCurve* curve = nullptr;  // none for the trial curve
  bool sampled = false;
  indices::MarketIndex index;
  std::vector<double> times;
  std::vector<double> values;  // the factors of a linear plan, their logarithms otherwise
};

// Whether a plan can interpolate reads of a curve of method `method` from its pillars: a plan
// interpolates only curves of its trial's own method, and only the two it reproduces.
[[nodiscard]] inline bool plan_interpolates(const BootstrappedCurve& curve,
                                            math::Interpolator method) {
  return !curve.source && curve.times.size() >= 2 && curve.interpolation == method &&
         (method == math::Interpolator::LogLinear || method == math::Interpolator::Linear);
}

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
  CurveReaders trial_readers;
  std::vector<CurveReaders> parent_readers;  // of the parents bumped so far

  // The state at the last base point: reference values, each term's amount (the factor of its
  // discount factor) and the residuals.
  std::vector<double> base_x;
  bool has_base = false;
  std::vector<double> ref_values;
  std::vector<double> amounts;
  std::vector<double> residuals;
  // References changed by the current perturbation carry the current stamp.
  std::vector<std::uint32_t> ref_stamps;
  std::uint32_t stamp = 0;
  // Scratch of a perturbed evaluation.
  std::vector<std::pair<std::uint32_t, double>> saved_refs;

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
      fixing = (c - 1.0) / term.tau;
    } else if (!(std::fabs(c - 1.0) < 1e-12)) {
      fixing = (c - 1.0) / term.tau;
    }
    return term.coef * (term.tcn * (fixing + term.spread));
  }

  [[nodiscard]] bool changed(const PlanTerm& term) const {
    if (ref_stamps[term.pay] == stamp) return true;
    return term.kind != PlanTerm::Fixed &&
           (ref_stamps[term.start] == stamp || ref_stamps[term.end] == stamp);
  }

  // The leg's value in term order; `perturbed`: amounts of unchanged terms come from the base.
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

  // A reference to the discount factor of `slot` at time t, shared with earlier equal ones;
  // none when a sampled curve cannot answer there.
  std::optional<std::uint32_t> add_ref(std::uint32_t slot, double t, RefKeys& seen) {
    if (auto it = seen.find({slot, t}); it != seen.end()) return it->second;
    if (slots[slot].sampled) {
      auto df = slots[slot].curve->discount_factor_from_time(t);
      if (!df) return std::nullopt;
      const auto id = static_cast<std::uint32_t>(refs.size());
      refs.push_back({slot, 0, 0, 0, 0.0, 0.0, 0.0, t, *df});
      seen.emplace(std::pair{slot, t}, id);
      return id;
    }
    const std::vector<double>& xs = slots[slot].times;
    // The interpolators' own segment searches, which differ only for a NaN time.
    const std::size_t k =
        math::detail::segment_index(std::span<const double>(xs), t, !linear);
    const auto [l, r, a] = math::detail::segment_for(k, xs.size());
    const double w = (t - xs[a]) / (xs[r] - xs[l]);
    const auto id = static_cast<std::uint32_t>(refs.size());
    refs.push_back({slot, static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(r),
                    static_cast<std::uint32_t>(a), w, t - xs[a], xs[r] - xs[l], t});
    seen.emplace(std::pair{slot, t}, id);
    return id;
  }
};

namespace {

// The plan slot of a curve index: the trial curve, or a solved curve.
std::optional<std::uint32_t> slot_of(ObjectivePlan& plan, const indices::MarketIndex& index,
                                     const SolvedCurves& solved) {
  for (std::size_t s = 0; s < plan.slots.size(); ++s) {
    if (plan.slots[s].index == index) return static_cast<std::uint32_t>(s);
  }
  const BootstrappedCurve* curve = solved.find(index);
  if (curve == nullptr) return std::nullopt;
  PlanSlot slot;
  slot.curve = curve;
  slot.index = index;
  const math::Interpolator method =
      plan.linear ? math::Interpolator::Linear : math::Interpolator::LogLinear;
  slot.sampled = !plan_interpolates(*curve, method) ||
                 curve->times.size() != curve->discount_factors.size();
  if (!slot.sampled) {
    slot.times = curve->times;
    for (const double df : curve->discount_factors) {
      if (!plan.linear && !(df > 0.0)) return std::nullopt;
      slot.values.push_back(plan.value_of(df));
    }
  }
  plan.slots.push_back(std::move(slot));
  return static_cast<std::uint32_t>(plan.slots.size() - 1);
}

double slot_time(const ObjectivePlan& plan, std::uint32_t slot, time::Date date,
                 time::Date trial_reference, time::DayCounter trial_day_counter) {
  const BootstrappedCurve* curve = plan.slots[slot].curve;
  if (curve == nullptr) return trial_day_counter.year_fraction(trial_reference, date);
  return curve->day_counter.year_fraction(curve->reference_date, date);
}

// Adds to `out` the pillars of a curve without source that a read at t uses: the ends of its
// segment for the local methods, every pillar otherwise.
void add_pillars_read(const BootstrappedCurve& curve, double t, std::vector<std::uint32_t>& out) {
  const std::size_t n = curve.times.size();
  const bool log_linear = curve.interpolation == math::Interpolator::LogLinear;
  const bool local = log_linear || curve.interpolation == math::Interpolator::Linear;
  if (n >= 2 && !std::isnan(t) && local) {
    const std::size_t k =
        math::detail::segment_index(std::span<const double>(curve.times), t, log_linear);
    const math::detail::Segment segment = math::detail::segment_for(k, n);
    out.push_back(static_cast<std::uint32_t>(segment.left));
    out.push_back(static_cast<std::uint32_t>(segment.right));
    return;
  }
  for (std::size_t p = 0; p < n; ++p) out.push_back(static_cast<std::uint32_t>(p));
}

}  // namespace

}  // namespace detail

namespace {

// Builds the plan of every instrument it can take; the others stay generic.
std::unique_ptr<detail::ObjectivePlan> make_plan(
    std::span<const quotes::CalibrationInstrument> instruments, const BootstrappedCurve& trial,
    const SolvedCurves& solved, const BootstrapDiscountPolicy& policy, const BootstrapStep& step) {
  using detail::PlanInstrument;
  using detail::PlanTerm;
  auto plan = std::make_unique<detail::ObjectivePlan>();
  detail::PlanSlot own;
  own.index = trial.market_index;
  own.times = trial.times;
  plan->linear = trial.interpolation == math::Interpolator::Linear;
  own.values.assign(trial.times.size(), plan->value_of(1.0));
  plan->slots.push_back(std::move(own));
  detail::RefKeys seen;
  const bool interpolated = detail::plan_interpolates(trial, trial.interpolation);
  const bool bonds_planned = trial.interpolation == math::Interpolator::LogLinear;
  const BootstrapStepEvaluation evaluation(step);

  const auto plan_leg = [&](const instruments::Leg<double>& leg, std::optional<std::uint32_t> disc,
                            std::optional<std::uint32_t> fwd) -> bool {
    const double s = core::sign(leg.side);
    bool answered = true;
    const auto ref = [&](std::uint32_t slot, time::Date d) -> std::uint32_t {
      auto id = plan->add_ref(
          slot, detail::slot_time(*plan, slot, d, trial.reference_date, trial.day_counter), seen);
      answered = answered && id.has_value();
      return id.value_or(0);
    };
    for (const auto& cashflow : leg.cashflows) {
      PlanTerm term;
      if (const auto* fixed = std::get_if<instruments::FixedRateCoupon<double>>(&cashflow)) {
        term.coef = s * fixed->amount();
        term.pay = ref(*disc, fixed->payment_date);
      } else if (const auto* red = std::get_if<instruments::Redemption>(&cashflow)) {
        term.coef = s * red->amount;
        term.pay = ref(*disc, red->payment_date);
      } else if (const auto* dis = std::get_if<instruments::Disbursement>(&cashflow)) {
        term.coef = -s * dis->amount;
        term.pay = ref(*disc, dis->payment_date);
      } else if (const auto* fl = std::get_if<instruments::FloatingRateCoupon<double>>(&cashflow)) {
        if (!fwd || !leg.market_index) return false;
        auto details = leg.market_index->rate_index_details();
        if (!details) return false;
        term.coef = s;
        term.tcn = fl->day_counter.year_fraction(fl->accrual_start_date, fl->accrual_end_date) *
                   fl->notional;
        term.spread = fl->spread;
        if (!fl->overnight_conventions()) {
          const RateDefinition definition = details->rate_definition();
          if (definition.compounding() != Compounding::Simple) return false;
          term.kind = PlanTerm::TermFloating;
          term.tau =
              definition.day_counter().year_fraction(fl->accrual_start_date, fl->accrual_end_date);
        } else {
          // Only the telescoping form of the overnight rate: no lookback or lockout, compounded
          // without daily spread, nothing fixed yet, both ends business days.
          const auto& conventions = *fl->overnight_conventions();
          auto index_details = fl->index.rate_index_details();
          if (!index_details) return false;
          const time::Calendar calendar = index_details->calendar();
          if (conventions.lookback_days != 0 || conventions.lockout_days != 0 ||
              conventions.averaging != instruments::OvernightAveraging::Compound ||
              conventions.compound_spread_daily || fl->accrual_start_date < step.reference_date() ||
              !calendar.is_business_day(fl->accrual_start_date) ||
              !calendar.is_business_day(fl->accrual_end_date) ||
              !(fl->index == *leg.market_index)) {
            return false;
          }
          term.kind = PlanTerm::OvernightFloating;
          term.tau = fl->day_counter.year_fraction(fl->accrual_start_date, fl->accrual_end_date);
        }
        if (!(term.tau > 0.0)) return false;
        term.start = ref(*fwd, fl->accrual_start_date);
        term.end = ref(*fwd, fl->accrual_end_date);
        term.pay = ref(*disc, fl->payment_date);
      } else {
        return false;
      }
      if (!answered) return false;
      plan->terms.push_back(term);
    }
    return true;
  };

  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const quotes::CalibrationInstrument& ci = instruments[i];
    PlanInstrument p;
    const std::size_t terms_before = plan->terms.size();
    bool planned = false;
    if (interpolated) {
      if (const auto* bc = std::get_if<quotes::BondCalibration>(&ci.instrument)) {
        // The plan cancels the disbursements in closed form, which rounds differently from the
        // step evaluation; log-linear curves have always been solved that way, linear ones not.
        if (bonds_planned) {
          const auto& bond = bc->bond;
          const std::optional<std::uint32_t> slot =
              bond.discount_index_ ? detail::slot_of(*plan, *bond.discount_index_, solved)
                                   : std::nullopt;
          double disbursed = 0.0;
          for (const auto& cf : bond.leg.cashflows) {
            if (const auto* d = std::get_if<instruments::Disbursement>(&cf)) disbursed += d->amount;
          }
          std::optional<double> target;
          if (bc->strategy == quotes::BondCalibrationStrategy::AnchorPrice) {
            target = ci.value;
          } else if (auto q = evaluation.yield_price(bond.leg, ci.quote.details.yield_day_counter,
                                                     bond.units, ci.value)) {
            target = *q;
          }
          if (slot && target && std::abs(disbursed) >= std::numeric_limits<double>::epsilon()) {
            // Coupons and redemptions on one range; the disbursements cancel in pv / s + W.
            instruments::Leg<double> paying = bond.leg;
            std::erase_if(paying.cashflows, [](const auto& cf) {
              return std::holds_alternative<instruments::Disbursement>(cf);
            });
            paying.side = core::Side::LongReceive;
            const auto begin = static_cast<std::uint32_t>(plan->terms.size());
            if (plan_leg(paying, slot, std::nullopt)) {
              p.kind = PlanInstrument::Bond;
              p.legs[0] = {begin, static_cast<std::uint32_t>(plan->terms.size())};
              p.bond_base = bond.units;
              p.bond_disbursed = disbursed;
              p.bond_target = *target;
              planned = true;
            }
          }
        }
      } else {
        const std::vector<instruments::Leg<double>>* legs = nullptr;
        if (const auto* ois = std::get_if<instruments::OvernightIndexSwap>(&ci.instrument))
          legs = &ois->legs;
        if (const auto* swap = std::get_if<instruments::Swap<double>>(&ci.instrument))
          legs = &swap->legs;
        if (const auto* basis = std::get_if<instruments::BasisSwap<double>>(&ci.instrument))
          legs = &basis->legs;
        std::optional<double> fx;
        const auto cross = [&](const auto& swap) {
          legs = &swap.legs;
          if (auto rate =
                  step.fx_store().get_fx_rate(swap.domestic_currency, swap.foreign_currency)) {
            fx = ad::value(*rate);
          }
        };
        if (const auto* ff =
                std::get_if<instruments::FixFloatCrossCurrencySwap<double>>(&ci.instrument))
          cross(*ff);
        if (const auto* ff =
                std::get_if<instruments::FloatFloatCrossCurrencySwap<double>>(&ci.instrument))
          cross(*ff);
        const bool is_cross =
            std::holds_alternative<instruments::FixFloatCrossCurrencySwap<double>>(ci.instrument) ||
            std::holds_alternative<instruments::FloatFloatCrossCurrencySwap<double>>(ci.instrument);
        if (is_cross && !fx) legs = nullptr;
        if (legs != nullptr && legs->size() >= 2) {
          planned = true;
          for (std::size_t l = 0; l < 2 && planned; ++l) {
            const instruments::Leg<double>& leg = (*legs)[l];
            auto disc_index = policy.discount_index_for(leg);
            const std::optional<std::uint32_t> disc =
                disc_index ? detail::slot_of(*plan, *disc_index, solved) : std::nullopt;
            std::optional<std::uint32_t> fwd;
            if (leg.market_index) fwd = detail::slot_of(*plan, *leg.market_index, solved);
            const auto begin = static_cast<std::uint32_t>(plan->terms.size());
            planned = disc && (!leg.market_index || fwd) && plan_leg(leg, disc, fwd);
            p.legs[l] = {begin, static_cast<std::uint32_t>(plan->terms.size())};
          }
          if (planned) {
            p.kind = is_cross ? PlanInstrument::CrossCurrency : PlanInstrument::SwapLike;
            if (fx) p.fx = *fx;
          }
        }
      }
    }
    if (!planned) {
      // References made for a refused instrument stay: nothing reads them but the re-evaluation.
      plan->terms.resize(terms_before);
      p = PlanInstrument{};
      plan->generic.push_back(static_cast<std::uint32_t>(i));
    }
    plan->instruments.push_back(p);
  }

  // Which references and planned instruments read each pillar.
  plan->refs_by_pillar.resize(plan->slots.size());
  plan->instruments_by_pillar.resize(plan->slots.size());
  for (std::size_t s = 0; s < plan->slots.size(); ++s) {
    plan->refs_by_pillar[s].resize(plan->slots[s].times.size());
    plan->instruments_by_pillar[s].resize(plan->slots[s].times.size());
  }
  plan->refs_by_slot.resize(plan->slots.size());
  plan->instruments_by_slot.resize(plan->slots.size());
  for (std::uint32_t r = 0; r < plan->refs.size(); ++r) {
    const detail::PlanRef& ref = plan->refs[r];
    if (plan->slots[ref.slot].sampled) {
      plan->refs_by_slot[ref.slot].push_back(r);
      continue;
    }
    auto& by = plan->refs_by_pillar[ref.slot];
    by[ref.l].push_back(r);
    if (ref.r != ref.l) by[ref.r].push_back(r);
    if (ref.a != ref.l && ref.a != ref.r) by[ref.a].push_back(r);
  }
  for (std::uint32_t i = 0; i < plan->instruments.size(); ++i) {
    const detail::PlanInstrument& p = plan->instruments[i];
    if (p.kind == PlanInstrument::Generic) continue;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> read;
    std::vector<std::uint32_t> sampled;
    for (const auto& range : p.legs) {
      for (std::uint32_t k = range.first; k < range.second; ++k) {
        const PlanTerm& term = plan->terms[k];
        for (const std::uint32_t r : {term.pay, term.start, term.end}) {
          if (term.kind == PlanTerm::Fixed && r != term.pay) continue;
          const detail::PlanRef& ref = plan->refs[r];
          if (plan->slots[ref.slot].sampled) {
            sampled.push_back(ref.slot);
            continue;
          }
          read.emplace_back(ref.slot, ref.l);
          read.emplace_back(ref.slot, ref.r);
          read.emplace_back(ref.slot, ref.a);
        }
      }
    }
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    std::sort(sampled.begin(), sampled.end());
    sampled.erase(std::unique(sampled.begin(), sampled.end()), sampled.end());
    for (const auto& [slot, pillar] : read) plan->instruments_by_pillar[slot][pillar].push_back(i);
    for (const std::uint32_t slot : sampled) plan->instruments_by_slot[slot].push_back(i);
  }
  plan->ref_values.resize(plan->refs.size());
  plan->ref_stamps.assign(plan->refs.size(), 0);
  plan->amounts.resize(plan->terms.size());
  return plan;
}

}  // namespace

BootstrapObjectiveFunc::BootstrapObjectiveFunc(
    std::vector<double> times, indices::MarketIndex index,
    std::span<const quotes::CalibrationInstrument> instruments, const SolvedCurves& solved,
    const BootstrapDiscountPolicy& policy, const quotes::FxStore& fx_store,
    const quotes::FixingStore* fixing_store, time::Date reference_date,
    math::Interpolator interpolator, time::DayCounter day_counter)
    : times_(std::move(times)),
      index_(std::move(index)),
      instruments_(instruments),
      solved_(&solved),
      policy_(&policy),
      fx_store_(&fx_store),
      fixing_store_(fixing_store),
      reference_date_(reference_date),
      interpolator_(interpolator),
      day_counter_(day_counter) {
  trial_ = create_trial_curve(std::vector<double>(times_.size() - 1, 1.0));
  const BootstrapStep step(*solved_, trial_, *policy_, *fx_store_, fixing_store_);
  plan_ = make_plan(instruments_, trial_, *solved_, *policy_, step);
  plan_->trial_readers = learn_readers(trial_, nullptr);
}

detail::CurveReaders BootstrapObjectiveFunc::learn_readers(const BootstrappedCurve& curve,
                                                           const BootstrappedCurve* shadow) const {
  detail::CurveReaders readers;
  readers.index = curve.market_index;
  const std::size_t n = curve.source ? 0 : curve.times.size();
  readers.by_pillar.resize(n);
  BootstrapStep step(*solved_, trial_, *policy_, *fx_store_, fixing_store_);
  step.shadow(shadow);
  const BootstrapStepEvaluation evaluation(step);
  std::vector<double> times;
  std::vector<std::uint32_t> pillars;
  curve.read_times.write_into(&times);
  for (const std::uint32_t i : plan_->generic) {
    times.clear();
    // An instrument that cannot be priced here counts as reading everything.
    const bool priced = evaluation.price(instruments_[i]).has_value();
    if (priced && times.empty()) continue;
    readers.any.push_back(i);
    pillars.clear();
    if (priced) {
      for (const double t : times) detail::add_pillars_read(curve, t, pillars);
    } else {
      for (std::size_t p = 0; p < n; ++p) pillars.push_back(static_cast<std::uint32_t>(p));
    }
    std::sort(pillars.begin(), pillars.end());
    pillars.erase(std::unique(pillars.begin(), pillars.end()), pillars.end());
    for (const std::uint32_t p : pillars) {
      if (p < n) readers.by_pillar[p].push_back(i);
    }
  }
  curve.read_times.write_into(nullptr);
  return readers;
}

const detail::CurveReaders& BootstrapObjectiveFunc::parent_readers(
    const BootstrappedCurve& parent) const {
  for (const detail::CurveReaders& readers : plan_->parent_readers) {
    if (readers.index == parent.market_index) return readers;
  }
  // Learned on the bumped curve itself: the bump moves factors, not the times read.
  plan_->parent_readers.push_back(learn_readers(parent, &parent));
  return plan_->parent_readers.back();
}

BootstrapObjectiveFunc::~BootstrapObjectiveFunc() = default;

BootstrappedCurve BootstrapObjectiveFunc::create_trial_curve(const std::vector<double>& x) const {
  BootstrappedCurve curve;
  curve.times = times_;
  curve.discount_factors.reserve(x.size() + 1);
  curve.discount_factors.push_back(1.0);
  curve.discount_factors.insert(curve.discount_factors.end(), x.begin(), x.end());
  curve.market_index = index_;
  curve.reference_date = reference_date_;
  curve.interpolation = interpolator_;
  curve.day_counter = day_counter_;
  return curve;
}

utils::Result<void> BootstrapObjectiveFunc::price_generic(const BootstrappedCurve* shadow,
                                                          std::span<const std::uint32_t> generic,
                                                          std::vector<double>& out) const {
  if (generic.empty()) return {};
  BootstrapStep step(*solved_, trial_, *policy_, *fx_store_, fixing_store_);
  step.shadow(shadow);
  const BootstrapStepEvaluation evaluation(step);
  for (const std::uint32_t i : generic) {
    auto r = evaluation.price(instruments_[i]);
    if (!r) {
      return std::unexpected(std::move(r.error()).context(
          fmt::format("pricing calibration instrument '{}'", instruments_[i].pillar_label())));
    }
    out[i] = *r;
  }
  return {};
}

utils::Result<void> BootstrapObjectiveFunc::evaluate_base(const std::vector<double>& x) const {
  detail::ObjectivePlan& plan = *plan_;
  if (plan.has_base && plan.base_x == x) return {};
  plan.has_base = false;
  std::copy(x.begin(), x.end(), trial_.discount_factors.begin() + 1);
  std::vector<double>& own = plan.slots[0].values;
  for (std::size_t j = 0; j < x.size(); ++j) own[j + 1] = plan.value_of(x[j]);
  for (std::size_t r = 0; r < plan.refs.size(); ++r)
    plan.ref_values[r] = plan.ref_value(plan.refs[r]);
  for (std::size_t k = 0; k < plan.terms.size(); ++k) plan.amounts[k] = plan.amount(plan.terms[k]);
  plan.residuals.resize(instruments_.size());
  for (std::size_t i = 0; i < instruments_.size(); ++i) {
    if (plan.instruments[i].kind != detail::PlanInstrument::Generic)
      plan.residuals[i] = plan.residual(i, false);
  }
  KX_CHECK(price_generic(nullptr, plan.generic, plan.residuals));
  plan.base_x = x;
  plan.has_base = true;
  return {};
}

utils::Result<void> BootstrapObjectiveFunc::perturbed(std::optional<std::size_t> slot,
                                                      std::size_t pillar, double value,
                                                      const BootstrappedCurve* shadow,
                                                      std::span<const std::uint32_t> generic,
                                                      std::vector<double>& out) const {
  detail::ObjectivePlan& plan = *plan_;
  out = plan.residuals;
  const bool on_trial = slot && *slot == 0;
  const double old_df = on_trial ? trial_.discount_factors[pillar] : 0.0;
  if (on_trial) trial_.discount_factors[pillar] = value;
  if (slot) {
    std::vector<double>& moved = plan.slots[*slot].values;
    const double old_value = moved[pillar];
    moved[pillar] = plan.value_of(value);
    plan.saved_refs.clear();
    ++plan.stamp;
    for (const std::uint32_t r : plan.refs_by_pillar[*slot][pillar]) {
      plan.saved_refs.emplace_back(r, plan.ref_values[r]);
      plan.ref_values[r] = plan.ref_value(plan.refs[r]);
      plan.ref_stamps[r] = plan.stamp;
    }
    for (const std::uint32_t i : plan.instruments_by_pillar[*slot][pillar])
      out[i] = plan.residual(i, true);
    for (const auto& [r, v] : plan.saved_refs) plan.ref_values[r] = v;
    moved[pillar] = old_value;
  }
  utils::Result<void> status = price_generic(shadow, generic, out);
  if (on_trial) trial_.discount_factors[pillar] = old_df;
  return status;
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::call(
    const std::vector<double>& x) const {
  KX_CHECK(utils::check_interrupt());
  KX_CHECK(evaluate_base(x));
  return plan_->residuals;
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::call_generic(
    const std::vector<double>& x) const {
  std::copy(x.begin(), x.end(), trial_.discount_factors.begin() + 1);
  plan_->has_base = false;
  BootstrapStep step(*solved_, trial_, *policy_, *fx_store_, fixing_store_);
  const BootstrapStepEvaluation evaluation(step);
  return evaluation.residual(instruments_);
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::call_with_parent(
    const std::vector<double>& x, const BootstrappedCurve& bumped,
    std::optional<std::size_t> position) const {
  KX_CHECK(evaluate_base(x));
  std::optional<std::size_t> slot;
  for (std::size_t s = 1; s < plan_->slots.size(); ++s) {
    if (plan_->slots[s].index == bumped.market_index) slot = s;
  }
  const std::span<const std::uint32_t> generic =
      parent_readers(bumped).of(bumped.source ? std::nullopt : position);
  std::vector<double> out;
  if (slot && plan_->slots[*slot].sampled) {
    // A sampled parent: sample the bumped curve again where the plan reads it.
    detail::ObjectivePlan& plan = *plan_;
    out = plan.residuals;
    plan.saved_refs.clear();
    ++plan.stamp;
    utils::Result<void> status;
    for (const std::uint32_t r : plan.refs_by_slot[*slot]) {
      plan.saved_refs.emplace_back(r, plan.ref_values[r]);
      plan.ref_stamps[r] = plan.stamp;
      auto df = bumped.discount_factor_from_time(plan.refs[r].t);
      if (!df) {
        status = std::unexpected(std::move(df.error()));
        break;
      }
      plan.ref_values[r] = *df;
    }
    if (status) {
      for (const std::uint32_t i : plan.instruments_by_slot[*slot]) out[i] = plan.residual(i, true);
    }
    for (const auto& [r, v] : plan.saved_refs) plan.ref_values[r] = v;
    KX_CHECK(std::move(status));
    KX_CHECK(price_generic(&bumped, generic, out));
    return out;
  }
  if (slot && position) {
    KX_CHECK(perturbed(slot, *position, bumped.discount_factors[*position], &bumped, generic,
                       out));
    return out;
  }
  if (slot) {
    // A planned parent changed as a whole: price everything afresh against it.
    BootstrapStep step(*solved_, trial_, *policy_, *fx_store_, fixing_store_);
    step.shadow(&bumped);
    plan_->has_base = false;
    return BootstrapStepEvaluation(step).residual(instruments_);
  }
  KX_CHECK(perturbed(std::nullopt, 0, 0.0, &bumped, generic, out));
  return out;
}

utils::Result<math::Matrix> BootstrapObjectiveFunc::jacobian(const std::vector<double>& x) const {
  const std::size_t n = x.size();
  math::Matrix j(n, std::vector<double>(n, 0.0));
  KX_CHECK(evaluate_base(x));
  std::vector<double> up;
  std::vector<double> down;
  for (std::size_t c = 0; c < n; ++c) {
    KX_CHECK(utils::check_interrupt());
    const double a = std::max(std::abs(x[c]), 1.0) * 1e-6;
    const double b = 0.25 * x[c];
    const double h = std::min(std::max(a, 1e-8), std::max(b, 1e-8));
    const double upper = x[c] + h;
    const double lower = std::max(x[c] - h, 1e-8);
    const std::span<const std::uint32_t> generic = plan_->trial_readers.by_pillar[c + 1];
    KX_CHECK(perturbed(0, c + 1, upper, nullptr, generic, up));
    KX_CHECK(perturbed(0, c + 1, lower, nullptr, generic, down));
    for (std::size_t r = 0; r < n; ++r) j[r][c] = (up[r] - down[r]) / (upper - lower);
  }
  return j;
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::quote_sensitivities(
    const std::vector<double>& x) const {
  std::copy(x.begin(), x.end(), trial_.discount_factors.begin() + 1);
  plan_->has_base = false;
  BootstrapStep step(*solved_, trial_, *policy_, *fx_store_, fixing_store_);
  const BootstrapStepEvaluation evaluation(step);
  std::vector<double> s;
  s.reserve(instruments_.size());
  for (const auto& instrument : instruments_) {
    KX_TRY(v, evaluation.sensitivity(instrument));
    s.push_back(v);
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// The bootstrapper.

MultiCurveBootstrapper::MultiCurveBootstrapper(std::vector<CurveConfiguration> definitions,
                                               BootstrapDiscountPolicy policy)
    : definitions_(std::move(definitions)), policy_(std::move(policy)) {}

MultiCurveBootstrapper MultiCurveBootstrapper::with_market_stores(
    const quotes::FxStore& fx_store, const quotes::FixingStore& fixing_store) && {
  external_fx_ = &fx_store;
  fixing_store_ = &fixing_store;
  own_fx_ = quotes::FxStore();
  return std::move(*this);
}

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
  for (const indices::MarketIndex& index : order) {
    auto it = std::find_if(resolved.begin(), resolved.end(),
                           [&](const CurveConfiguration& c) { return c.market_index == index; });
    if (it == resolved.end()) {
      return std::unexpected(
          utils::KXError::not_found(fmt::format("Missing resolved spec for {}", index)));
    }
    KX_TRY(built, construct_curve(*it, result.elements, result.solved));
    result.solved.insert(index, std::move(built.second));
    result.elements.insert_or_assign(index, std::move(built.first));
  }
  return result;
}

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
    curve = std::make_unique<CompositeTermStructure>(
        CompositeTermStructure::from_curves(std::move(spread), std::move(base)));
  }
  return std::pair{core::DiscountCurveElement(definition.market_index, std::move(curve)),
                   std::move(solved_curve)};
}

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

utils::Result<BootstrappedCurve> MultiCurveBootstrapper::bootstrap_next_curve(
    const indices::MarketIndex& index, const CurveConfiguration& definition,
    const SolvedCurves& solved, int* newton_steps) const {
  if (!definition.reference_date) return std::unexpected(not_resolved(index));
  if (!definition.calibration_instruments) {
    return std::unexpected(utils::KXError::value_not_set(
        fmt::format("Calibration instruments of curve {} not constructed.", index)));
  }
  const time::Date reference = *definition.reference_date;
  const std::vector<quotes::CalibrationInstrument>& instruments =
      *definition.calibration_instruments;
  const std::size_t n = instruments.size();

  // Two instruments on one date or a pillar on the reference date would make the Jacobian
  // singular or the factors NaN: refuse them before solving.
  std::vector<double> times{0.0};
  times.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = definition.day_counter.year_fraction(reference, instruments[i].pillar_date);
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

  const BootstrapObjectiveFunc objective(times, index, instruments, solved, policy_, fx_store(),
                                         fixing_store_, reference, definition.interpolator,
                                         definition.day_counter);
  KX_TRY(solution, math::VectorNewton::solve(objective, std::vector<double>(n, 0.99)));
  if (!solution.jacobian)
    return std::unexpected(utils::KXError::solver("Newton solver did not return a Jacobian"));
  if (newton_steps != nullptr) *newton_steps = solution.steps;
  const std::vector<double>& x = solution.x;

  // A NaN residual never counts as converged, nor does a largest residual left at the limit.
  KX_TRY(residuals, objective.call_generic(x));
  if (auto failure = detail::calibration_failure(index, instruments, residuals,
                                                 solution.max_iterations_reached, solution.steps)) {
    return std::unexpected(std::move(*failure));
  }

  // Own-quote sensitivities: S = -J^-1 diag(s), one factorisation for every column.
  KX_TRY(s, objective.quote_sensitivities(x));
  Eigen::MatrixXd jm(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) jm(r, c) = (*solution.jacobian)[r][c];
  }
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(jm);
  const bool invertible = n == 0 || lu.isInvertible();
  math::Matrix own(n, std::vector<double>(n, 0.0));
  if (invertible && n > 0) {
    Eigen::MatrixXd rhs =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (std::size_t k = 0; k < n; ++k) rhs(k, k) = s[k];
    const Eigen::MatrixXd y = lu.solve(rhs);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t k = 0; k < n; ++k) own[r][k] = -y(r, k);
    }
  }

  // Parent sensitivities: only the curves the instruments read can move the residuals.
  KX_TRY(read, definition.dependencies(policy_));
  std::vector<CrossCurveDep> parents;
  for (const auto& [parent_index, parent_ptr] : solved.entries()) {
    if (parent_index == index || std::find(read.begin(), read.end(), parent_index) == read.end())
      continue;
    const BootstrappedCurve& parent = *parent_ptr;
    CrossCurveDep dep;
    std::vector<double> pillars;  // the bumped values
    std::size_t offset = 0;
    if (!parent.source) {
      if (!parent.ift_sensitivities || parent.discount_factors.empty()) continue;
      pillars.assign(parent.discount_factors.begin() + 1, parent.discount_factors.end());
      offset = 1;
      dep.p = *parent.ift_sensitivities;
    } else {
      KX_TRY(values, parent.get_pillar_values());
      for (const ad::Dual& v : *values) pillars.push_back(ad::value(v));
      dep.p.assign(pillars.size(), std::vector<double>(pillars.size(), 0.0));
      for (std::size_t j = 0; j < pillars.size(); ++j) dep.p[j][j] = 1.0;
    }
    const std::size_t m = pillars.size();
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

    // D(i, j): central differences of the residuals in parent pillar j.
    Eigen::MatrixXd d =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(m));
    BootstrappedCurve bumped;
    if (!parent.source) {
      bumped.times = parent.times;
      bumped.discount_factors = parent.discount_factors;
      bumped.market_index = parent.market_index;
      bumped.reference_date = parent.reference_date;
      bumped.interpolation = parent.interpolation;
      bumped.day_counter = parent.day_counter;
    }
    for (std::size_t j = 0; j < m; ++j) {
      const double h = std::max(std::abs(pillars[j]) * 1e-6, 1e-10);
      std::vector<double> r_up;
      std::vector<double> r_down;
      double a_up = h;
      double a_down = -h;
      for (int side = 0; side < 2; ++side) {
        const double bump = side == 0 ? h : -h;
        double applied = bump;
        if (!parent.source) {
          const double g = parent.discount_factors[j + offset];
          bumped.discount_factors[j + offset] = std::max(g + bump, 1e-10);
          applied = bumped.discount_factors[j + offset] - g;
          KX_TRY(r, objective.call_with_parent(x, bumped, j + offset));
          bumped.discount_factors[j + offset] = g;
          (side == 0 ? r_up : r_down) = std::move(r);
        } else {
          BootstrappedCurve copy = parent;
          KX_CHECK(copy.bump_pillar(j, bump));
          KX_TRY(r, objective.call_with_parent(x, copy, std::nullopt));
          (side == 0 ? r_up : r_down) = std::move(r);
        }
        (side == 0 ? a_up : a_down) = applied;
      }
      for (std::size_t i = 0; i < n; ++i) d(i, j) = (r_up[i] - r_down[i]) / (a_up - a_down);
    }
    dep.c.assign(n, std::vector<double>(m, 0.0));
    bool any = false;
    if (invertible && n > 0 && m > 0) {
      const Eigen::MatrixXd y = lu.solve(d);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
          if (std::abs(y(i, j)) > 1e-16) {
            dep.c[i][j] = -y(i, j);
            any = true;
          }
        }
      }
    }
    if (!any) continue;
    parents.push_back(std::move(dep));
  }

  // Assembly: own quotes, then each parent's pillar values, as fresh inputs.
  std::vector<ad::Dual> pillar_values;
  std::vector<double> plain_values;
  for (const auto& ci : instruments) {
    pillar_values.push_back(ad::new_leaf<ad::Dual>(ci.value));
    plain_values.push_back(ci.value);
  }
  std::vector<std::string> labels = definition.pillar_labels();
  math::Matrix matrix = own;
  for (const CrossCurveDep& dep : parents) {
    const std::size_t k_count = dep.p.empty() ? 0 : dep.p.front().size();
    for (std::size_t k = 0; k < k_count; ++k) {
      const double v = dep.values && k < dep.values->size() ? (*dep.values)[k] : 0.0;
      pillar_values.push_back(ad::new_leaf<ad::Dual>(v));
      plain_values.push_back(v);
    }
    labels.insert(labels.end(), dep.labels.begin(), dep.labels.end());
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
  factors.push_back(ad::new_leaf<ad::Dual>(1.0));
  for (std::size_t i = 0; i < n; ++i) {
    ad::Dual df = ad::new_leaf<ad::Dual>(x[i]);
    for (std::size_t k = 0; k < pillar_values.size(); ++k) {
      const double sk = matrix[i][k];
      if (std::abs(sk) > 1e-16) df = ad::Dual(df + sk * (pillar_values[k] - plain_values[k]));
    }
    factors.push_back(std::move(df));
  }

  BootstrappedCurve curve = objective.create_trial_curve(x);
  curve.pillar_values = std::move(pillar_values);
  curve.output_discount_factors = std::move(factors);
  return std::move(curve)
      .with_pillar_labels(std::move(labels))
      .with_ift_sensitivities(std::move(matrix));
}

}  // namespace kestrix::rates
