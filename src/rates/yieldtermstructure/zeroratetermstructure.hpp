// A yield curve given by zero rates on dated pillars: the rates are interpolated in time and
// turned into discount factors by the curve's own rate convention. The plain curve is built and
// checked; the AD curve, whose pillars are its zero rates, is made from it by `to_dual`.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "core/pillars.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/interpolation/segment.hpp"
#include "rates/interestrate.hpp"
#include "rates/yieldtermstructure/curvebase.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::rates {

template <class Num>
class ZeroRateTermStructure final : public detail::CurveBase<Num, ZeroRateTermStructure<Num>> {
 public:
  // An empty curve: the placeholder of records that have not been read yet. Every query of it
  // fails with the interpolators' no-data error.
  ZeroRateTermStructure() = default;

  // Checks, in this order: matching non-empty lists, dates strictly increasing from the
  // reference date, finite rates, strictly increasing pillar times, and under LogLinear
  // neighbouring rates of one sign, none zero. Nothing is sorted. AD rates are kept as they come
  // (to_dual makes fresh inputs of a plain curve's).
  [[nodiscard]] static utils::Result<ZeroRateTermStructure> make(
      time::Date reference_date, std::vector<time::Date> dates, std::vector<Num> rates,
      RateDefinition rate_definition, math::Interpolator interpolator, bool enable_extrapolation);

  // One label per pillar; takes the curve and returns it, or fails and drops it.
  [[nodiscard]] utils::Result<ZeroRateTermStructure> with_pillar_labels(
      std::vector<std::string> labels) &&;

  // Every rate becomes a fresh input while the calling thread's tape records.
  [[nodiscard]] ZeroRateTermStructure<ad::Dual> to_dual() const requires std::same_as<Num, double>;

  // The interpolated zero rate at t: refused for a negative or non-finite t, and outside the
  // pillar times with extrapolation off; a single pillar is a flat curve.
  [[nodiscard]] utils::Result<Num> zero_rate_from_time(double t) const;

  // ---- The yield-curve interface.
  [[nodiscard]] time::Date reference_date() const override { return reference_date_; }
  [[nodiscard]] utils::Result<Num> discount_factor(time::Date date) const override;
  // The end must follow the start.
  [[nodiscard]] utils::Result<Num> forward_rate(time::Date start, time::Date end,
                                                Compounding compounding,
                                                time::Frequency frequency) const override;
  [[nodiscard]] utils::Result<Num> forward_rate_from_discount_factors(
      time::Date start, time::Date end, const Num& p_start, const Num& p_end,
      Compounding compounding, time::Frequency frequency) const override;
  [[nodiscard]] utils::Result<double> forward_rate_value_from_discount_factors(
      time::Date start, time::Date end, double p_start, double p_end, Compounding compounding,
      time::Frequency frequency) const override;
  // (date, discount factor) per pillar; none if any of them fails.
  [[nodiscard]] std::optional<CurveNodes<Num>> nodes() const override;
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return rate_definition_.day_counter();
  }
  // Exactly 1 (a constant) at t = 0, before any other check.
  [[nodiscard]] utils::Result<Num> discount_factor_from_time(double t) const override;
  // t1 must not exceed t2; a span under 1e-14 is widened to 1e-8.
  [[nodiscard]] utils::Result<Num> forward_rate_from_time(double t1, double t2) const override;

  // ---- Stored fields.
  [[nodiscard]] const std::vector<time::Date>& dates() const noexcept { return dates_; }
  [[nodiscard]] const std::vector<Num>& rates() const noexcept { return rates_; }
  [[nodiscard]] const std::vector<double>& times() const noexcept { return times_; }
  [[nodiscard]] const RateDefinition& rate_definition() const noexcept { return rate_definition_; }
  [[nodiscard]] math::Interpolator interpolator() const noexcept { return interpolator_; }
  [[nodiscard]] bool enable_extrapolation() const noexcept { return enable_extrapolation_; }
  [[nodiscard]] std::optional<std::vector<std::string>> stored_labels() const {
    return core::label_texts(pillar_labels_);
  }

 private:
  friend class detail::CurveBase<Num, ZeroRateTermStructure<Num>>;
  friend class ZeroRateTermStructure<double>;

  // The element operations (AD curve), answered through the base.
  [[nodiscard]] std::optional<core::PillarRefs> labelled_pillars()
      const requires ad::is_dual_v<Num>;
  [[nodiscard]] std::optional<std::vector<std::string>> labels() const { return stored_labels(); }
  void put_inputs_on_tape() requires ad::is_dual_v<Num>;

  // A forward's end must follow its start: checked inline on every forward read, the failure
  // built out of line.
  [[nodiscard]] static utils::Result<void> check_forward_dates(time::Date start, time::Date end) {
    if (!(end > start)) [[unlikely]]
      return reversed_forward_dates();
    return {};
  }
  [[nodiscard]] static utils::Result<void> reversed_forward_dates();
  // The range checks of a zero-rate read at t.
  [[nodiscard]] utils::Result<void> check_time(double t) const;
  // Whether `check_time` passes, without building its result.
  [[nodiscard]] bool readable_time(double t) const noexcept {
    return std::isfinite(t) && t >= 0.0 && !rates_.empty() &&
           (enable_extrapolation_ || (t >= times_.front() && t <= times_.back()));
  }
  // A linearly interpolated discount factor at t > 0 in the segment given, as one node.
  [[nodiscard]] utils::Result<Num> linear_discount_factor(
      double t, const math::detail::Segment& segment) const requires ad::is_dual_v<Num>;
  [[nodiscard]] const core::IftSensitivities* ift_matrix() const noexcept { return nullptr; }

  time::Date reference_date_;
  std::vector<time::Date> dates_;
  std::vector<Num> rates_;
  std::vector<double> times_;
  // The pillar times as numbers of the curve's type (constants on the AD curve), read by the
  // interpolators.
  std::vector<Num> time_values_;
  // The segment search of the linear discount reads (two pillars or more).
  math::detail::TimeBuckets buckets_;
  RateDefinition rate_definition_;
  math::Interpolator interpolator_ = math::Interpolator::Linear;
  bool enable_extrapolation_ = false;
  core::PillarLabels pillar_labels_;
};

extern template class ZeroRateTermStructure<double>;
extern template class ZeroRateTermStructure<ad::Dual>;

// The record form of a plain zero curve, field by field; reading builds and checks the curve.
struct ZeroRateCurveData {
  time::Date reference_date;
  std::vector<time::Date> dates;
  std::vector<double> rates;
  RateDefinition rate_definition;
  math::Interpolator interpolator = math::Interpolator::Linear;
  bool enable_extrapolation = false;
  std::optional<std::vector<std::string>> pillar_labels;
};

}  // namespace kestrix::rates

namespace kestrix::utils::record {

// Keys in this order, all required but "pillar_labels", which is written only when set; unknown
// keys are skipped.
template <>
struct RecordTraits<rates::ZeroRateCurveData> {
  using D = rates::ZeroRateCurveData;
  static constexpr std::string_view name = "ZeroRateCurveData";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("reference_date", &D::reference_date),
                                            field("dates", &D::dates),
                                            field("rates", &D::rates),
                                            field("rate_definition", &D::rate_definition),
                                            field("interpolator", &D::interpolator),
                                            field("enable_extrapolation", &D::enable_extrapolation),
                                            field("pillar_labels", &D::pillar_labels).skip_none()};
};

// The plain zero curve in its record form: the curve's own checks reach the reader as its messages.
template <>
struct Codec<rates::ZeroRateTermStructure<double>> {
  static bool read(Reader& r, const Value& v, rates::ZeroRateTermStructure<double>& out);
  static Value write(const rates::ZeroRateTermStructure<double>& curve);
};

}  // namespace kestrix::utils::record
