// A yield curve given by zero rates on dated pillars.
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "math/interpolation/interpolatorformat.hpp"

namespace kestrix::rates {

namespace {
using utils::KXError;

// Log-linear interpolation reads r_l (r_r / r_l)^w on a segment: with a zero rate, or rates of
// two signs, the ratio is zero, infinite, undefined or negative, and the reads between the
// pillars (or their derivatives) are not finite. The first such pair of neighbours, refused when
// the curve is built rather than at its first read.
template <class Num>
utils::Result<void> check_log_linear_rates(const std::vector<time::Date>& dates,
                                           const std::vector<Num>& rates) {
  // Neighbours are compared pairwise from the second rate on, so a curve with a single pillar
  // always passes. Rates reach this check only after make has refused non-finite ones.
  for (std::size_t i = 1; i < rates.size(); ++i) {
    const double left = ad::value(rates[i - 1]);
    const double right = ad::value(rates[i]);
    // Only a pair of the same strict sign passes. Example: 0.01 then -0.002, or 0.0 then 0.01,
    // fails and names both pillars. The plain value is read, so AD rates are judged by their
    // values.
    if ((left > 0.0 && right > 0.0) || (left < 0.0 && right < 0.0)) continue;
    return std::unexpected(KXError::invalid_value(fmt::format(
        "Zero curve {} interpolation needs rates of one sign, none zero: pillars {} ({}) and {} "
        "({}); use interpolator=\"Linear\"",
        math::Interpolator::LogLinear, dates[i - 1].to_string(), left, dates[i].to_string(),
        right)));
  }
  return {};
}

}  // namespace

template <class Num>
utils::Result<ZeroRateTermStructure<Num>> ZeroRateTermStructure<Num>::make(
    time::Date reference_date, std::vector<time::Date> dates, std::vector<Num> rates,
    RateDefinition rate_definition, math::Interpolator interpolator, bool enable_extrapolation) {
  // An empty list or a length mismatch is refused before any date is read.
  if (dates.empty() || dates.size() != rates.size()) {
    return std::unexpected(
        KXError::invalid_value("Zero curve needs matching non-empty dates and rates"));
  }
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const time::Date previous = i == 0 ? reference_date : dates[i - 1];
    // The first pillar may fall on the reference date, since only an earlier date fails. Each
    // later date must be strictly after its predecessor. Example: reference D with pillars [D,
    // D+1] passes; [D, D] fails.
    if (i == 0 ? dates[0] < previous : !(dates[i] > previous)) {
      return std::unexpected(KXError::invalid_value(
          "Zero curve dates must increase strictly from the reference date"));
    }
  }
  // ad::value reads the plain part, so an AD rate is judged by its value alone.
  if (!std::all_of(rates.begin(), rates.end(),
                   [](const Num& r) { return std::isfinite(ad::value(r)); })) {
    return std::unexpected(KXError::invalid_value("Zero curve rates must be finite"));
  }
  ZeroRateTermStructure curve;
  const time::DayCounter day_counter = rate_definition.day_counter();
  curve.times_.reserve(dates.size());
  // Pillar times are year fractions from the reference date under the rate definition's day
  // counter, the same mapping discount_factor uses for a queried date.
  for (const time::Date& d : dates)
    curve.times_.push_back(day_counter.year_fraction(reference_date, d));
  // Strictly increasing dates are checked again as times, because the interpolators and the bucket
  // search need strictly increasing abscissae. This fails if the day counter maps two dates to
  // year fractions that do not increase.
  for (std::size_t i = 1; i < curve.times_.size(); ++i) {
    if (!(curve.times_[i] > curve.times_[i - 1])) {
      return std::unexpected(
          KXError::invalid_value("Zero curve pillar times must increase strictly"));
    }
  }
  // The sign check runs only for LogLinear, after the date and finiteness checks.
  if (interpolator == math::Interpolator::LogLinear) KX_CHECK(check_log_linear_rates(dates, rates));
  // The segment search is built only with two or more pillars. A one-pillar curve returns its rate
  // directly, and the linear discount path requires two pillars.
  if (curve.times_.size() >= 2) curve.buckets_.index(curve.times_);
  curve.reference_date_ = reference_date;
  curve.dates_ = std::move(dates);
  curve.rates_ = std::move(rates);
  // Only the AD curve needs the times as Num values, because its interpolator is called with Num
  // abscissae. The plain curve reads times_ directly.
  if constexpr (ad::is_dual_v<Num>) {
    curve.time_values_.assign(curve.times_.begin(), curve.times_.end());
  }
  curve.rate_definition_ = rate_definition;
  curve.interpolator_ = interpolator;
  curve.enable_extrapolation_ = enable_extrapolation;
  return curve;
}

template <class Num>
utils::Result<ZeroRateTermStructure<Num>> ZeroRateTermStructure<Num>::with_pillar_labels(
    std::vector<std::string> labels) && {
  // Exactly one label per rate; a count mismatch returns the error instead of the curve.
  if (labels.size() != rates_.size()) {
    return std::unexpected(KXError::invalid_value("Zero curve needs one label per pillar"));
  }
  pillar_labels_ = core::make_pillar_labels(std::move(labels));
  return std::move(*this);
}

template <class Num>
ZeroRateTermStructure<ad::Dual> ZeroRateTermStructure<Num>::to_dual()
    const requires std::same_as<Num, double> {
  ZeroRateTermStructure<ad::Dual> out;
  out.reference_date_ = reference_date_;
  out.dates_ = dates_;
  out.rates_.reserve(rates_.size());
  // Each plain rate becomes a new leaf, so every pillar is an independent AD input. Times, buckets
  // and labels carry over unchanged because the pillars are the same.
  for (double r : rates_) out.rates_.push_back(ad::Dual::new_leaf(r));
  out.times_ = times_;
  out.time_values_.assign(times_.begin(), times_.end());
  out.buckets_ = buckets_;
  out.rate_definition_ = rate_definition_;
  out.interpolator_ = interpolator_;
  out.enable_extrapolation_ = enable_extrapolation_;
  out.pillar_labels_ = pillar_labels_;
  return out;
}

template <class Num>
utils::Result<void> ZeroRateTermStructure<Num>::check_time(double t) const {
  // The checks run in order: finite and non-negative, then non-empty, then the pillar range.
  // Example: pillar times [0.5, 2] with extrapolation off refuse t = 0.25 and t = 3.
  if (!std::isfinite(t) || t < 0.0) {
    return std::unexpected(
        KXError::invalid_value("Zero curve time must be finite and non-negative"));
  }
  if (rates_.empty()) {
    return std::unexpected(
        KXError::interpolation("Interpolation data must contain at least one x value."));
  }
  if (!enable_extrapolation_ && (t < times_.front() || t > times_.back())) {
    return std::unexpected(KXError::interpolation("Zero curve extrapolation is disabled"));
  }
  return {};
}

template <class Num>
utils::Result<Num> ZeroRateTermStructure<Num>::zero_rate_from_time(double t) const {
  KX_CHECK(check_time(t));
  // One pillar gives a flat curve: that rate at every readable t, without calling an interpolator.
  if (rates_.size() == 1) return rates_.front();
  if constexpr (ad::is_dual_v<Num>) {
    // On the AD curve, t is wrapped as a Num so that the interpolator sees AD abscissae
    // throughout.
    return math::interpolate<Num>(interpolator_, time_values_, rates_, Num(t),
                                  enable_extrapolation_);
  } else {
    return math::interpolate<Num>(interpolator_, times_, rates_, t, enable_extrapolation_);
  }
}

namespace {

inline utils::Result<void> check_discount_factor(double v) {
  if (!(std::isfinite(v) && v > 0.0)) [[unlikely]] {
    return std::unexpected(
        KXError::invalid_value("Zero curve discount factor must be finite and positive"));
  }
  return {};
}

}  // namespace

template <class Num>
utils::Result<Num> ZeroRateTermStructure<Num>::discount_factor_from_time(double t) const {
  // This runs before check_time. So t = 0 yields exactly 1 even on an empty curve, or when the
  // first pillar is later and extrapolation is off.
  if (t == 0.0) return Num(1.0);
  if constexpr (ad::is_dual_v<Num>) {
    // The single-node path applies only to an AD curve under Linear interpolation with at least
    // two pillars. Every other case takes the general path below.
    if (interpolator_ == math::Interpolator::Linear && rates_.size() >= 2) {
      // readable_time mirrors check_time, and the full error is built only when the read is
      // refused.
      if (!readable_time(t)) [[unlikely]]
        return std::unexpected(check_time(t).error());
      // A readable time is finite and not negative: the table counts as the search would.
      const auto segment =
          math::detail::segment_for(buckets_.pillars_below(times_, t), times_.size());
      // The single-node path is taken only when neither of the segment's two rates has directions.
      // Otherwise the general path below records the interpolated rate, the compound factor and
      // its reciprocal.
      if (!ad::has_directions(rates_[segment.left]) && !ad::has_directions(rates_[segment.right])) {
        return linear_discount_factor(t, segment);
      }
    }
  }
  KX_TRY(rate, zero_rate_from_time(t));
  // General path: the discount factor is the reciprocal of the compound factor for the
  // interpolated rate over t, using the curve's compounding and periods per year.
  const Num df = 1.0 / compound_factor_of(rate, rate_definition_.compounding(),
                                          rate_definition_.periods_per_year(), t);
  // A compound factor that is zero, infinite or not a number gives an unusable discount factor, so
  // the read fails instead of returning it.
  KX_CHECK(check_discount_factor(ad::value(df)));
  return df;
}

template <class Num>
utils::Result<Num> ZeroRateTermStructure<Num>::linear_discount_factor(
    double t, const math::detail::Segment& segment) const requires ad::is_dual_v<Num> {
  // The segment is taken by reference: a copy of it read back whole would wait for its fields.
  // The value of the recorded road (interpolated rate, compound factor, its reciprocal) to the
  // bit, on one node over the segment's two rates in place of that road's three nodes. The
  // anchor is one of the two rates: its partial joins that rate's, so the node has two children.
  const auto line =
      math::LinearInterpolator::read(std::span<const double>(times_), std::span<const Num>(rates_),
                                     t, segment);
  // The chain rule needs both the compound factor g and its derivative with respect to the rate.
  const CompoundFactor growth = compound_factor_with_slope(
      line.value, rate_definition_.compounding(), rate_definition_.periods_per_year(), t);
  // The value is checked before any partials are built, so a failed read creates no node.
  const double df = 1.0 / growth.factor;
  KX_CHECK(check_discount_factor(df));
  // Since df = 1/g, the derivative d df / d rate is -g'/g².
  const double slope = -(1.0 / (growth.factor * growth.factor)) * growth.slope;
  // The rate partial is split between the two pillars. With the left rate as anchor they get
  // weight w (right) and 1 - w (left); otherwise w + 1 and -w. Both splits sum to the full slope.
  // Example: w = 0.25 with a left anchor gives 0.25 and 0.75 of the slope.
  const bool left_anchor = segment.anchor == segment.left;
  return ad::Dual::with_partials(
      df, rates_[segment.right], slope * (left_anchor ? line.weight : line.weight + 1.0),
      rates_[segment.left], slope * (left_anchor ? 1.0 - line.weight : -line.weight));
}

template <class Num>
utils::Result<Num> ZeroRateTermStructure<Num>::discount_factor(time::Date date) const {
  // The date becomes a year fraction under the same day counter and reference date that produced
  // the pillar times.
  return discount_factor_from_time(
      rate_definition_.day_counter().year_fraction(reference_date_, date));
}

template <class Num>
utils::Result<Num> ZeroRateTermStructure<Num>::forward_rate(time::Date start, time::Date end,
                                                            Compounding compounding,
                                                            time::Frequency frequency) const {
  // The date order is checked before either curve read, so a reversed pair fails without
  // interpolating.
  KX_CHECK(check_forward_dates(start, end));
  KX_TRY(p_start, discount_factor(start));
  KX_TRY(p_end, discount_factor(end));
  return forward_rate_of(p_start, p_end, rate_definition_.day_counter(), start, end, compounding,
                         frequency);
}

template <class Num>
utils::Result<Num> ZeroRateTermStructure<Num>::forward_rate_from_discount_factors(
    time::Date start, time::Date end, const Num& p_start, const Num& p_end,
    Compounding compounding, time::Frequency frequency) const {
  // The caller supplies both discount factors and the curve is not read. Only the date order and
  // the day counter come from the curve.
  KX_CHECK(check_forward_dates(start, end));
  return forward_rate_of(p_start, p_end, rate_definition_.day_counter(), start, end, compounding,
                         frequency);
}

template <class Num>
utils::Result<double> ZeroRateTermStructure<Num>::forward_rate_value_from_discount_factors(
    time::Date start, time::Date end, double p_start, double p_end, Compounding compounding,
    time::Frequency frequency) const {
  KX_CHECK(check_forward_dates(start, end));
  // The plain-value version of the method above, for callers that hold only doubles.
  return forward_rate_value_of<Num>(p_start, p_end, rate_definition_.day_counter(), start, end,
                                    compounding, frequency);
}

template <class Num>
utils::Result<void> ZeroRateTermStructure<Num>::reversed_forward_dates() {
  return std::unexpected(KXError::invalid_value("Forward end date must follow its start"));
}

template <class Num>
utils::Result<Num> ZeroRateTermStructure<Num>::forward_rate_from_time(double t1, double t2) const {
  // Equal times are accepted here, unlike forward dates, which need the end strictly after the
  // start.
  if (t1 > t2)
    return std::unexpected(KXError::invalid_value("Forward end time must not precede its start"));
  KX_TRY(p1, discount_factor_from_time(t1));
  // A vanishing span would divide by zero: the rate over the next 1e-8 stands in.
  if (std::fabs(t2 - t1) < 1e-14) t2 = t1 + 1e-8;
  KX_TRY(p2, discount_factor_from_time(t2));
  // A simply compounded forward. Example: p1 = 0.99 and p2 = 0.98 over [1, 2] give (0.99/0.98 -
  // 1)/1, about 0.0102.
  return Num((p1 / p2 - 1.0) / (t2 - t1));
}

template <class Num>
std::optional<CurveNodes<Num>> ZeroRateTermStructure<Num>::nodes() const {
  CurveNodes<Num> out;
  out.reserve(dates_.size());
  for (const time::Date& d : dates_) {
    // Pillar dates lie inside the range, but each discount factor can still fail its positivity
    // check. Any one failure discards the whole list.
    auto df = discount_factor(d);
    if (!df) return std::nullopt;
    out.emplace_back(d, std::move(*df));
  }
  return out;
}

template <class Num>
std::optional<core::PillarRefs> ZeroRateTermStructure<Num>::labelled_pillars()
    const requires ad::is_dual_v<Num> {
  // Pairs the stored labels with the rates, which are the AD curve's inputs.
  return core::pair_labels(pillar_labels_, rates_);
}

template <class Num>
void ZeroRateTermStructure<Num>::put_inputs_on_tape() requires ad::is_dual_v<Num> {
  // Every rate is put on the tape, in pillar order.
  for (Num& r : rates_) ad::put_on_tape(r);
}

// These explicit instantiations pair with the header's extern template declarations.
template class ZeroRateTermStructure<double>;
template class ZeroRateTermStructure<ad::Dual>;

}  // namespace kestrix::rates

namespace kestrix::utils::record {

bool Codec<rates::ZeroRateTermStructure<double>>::read(Reader& r, const Value& v,
                                                       rates::ZeroRateTermStructure<double>& out) {
  rates::ZeroRateCurveData data;
  // The record is decoded field by field first; the curve's own checks run in make below.
  if (!Codec<rates::ZeroRateCurveData>::read(r, v, data)) return false;
  auto curve = rates::ZeroRateTermStructure<double>::make(
      data.reference_date, std::move(data.dates), std::move(data.rates), data.rate_definition,
      data.interpolator, data.enable_extrapolation);
  // Labels are applied only to a curve that make has accepted, and only when the record carries
  // them.
  if (curve && data.pillar_labels)
    curve = std::move(*curve).with_pillar_labels(std::move(*data.pillar_labels));
  // A failure from make or from the labels reaches the reader as a ValueError carrying the curve's
  // own message.
  if (!curve) return r.fail(curve.error().to_string(), ErrorClass::ValueError);
  out = std::move(*curve);
  return true;
}

Value Codec<rates::ZeroRateTermStructure<double>>::write(
    const rates::ZeroRateTermStructure<double>& curve) {
  // stored_labels is empty when no labels were set, so skip_none leaves the key out of the written
  // record.
  return Codec<rates::ZeroRateCurveData>::write(rates::ZeroRateCurveData{
      curve.reference_date(), curve.dates(), curve.rates(), curve.rate_definition(),
      curve.interpolator(), curve.enable_extrapolation(), curve.stored_labels()});
}

}  // namespace kestrix::utils::record
