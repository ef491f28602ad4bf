// A curve of discount factors on dated pillars.
#include "rates/yieldtermstructure/discounttermstructure.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "math/interpolation/segment.hpp"
#include "rates/interestrate.hpp"

namespace kestrix::rates {

namespace {

using utils::KXError;

// Kept out of the reads, which then build no error text on their way.
[[gnu::cold, gnu::noinline]] std::unexpected<KXError> outside_range_error() {
  // The message text is the interpolation module's outside-range text.
  return std::unexpected(KXError::interpolation(math::detail::kOutsideRange));
}

}  // namespace

template <class Num>
utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::make(
    std::vector<time::Date> dates, std::vector<Num> discount_factors, time::DayCounter day_counter,
    math::Interpolator interpolator, bool enable_extrapolation) {
  // The sizes are checked before anything is moved, so a refused call leaves no curve behind.
  if (dates.size() != discount_factors.size()) {
    return std::unexpected(
        KXError::invalid_value("Dates and discount_factors need to have the same size"));
  }
  if (dates.empty())
    return std::unexpected(KXError::invalid_value("Discount curve needs at least one pillar"));

  const std::size_t n = dates.size();
  DiscountTermStructure curve;
  // Sorted input is moved in whole; otherwise the pillars are copied through a sorted permutation
  // of the indices.
  if (std::is_sorted(dates.begin(), dates.end())) {
    curve.dates_ = std::move(dates);
    curve.discount_factors_ = std::move(discount_factors);
  } else {
    // Equal dates keep their input order.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Equal dates give equal times and are refused further on, whatever their order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
    curve.dates_.reserve(n);
    curve.discount_factors_.reserve(n);
    for (std::size_t i : order) {
      curve.dates_.push_back(dates[i]);
      // Each factor is moved out of the input, which is dropped when make returns.
      curve.discount_factors_.push_back(std::move(discount_factors[i]));
    }
  }

  // The check is on the earliest pillar after sorting, with a tolerance of 1e-12; the factor is
  // kept as given, not set to 1.
  if (std::fabs(ad::value(curve.discount_factors_.front()) - 1.0) > 1e-12) {
    return std::unexpected(KXError::invalid_value("First discount factor needs to be 1.0"));
  }
  // The earliest pillar date becomes the reference date, so the first time is 0.
  curve.reference_date_ = curve.dates_.front();
  curve.day_counter_ = day_counter;
  curve.times_.reserve(n);
  for (const time::Date& d : curve.dates_)
    curve.times_.push_back(day_counter.year_fraction(curve.reference_date_, d));
  // Two pillars at one time would make every interpolator divide 0 by 0.
  for (std::size_t i = 1; i < n; ++i) {
    // Written as "not greater" so that a NaN time is refused too; this also refuses distinct dates
    // that the day counter maps to one time.
    if (!(curve.times_[i] > curve.times_[i - 1])) {
      return std::unexpected(KXError::invalid_value(
          "Discount curve pillar dates must be distinct and increasing in time"));
    }
  }
  for (const Num& df : curve.discount_factors_) {
    const double v = ad::value(df);
    // A NaN value fails isfinite and so is refused with the non-positive ones.
    if (!(std::isfinite(v) && v > 0.0)) {
      return std::unexpected(
          KXError::invalid_value("Discount factors must be finite and positive"));
    }
  }
  if constexpr (ad::is_dual_v<Num>) {
    // The general interpolator on the AD number takes its times as Num, so constant copies of the
    // times are kept.
    curve.time_values_.assign(curve.times_.begin(), curve.times_.end());
  }
  curve.interpolator_ = interpolator;
  // The cached road needs two pillars; a single pillar, or any other interpolator, goes to
  // interpolate_general.
  curve.log_linear_ = interpolator == math::Interpolator::LogLinear && n >= 2;
  if (curve.log_linear_) {
    // The buckets answer pillars_below, the count of pillars below a time, which indexes the
    // segments.
    curve.buckets_.index(curve.times_);
    // The factors' values never change (putting pillars on the tape keeps them, the first one
    // aside), so the segments hold for the curve's life.
    curve.segments_.resize(n + 1);
    for (std::size_t k = 0; k <= n; ++k) curve.set_segment(k);
  }
  if constexpr (ad::is_dual_v<Num>) {
    // When no factor carries directions this one flag lets each read skip the per-factor checks.
    curve.directions_ =
        std::any_of(curve.discount_factors_.begin(), curve.discount_factors_.end(),
                    [](const ad::Dual& factor) { return ad::has_directions(factor); });
  }
  curve.enable_extrapolation_ = enable_extrapolation;
  return curve;
}

template <class Num>
void DiscountTermStructure<Num>::set_segment(std::size_t k) {
  // segment_for gives the left and right pillars of segment k and its anchor, the pillar whose
  // factor and time the read starts from.
  const auto [l, r, a] = math::detail::segment_for(k, times_.size());
  segments_[k] = Segment{times_[a],
                         times_[r] - times_[l],
                         std::log(ad::value(discount_factors_[r]) / ad::value(discount_factors_[l])),
                         a == l ? 1.0 : 0.0,
                         a == r ? 1.0 : 0.0,
                         static_cast<std::uint32_t>(l),
                         static_cast<std::uint32_t>(r),
                         static_cast<std::uint32_t>(a)};
}

template <class Num>
inline typename DiscountTermStructure<Num>::LogLinearRead
DiscountTermStructure<Num>::log_linear_read(double t) const noexcept {
  // The log-linear formula with the weight in plain numbers (the times carry no derivatives)
  // and the segment's log ratio kept from construction: one exp per query.
  const Segment& s = segments_[buckets_.pillars_below(times_, t)];
  // Example: pillars at 1 and 2 with factors 0.97 and 0.94, anchored left, t = 1.5 gives w = 0.5
  // and v = 0.97 · exp(0.5 · log(0.94 / 0.97)) = sqrt(0.97 · 0.94) ≈ 0.95488.
  const double w = (t - s.anchor_time) / s.span;
  const double v = ad::value(discount_factors_[s.anchor]) * std::exp(w * s.log_ratio);
  return LogLinearRead{v, w, &s};
}

template <class Num>
inline bool DiscountTermStructure<Num>::log_linear_terms(double t, FactorRead& read) const
    requires ad::is_dual_v<Num> {
  const auto [v, w, s] = log_linear_read(t);
  const ad::Dual& left = discount_factors_[s->left];
  const ad::Dual& right = discount_factors_[s->right];
  // On false the caller falls back to the general formula, which keeps the directions.
  if (directions_ && (ad::has_directions(left) || ad::has_directions(right))) return false;
  // v = P_l^(1[a=l] - w) P_r^(1[a=r] + w): each partial is its exponent times v / P.
  read = FactorRead{v, s->left, s->right, (s->left_exponent - w) * v / left.value(),
                    (s->right_exponent + w) * v / right.value()};
  return true;
}

template <class Num>
bool DiscountTermStructure<Num>::outside_range(double t) const noexcept {
  // Written as "inside" so that a NaN time counts as outside the range.
  return !enable_extrapolation_ && !(times_.front() <= t && t <= times_.back());
}

template <class Num>
inline utils::Result<Num> DiscountTermStructure<Num>::interpolate(double t) const {
  if (log_linear_) [[likely]] {
    // The range is checked before the read because the end segments would otherwise extrapolate
    // silently.
    if (outside_range(t)) [[unlikely]]
      return outside_range_error();
    if constexpr (!ad::is_dual_v<Num>) {
      return log_linear_read(t).value;
    } else {
      FactorRead read;
      if (log_linear_terms(t, read)) [[likely]] {
        // One node over the two factors; a factor from another thread or from a rewound
        // recording enters as a constant.
        return ad::Dual::with_partials(read.value, discount_factors_[read.left], read.d_left,
                                       discount_factors_[read.right], read.d_right);
      }
      // Forward-mode directions need the full four-component formula.
    }
  }
  // This is reached for other interpolators, a single pillar, or factors with forward-mode
  // directions.
  return interpolate_general(t);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::interpolate_general(double t) const {
  if constexpr (ad::is_dual_v<Num>) {
    // The general interpolator takes Num times, so the AD curve passes its constant times and the
    // query as a constant.
    return math::interpolate<Num>(interpolator_, time_values_, discount_factors_, Num(t),
                                  enable_extrapolation_);
  } else {
    return math::interpolate<Num>(interpolator_, times_, discount_factors_, t,
                                  enable_extrapolation_);
  }
}

template <class Num>
utils::Result<double> DiscountTermStructure<Num>::interpolate_value(double t) const {
  // This gives the value a read would have without recording a node wherever the cached road
  // applies, and otherwise falls back to interpolate and keeps only the value.
  if (log_linear_) {
    if (outside_range(t)) [[unlikely]]
      return outside_range_error();
    const LogLinearRead read = log_linear_read(t);
    if constexpr (!ad::is_dual_v<Num>) {
      return read.value;
    } else {
      // Only the two factors of the segment read need checking, so a direction on a pillar
      // elsewhere does not force the recording fallback.
      if (!directions_ || (!ad::has_directions(discount_factors_[read.segment->left]) &&
                           !ad::has_directions(discount_factors_[read.segment->right]))) {
        return read.value;
      }
    }
  }
  KX_TRY(factor, interpolate(t));
  return ad::value(factor);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::discount_factor(time::Date date) const {
  if (date < reference_date_) {
    return std::unexpected(KXError::invalid_value("Date needs to be greater than reference date"));
  }
  // The reference date gives exactly 1 as a constant, not the stored first factor, which may
  // differ from 1 by up to 1e-12.
  if (date == reference_date_) return Num(1.0);
  return interpolate(day_counter_.year_fraction(reference_date_, date));
}

template <class Num>
bool DiscountTermStructure<Num>::factor_read(time::Date date, FactorRead& read) const
    requires ad::is_dual_v<Num> {
  constexpr std::uint32_t none = FactorRead::kNoPillar;
  // Where the cached read does not apply, false is returned instead of an error.
  if (date < reference_date_ || !log_linear_) return false;
  if (date == reference_date_) {
    // The reference date reads as 1 with no pillars and zero partials.
    read = FactorRead{1.0, none, none, 0.0, 0.0};
    return true;
  }
  const double t = day_counter_.year_fraction(reference_date_, date);
  if (outside_range(t)) return false;
  return log_linear_terms(t, read);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::discount_factor_from_time(double t) const {
  // Negative times are refused and 0 gives exactly 1; a NaN passes both tests and is outside the
  // range unless extrapolation is on.
  if (t < 0.0) return std::unexpected(KXError::invalid_value("Time must be non-negative"));
  if (t == 0.0) return Num(1.0);
  return interpolate(t);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::forward_rate(time::Date start, time::Date end,
                                                            Compounding compounding,
                                                            time::Frequency frequency) const {
  // Each end is read by date, so a start or end before the reference date fails before any rate is
  // formed.
  KX_TRY(p_start, discount_factor(start));
  KX_TRY(p_end, discount_factor(end));
  return forward_rate_of(p_start, p_end, day_counter_, start, end, compounding, frequency);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::forward_rate_from_discount_factors(
    time::Date start, time::Date end, const Num& p_start, const Num& p_end,
    Compounding compounding, time::Frequency frequency) const {
  return forward_rate_of(p_start, p_end, day_counter_, start, end, compounding, frequency);
}

template <class Num>
utils::Result<double> DiscountTermStructure<Num>::discount_factor_value(time::Date date) const {
  if (date < reference_date_) {
    return std::unexpected(KXError::invalid_value("Date needs to be greater than reference date"));
  }
  if (date == reference_date_) return 1.0;
  return interpolate_value(day_counter_.year_fraction(reference_date_, date));
}

template <class Num>
utils::Result<double> DiscountTermStructure<Num>::forward_rate_value(
    time::Date start, time::Date end, Compounding compounding, time::Frequency frequency) const {
  // A plain curve's forward rate is already a double; the AD curve reads only values, with no node
  // recorded, and reproduces the AD road's rate.
  if constexpr (!ad::is_dual_v<Num>) {
    return forward_rate(start, end, compounding, frequency);
  } else {
    KX_TRY(p_start, discount_factor_value(start));
    KX_TRY(p_end, discount_factor_value(end));
    return forward_rate_value_of<Num>(p_start, p_end, day_counter_, start, end, compounding,
                                      frequency);
  }
}

template <class Num>
utils::Result<double> DiscountTermStructure<Num>::forward_rate_value_from_discount_factors(
    time::Date start, time::Date end, double p_start, double p_end, Compounding compounding,
    time::Frequency frequency) const {
  return forward_rate_value_of<Num>(p_start, p_end, day_counter_, start, end, compounding,
                                    frequency);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::forward_rate_from_time(double t1, double t2) const {
  // A vanishing span would divide by zero: the rate over the next 1e-6 stands in.
  double tau = t2 - t1;
  // Example: t1 = t2 = 2 reads the factors at 2 and 2.000001 with tau 1e-6; a negative span is
  // kept as given.
  if (std::fabs(tau) < 1e-10) {
    t2 = t1 + 1e-6;
    tau = 1e-6;
  }
  KX_TRY(p1, discount_factor_from_time(t1));
  KX_TRY(p2, discount_factor_from_time(t2));
  // The explicit Num conversion makes the simple rate a Num; on ad::Dual it records the formula.
  return Num((p1 / p2 - 1.0) / tau);
}

template <class Num>
std::optional<CurveNodes<Num>> DiscountTermStructure<Num>::nodes() const {
  CurveNodes<Num> out;
  out.reserve(dates_.size());
  // The nodes are in pillar order after sorting, one per pillar.
  for (std::size_t i = 0; i < dates_.size(); ++i) out.emplace_back(dates_[i], discount_factors_[i]);
  return out;
}

template <class Num>
bool DiscountTermStructure<Num>::matrix_fits(const core::IftSensitivities& matrix,
                                             std::size_t exposed) const noexcept {
  // The matrix has one row for each pillar but the first, whose factor is tied to no input, and
  // each row must reach every exposed value.
  if (matrix.size() + 1 != dates_.size()) return false;
  return std::all_of(matrix.begin(), matrix.end(),
                     [&](const auto& row) { return row.size() >= exposed; });
}

template <class Num>
    utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::with_pillar_values(
        std::vector<Num> values) &&
    requires ad::is_dual_v<Num> {
  // The call consumes the curve; pillar labels, when set, fix how many values it takes.
  if (pillar_labels_ && pillar_labels_->size() != values.size()) {
    return std::unexpected(
        KXError::invalid_value("Pillar values need to have the same size as pillar labels"));
  }
  if (values.empty())
    return std::unexpected(KXError::invalid_value("Pillar values cannot be empty"));
  if (ift_ && !matrix_fits(*ift_, values.size())) {
    return std::unexpected(
        KXError::invalid_value("IFT sensitivities do not match the curve's pillars"));
  }
  pillar_values_ = std::move(values);
  // The links are rebuilt so that the values and a matrix given earlier agree.
  link_inputs();
  return std::move(*this);
}

template <class Num>
    utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::with_pillar_labels(
        std::vector<std::string> labels) &&
    requires ad::is_dual_v<Num> {
  // The count is checked against exposed_values(), the list the labels are paired with in
  // labelled_pillars.
  if (labels.size() != exposed_values().size()) {
    return std::unexpected(KXError::invalid_value(
        "Pillar labels need to have the same size as the exposed pillar values"));
  }
  pillar_labels_ = core::make_pillar_labels(std::move(labels));
  return std::move(*this);
}

template <class Num>
    utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::with_ift_sensitivities(
        core::IftSensitivities matrix) &&
    requires ad::is_dual_v<Num> {
  // Checked here so that putting the pillars on the tape never meets a bad shape.
  if (!matrix_fits(matrix, exposed_values().size())) {
    return std::unexpected(
        KXError::invalid_value("IFT sensitivities do not match the curve's pillars"));
  }
  // The matrix is kept behind a shared pointer to const and linked at once if the pillar values
  // are already set.
  ift_ = std::make_shared<const core::IftSensitivities>(std::move(matrix));
  link_inputs();
  return std::move(*this);
}

template <class Num>
std::optional<core::PillarRefs> DiscountTermStructure<Num>::labelled_pillars()
    const requires ad::is_dual_v<Num> {
  return core::pair_labels(pillar_labels_, exposed_values());
}

template <class Num>
void DiscountTermStructure<Num>::link_inputs() requires ad::is_dual_v<Num> {
  // The links need both the matrix and the values, so they appear only once the second of the two
  // calls has been made, in either order.
  if (ift_ && pillar_values_)
    links_ = std::make_shared<const ad::InputLinks>(*ift_, pillar_values_->size());
}

template <class Num>
void DiscountTermStructure<Num>::put_inputs_on_tape() requires ad::is_dual_v<Num> {
  // Without pillar values each discount factor goes on the tape as its own input.
  if (!pillar_values_) {
    for (Num& df : discount_factors_) ad::put_on_tape(df);
    return;
  }
  for (Num& v : *pillar_values_) ad::put_on_tape(v);
  // Without links the values become inputs but the factors stay as they were.
  if (!links_) return;
  // Each factor keeps its value and becomes a function of the fresh inputs through its row.
  // The first factor may have been within 1e-12 of 1 rather than 1: the segments on it follow.
  const bool first_moves = discount_factors_[0].value() != 1.0;
  discount_factors_[0] = Num(1.0);
  if (first_moves) {
    // Segments are ordered by k, so the ones whose left pillar is the first come first, and the
    // loop stops at the first one that is not.
    for (std::size_t k = 0; k < segments_.size() && segments_[k].left == 0; ++k) set_segment(k);
  }
  // The first factor is now a constant; the others carry directions only where some input does.
  directions_ = links_->tie(std::span(discount_factors_).subspan(1), *pillar_values_);
}

// Both number types are instantiated here for the whole class.
template class DiscountTermStructure<double>;
template class DiscountTermStructure<ad::Dual>;

}  // namespace kestrix::rates
