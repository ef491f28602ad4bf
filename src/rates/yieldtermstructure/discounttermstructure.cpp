// A curve of discount factors on dated pillars.
#include "rates/yieldtermstructure/discounttermstructure.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "rates/interestrate.hpp"

namespace kestrix::rates {

namespace {

using utils::KXError;

// The pillar's derivatives below this magnitude are taken as structural zeros: they would only
// lengthen the tape.
constexpr double kNegligibleSensitivity = 1e-16;

// A discount factor of the given value whose derivative to inputs[i] is row[i]: one node whose
// children are the inputs with a significant entry, and forward parts summed the same way.
ad::Dual tied_to_inputs(double value, const std::vector<double>& row, std::span<const ad::Dual> inputs) {
  ad::Fwd2 f = ad::fwd_const(value);
  ad::Tape& tape = ad::Tape::thread();
  if (!tape.recording()) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (std::fabs(row[i]) <= kNegligibleSensitivity) continue;
      f = f + ad::fwd_const(row[i]) * (inputs[i].fwd() - ad::fwd_const(inputs[i].value()));
    }
    return ad::Dual(f);
  }
  ad::Tape::Access guard(tape);
  ad::TapeNode* node = nullptr;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (std::fabs(row[i]) <= kNegligibleSensitivity) continue;
    const ad::Fwd2 weight = ad::fwd_const(row[i]);
    f = f + weight * (inputs[i].fwd() - ad::fwd_const(inputs[i].value()));
    if (inputs[i].node() == nullptr) continue;
    if (node == nullptr) node = tape.open_node();
    node->add_child(inputs[i].node(), weight);
  }
  if (node != nullptr) {
    tape.keep_own_children(*node);
    tape.close_node(node);
  }
  return ad::Dual(f, node);
}

}  // namespace

template <class Num>
utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::make(std::vector<time::Date> dates,
                                                                           std::vector<Num> discount_factors,
                                                                           time::DayCounter day_counter,
                                                                           math::Interpolator interpolator,
                                                                           bool enable_extrapolation) {
  if (dates.size() != discount_factors.size()) {
    return std::unexpected(KXError::invalid_value("Dates and discount_factors need to have the same size"));
  }
  if (dates.empty()) return std::unexpected(KXError::invalid_value("Discount curve needs at least one pillar"));

  const std::size_t n = dates.size();
  DiscountTermStructure curve;
  if (std::is_sorted(dates.begin(), dates.end())) {
    curve.dates_ = std::move(dates);
    curve.discount_factors_ = std::move(discount_factors);
  } else {
    // Equal dates keep their input order.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
    curve.dates_.reserve(n);
    curve.discount_factors_.reserve(n);
    for (std::size_t i : order) {
      curve.dates_.push_back(dates[i]);
      curve.discount_factors_.push_back(std::move(discount_factors[i]));
    }
  }

  if (std::fabs(ad::value(curve.discount_factors_.front()) - 1.0) > 1e-12) {
    return std::unexpected(KXError::invalid_value("First discount factor needs to be 1.0"));
  }
  curve.reference_date_ = curve.dates_.front();
  curve.day_counter_ = day_counter;
  curve.times_.reserve(n);
  for (const time::Date& d : curve.dates_) curve.times_.push_back(day_counter.year_fraction(curve.reference_date_, d));
  // Two pillars at one time would make every interpolator divide 0 by 0.
  for (std::size_t i = 1; i < n; ++i) {
    if (!(curve.times_[i] > curve.times_[i - 1])) {
      return std::unexpected(
          KXError::invalid_value("Discount curve pillar dates must be distinct and increasing in time"));
    }
  }
  for (const Num& df : curve.discount_factors_) {
    const double v = ad::value(df);
    if (!(std::isfinite(v) && v > 0.0)) {
      return std::unexpected(KXError::invalid_value("Discount factors must be finite and positive"));
    }
  }
  if constexpr (ad::is_dual_v<Num>) {
    curve.time_values_.assign(curve.times_.begin(), curve.times_.end());
  }
  curve.interpolator_ = interpolator;
  curve.enable_extrapolation_ = enable_extrapolation;
  return curve;
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::interpolate(double t) const {
  if constexpr (ad::is_dual_v<Num>) {
    return math::interpolate<Num>(interpolator_, time_values_, discount_factors_, Num(t), enable_extrapolation_);
  } else {
    return math::interpolate<Num>(interpolator_, times_, discount_factors_, t, enable_extrapolation_);
  }
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::discount_factor(time::Date date) const {
  if (date < reference_date_) {
    return std::unexpected(KXError::invalid_value("Date needs to be greater than reference date"));
  }
  if (date == reference_date_) return Num(1.0);
  return interpolate(day_counter_.year_fraction(reference_date_, date));
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::discount_factor_from_time(double t) const {
  if (t < 0.0) return std::unexpected(KXError::invalid_value("Time must be non-negative"));
  if (t == 0.0) return Num(1.0);
  return interpolate(t);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::forward_rate(time::Date start, time::Date end,
                                                            Compounding compounding,
                                                            time::Frequency frequency) const {
  KX_TRY(p_start, discount_factor(start));
  KX_TRY(p_end, discount_factor(end));
  const Num growth = p_start / p_end;
  const double tau = day_counter_.year_fraction(start, end);
  KX_TRY(rate, InterestRate<Num>::implied_rate(growth, day_counter_, compounding, frequency, tau));
  return std::move(rate.rate);
}

template <class Num>
utils::Result<Num> DiscountTermStructure<Num>::forward_rate_from_time(double t1, double t2) const {
  // A vanishing span would divide by zero: the rate over the next 1e-6 stands in.
  double tau = t2 - t1;
  if (std::fabs(tau) < 1e-10) {
    t2 = t1 + 1e-6;
    tau = 1e-6;
  }
  KX_TRY(p1, discount_factor_from_time(t1));
  KX_TRY(p2, discount_factor_from_time(t2));
  return Num((p1 / p2 - 1.0) / tau);
}

template <class Num>
std::optional<CurveNodes<Num>> DiscountTermStructure<Num>::nodes() const {
  CurveNodes<Num> out;
  out.reserve(dates_.size());
  for (std::size_t i = 0; i < dates_.size(); ++i) out.emplace_back(dates_[i], discount_factors_[i]);
  return out;
}

template <class Num>
bool DiscountTermStructure<Num>::matrix_fits(const core::IftSensitivities& matrix,
                                             std::size_t exposed) const noexcept {
  if (matrix.size() + 1 != dates_.size()) return false;
  return std::all_of(matrix.begin(), matrix.end(), [&](const auto& row) { return row.size() >= exposed; });
}

template <class Num>
utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::with_pillar_values(std::vector<Num> values) &&
  requires ad::is_dual_v<Num>
{
  if (pillar_labels_ && pillar_labels_->size() != values.size()) {
    return std::unexpected(KXError::invalid_value("Pillar values need to have the same size as pillar labels"));
  }
  if (values.empty()) return std::unexpected(KXError::invalid_value("Pillar values cannot be empty"));
  if (ift_ && !matrix_fits(*ift_, values.size())) {
    return std::unexpected(KXError::invalid_value("IFT sensitivities do not match the curve's pillars"));
  }
  pillar_values_ = std::move(values);
  return std::move(*this);
}

template <class Num>
utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::with_pillar_labels(
    std::vector<std::string> labels) &&
  requires ad::is_dual_v<Num>
{
  if (labels.size() != exposed_values().size()) {
    return std::unexpected(
        KXError::invalid_value("Pillar labels need to have the same size as the exposed pillar values"));
  }
  pillar_labels_ = std::move(labels);
  return std::move(*this);
}

template <class Num>
utils::Result<DiscountTermStructure<Num>> DiscountTermStructure<Num>::with_ift_sensitivities(
    core::IftSensitivities matrix) &&
  requires ad::is_dual_v<Num>
{
  // Checked here so that putting the pillars on the tape never meets a bad shape.
  if (!matrix_fits(matrix, exposed_values().size())) {
    return std::unexpected(KXError::invalid_value("IFT sensitivities do not match the curve's pillars"));
  }
  ift_ = std::make_shared<const core::IftSensitivities>(std::move(matrix));
  return std::move(*this);
}

template <class Num>
std::optional<core::PillarRefs> DiscountTermStructure<Num>::labelled_pillars() const
  requires ad::is_dual_v<Num>
{
  if (!pillar_labels_) return std::nullopt;
  const std::vector<Num>& values = exposed_values();
  const std::size_t n = std::min(pillar_labels_->size(), values.size());
  core::PillarRefs out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back((*pillar_labels_)[i], &values[i]);
  return out;
}

template <class Num>
void DiscountTermStructure<Num>::put_inputs_on_tape()
  requires ad::is_dual_v<Num>
{
  if (!pillar_values_) {
    for (Num& df : discount_factors_) ad::put_on_tape(df);
    return;
  }
  for (Num& v : *pillar_values_) ad::put_on_tape(v);
  if (!ift_) return;
  // Each factor keeps its value and becomes a function of the fresh inputs through its row.
  const core::IftSensitivities& matrix = *ift_;
  discount_factors_[0] = Num(1.0);
  for (std::size_t j = 1; j < discount_factors_.size(); ++j) {
    discount_factors_[j] = tied_to_inputs(ad::value(discount_factors_[j]), matrix[j - 1], *pillar_values_);
  }
}

template class DiscountTermStructure<double>;
template class DiscountTermStructure<ad::Dual>;

}  // namespace kestrix::rates
