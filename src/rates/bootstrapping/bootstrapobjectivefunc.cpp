// The objective of one curve's solve: planned instruments through the plan, the others through
// the bootstrap step evaluation, each re-priced only where a move reaches it.
#include "rates/bootstrapping/bootstrapobjectivefunc.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "math/interpolation/segment.hpp"
#include "rates/bootstrapping/bootstrapcalibrationinstrument.hpp"
#include "rates/bootstrapping/bootstrapstep.hpp"
#include "rates/bootstrapping/objectiveplan.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::rates {

namespace {

// Adds to `out` the pillars of a curve without source that a read at t uses: the ends of its
// segment for the local methods, every pillar otherwise.
void add_pillars_read(const BootstrappedCurve& curve, double t, std::vector<std::uint32_t>& out) {
  // A read is local only on a LogLinear or Linear curve with at least two pillars and a non-NaN
  // time. Then the two pillars bounding the segment are pushed. Otherwise every pillar 0..n-1 is
  // pushed. Duplicates are left for the caller to remove.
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
  // The trial starts with every factor at 1 (1 followed by times_.size()-1 ones), so times_ must
  // hold at least one time. The plan is made before the readers are learned because learn_readers
  // walks plan_->generic.
  trial_ = create_trial_curve(std::vector<double>(times_.size() - 1, 1.0));
  plan_ = detail::make_plan(instruments_, trial_, *solved_, *policy_, step_on_trial(nullptr));
  trial_readers_ = learn_readers(trial_, nullptr);
}

BootstrapObjectiveFunc::~BootstrapObjectiveFunc() = default;

detail::CurveReaders BootstrapObjectiveFunc::learn_readers(const BootstrappedCurve& curve,
                                                           const BootstrappedCurve* shadow) const {
  detail::CurveReaders readers;
  readers.index = curve.market_index;
  // A curve with a source gets no per-pillar lists (n is 0). Its readers land only in `any`, which
  // CurveReaders::of falls back to.
  const std::size_t n = curve.source ? 0 : curve.times.size();
  readers.by_pillar.resize(n);
  const BootstrapStep step = step_on_trial(shadow);
  const BootstrapStepEvaluation evaluation(step);
  std::vector<double> times;
  std::vector<std::uint32_t> pillars;
  // Makes the curve's read recorder append every time passed to discount_factor_from_time
  // (read_times.note) into `times`, until detached at the end.
  curve.read_times.write_into(&times);
  for (const std::uint32_t i : plan_->generic) {
    // Cleared per instrument, so `times` holds only the reads made by the instrument priced next.
    times.clear();
    // An instrument that cannot be priced here counts as reading everything.
    const bool priced = evaluation.price(instruments_[i]).has_value();
    // An instrument that prices without ever reading this curve is no reader and is skipped.
    if (priced && times.empty()) continue;
    readers.any.push_back(i);
    pillars.clear();
    if (priced) {
      for (const double t : times) add_pillars_read(curve, t, pillars);
    } else {
      for (std::size_t p = 0; p < n; ++p) pillars.push_back(static_cast<std::uint32_t>(p));
    }
    // Many reads in one segment push the same two pillars, so sorting and deduplicating lists each
    // instrument once per pillar. Instruments enter each list in plan_->generic order.
    std::sort(pillars.begin(), pillars.end());
    pillars.erase(std::unique(pillars.begin(), pillars.end()), pillars.end());
    for (const std::uint32_t p : pillars) {
      // With n at 0 for a sourced curve, no pillar list is filled.
      if (p < n) readers.by_pillar[p].push_back(i);
    }
  }
  // Detaches the recorder so later reads are not appended to this function's local vector.
  curve.read_times.write_into(nullptr);
  return readers;
}

const detail::CurveReaders& BootstrapObjectiveFunc::parent_readers(
    const BootstrappedCurve& parent) const {
  // Linear search by market index; the first bump of a parent learns and caches its readers.
  for (const detail::CurveReaders& readers : parent_readers_) {
    if (readers.index == parent.market_index) return readers;
  }
  // Learned on the bumped curve itself: the bump moves factors, not the times read.
  parent_readers_.push_back(learn_readers(parent, &parent));
  return parent_readers_.back();
}

void BootstrapObjectiveFunc::set_trial(const std::vector<double>& x) const {
  // Clears the base flag so the next evaluate_base recomputes. Factor 0 stays 1 and x fills
  // factors 1 onward, so x needs times_.size()-1 elements.
  has_base_ = false;
  std::copy(x.begin(), x.end(), trial_.discount_factors.begin() + 1);
}

BootstrapStep BootstrapObjectiveFunc::step_on_trial(const BootstrappedCurve* shadow) const {
  // A fresh step per call, pricing against the current contents of trial_.
  BootstrapStep step(*solved_, trial_, *policy_, *fx_store_, fixing_store_);
  step.shadow(shadow);
  return step;
}

BootstrappedCurve BootstrapObjectiveFunc::create_trial_curve(const std::vector<double>& x) const {
  BootstrappedCurve curve;
  curve.times = times_;
  curve.discount_factors.reserve(x.size() + 1);
  // Factor 1 at the first time, then x, matching set_trial's layout.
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
  // Nothing to reprice: no step is built.
  if (generic.empty()) return {};
  const BootstrapStep step = step_on_trial(shadow);
  const BootstrapStepEvaluation evaluation(step);
  for (const std::uint32_t i : generic) {
    auto r = evaluation.price(instruments_[i]);
    if (!r) {
      return std::unexpected(std::move(r.error()).context(
          fmt::format("pricing calibration instrument '{}'", instruments_[i].pillar_label())));
    }
    // Each index addresses both instruments_ and `out`, so `out` must already hold one slot per
    // instrument.
    out[i] = *r;
  }
  return {};
}

utils::Result<void> BootstrapObjectiveFunc::evaluate_base(const std::vector<double>& x) const {
  // Reuses the residuals when x equals the last base point. Any set_trial since then has cleared
  // has_base_ and forces a recompute.
  if (has_base_ && base_x_ == x) return {};
  set_trial(x);
  base_residuals_.resize(instruments_.size());
  // Planned instruments are filled by the plan first; the generic ones then write their own
  // indices.
  plan_->evaluate(x, base_residuals_);
  KX_CHECK(price_generic(nullptr, plan_->generic, base_residuals_));
  base_x_ = x;
  has_base_ = true;
  return {};
}

utils::Result<void> BootstrapObjectiveFunc::perturbed(std::optional<std::size_t> slot,
                                                      std::size_t pillar, double value,
                                                      const BootstrappedCurve* shadow,
                                                      std::span<const std::uint32_t> generic,
                                                      std::vector<double>& out) const {
  // Starts from the base residuals, so instruments not repriced keep their base values bit for
  // bit; evaluate_base must have run at the current x.
  out = base_residuals_;
  const bool on_trial = slot && *slot == 0;
  const double old_df = on_trial ? trial_.discount_factors[pillar] : 0.0;
  // Only slot 0 is the trial curve itself. Its factor is written into trial_ so generic pricing
  // sees it, and it is restored before the status is returned, even when pricing failed.
  if (on_trial) trial_.discount_factors[pillar] = value;
  if (slot) plan_->perturb(*slot, pillar, value, out);
  utils::Result<void> status = price_generic(shadow, generic, out);
  if (on_trial) trial_.discount_factors[pillar] = old_df;
  return status;
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::call(
    const std::vector<double>& x) const {
  // Checks for an interrupt before each base evaluation.
  KX_CHECK(utils::check_interrupt());
  KX_CHECK(evaluate_base(x));
  return base_residuals_;
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::call_generic(
    const std::vector<double>& x) const {
  // Clears the cached base point, so the next call or jacobian recomputes it.
  set_trial(x);
  const BootstrapStep step = step_on_trial(nullptr);
  const BootstrapStepEvaluation evaluation(step);
  return evaluation.residual(instruments_);
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::call_with_parent(
    const std::vector<double>& x, const BootstrappedCurve& bumped,
    std::optional<std::size_t> position) const {
  KX_CHECK(evaluate_base(x));
  // No slot means the plan reads nothing from the bumped curve.
  const std::optional<std::size_t> slot = plan_->parent_slot(bumped.market_index);
  const std::span<const std::uint32_t> generic =
      parent_readers(bumped).of(bumped.source ? std::nullopt : position);
  std::vector<double> out;
  if (slot && plan_->slots[*slot].sampled) {
    // A sampled parent: sample the bumped curve again where the plan reads it.
    out = base_residuals_;
    KX_CHECK(plan_->resample(*slot, bumped, out));
    KX_CHECK(price_generic(&bumped, generic, out));
    return out;
  }
  // One pillar of a planned, unsampled parent moved. The plan re-sums that slot and the generic
  // readers are repriced against the shadow. For a nonzero slot the trial curve is left untouched.
  if (slot && position) {
    KX_CHECK(perturbed(slot, *position, bumped.discount_factors[*position], &bumped, generic,
                       out));
    return out;
  }
  if (slot) {
    // A planned parent changed as a whole: price everything afresh against it.
    has_base_ = false;
    return BootstrapStepEvaluation(step_on_trial(&bumped)).residual(instruments_);
  }
  // The plan does not read the bumped curve, so planned residuals stay at base and only its
  // generic readers are repriced; pillar 0 and value 0.0 go unused.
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
    // The step is a millionth of max(|x|,1) but at most a quarter of x, each floored at 1e-8. For
    // x=0.9: a=9e-7, b=0.225, so h=9e-7. For x=1e-9: h=1e-8.
    const double a = std::max(std::abs(x[c]), 1.0) * 1e-6;
    const double b = 0.25 * x[c];
    const double h = std::min(std::max(a, 1e-8), std::max(b, 1e-8));
    const double upper = x[c] + h;
    // The lower point is clipped at 1e-8 to keep the factor positive. For x=1e-9: upper=1.1e-8,
    // lower=1e-8, so the quotient divides by the actual 1e-9 gap.
    const double lower = std::max(x[c] - h, 1e-8);
    // Column c moves pillar c+1, since pillar 0 is fixed at 1. Only the generic instruments
    // reading that pillar are repriced.
    const std::span<const std::uint32_t> generic = trial_readers_.by_pillar[c + 1];
    KX_CHECK(perturbed(0, c + 1, upper, nullptr, generic, up));
    KX_CHECK(perturbed(0, c + 1, lower, nullptr, generic, down));
    // Central difference on the actual spacing. Row r is instrument r, so up and down need at
    // least n residuals.
    for (std::size_t r = 0; r < n; ++r) j[r][c] = (up[r] - down[r]) / (upper - lower);
  }
  return j;
}

utils::Result<std::vector<double>> BootstrapObjectiveFunc::quote_sensitivities(
    const std::vector<double>& x) const {
  // Drops the cached base point, then takes each instrument's sensitivity at x; the first failure
  // is returned.
  set_trial(x);
  const BootstrapStep step = step_on_trial(nullptr);
  const BootstrapStepEvaluation evaluation(step);
  std::vector<double> s;
  s.reserve(instruments_.size());
  for (const auto& instrument : instruments_) {
    KX_TRY(v, evaluation.sensitivity(instrument));
    s.push_back(v);
  }
  return s;
}

}  // namespace kestrix::rates
