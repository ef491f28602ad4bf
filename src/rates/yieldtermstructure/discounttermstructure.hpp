// A curve of discount factors on dated pillars, interpolated in time. The AD curve also carries
// the values it exposes as inputs (a bootstrapped curve's quotes), their labels and the
// implicit-function sensitivities that tie its discount factors to them on the tape.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "ad/inputlinks.hpp"
#include "ad/scalar.hpp"
#include "core/pillars.hpp"
#include "core/elements/curveelement.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/interpolation/segment.hpp"
#include "rates/yieldtermstructure/curvebase.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

template <class Num>
class DiscountTermStructure final : public detail::CurveBase<Num, DiscountTermStructure<Num>> {
 public:
  // Sorts the pillars by date (stably) and checks, in this order: equal list lengths, at least
  // one pillar, a first factor within 1e-12 of 1, strictly increasing pillar times, and factors
  // that are finite and positive. The lists are taken over.
  [[nodiscard]] static utils::Result<DiscountTermStructure> make(std::vector<time::Date> dates,
                                                                 std::vector<Num> discount_factors,
                                                                 time::DayCounter day_counter,
                                                                 math::Interpolator interpolator,
                                                                 bool enable_extrapolation);

  // ---- The yield-curve interface.
  [[nodiscard]] time::Date reference_date() const override { return reference_date_; }
  // Exactly 1 (a constant) at the reference date; an earlier date fails.
  [[nodiscard]] utils::Result<Num> discount_factor(time::Date date) const override;
  [[nodiscard]] utils::Result<Num> forward_rate(time::Date start, time::Date end,
                                                Compounding compounding,
                                                time::Frequency frequency) const override;
  [[nodiscard]] std::optional<CurveNodes<Num>> nodes() const override;
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return day_counter_;
  }
  // Exactly 1 (a constant) at t = 0; a negative t fails.
  [[nodiscard]] utils::Result<Num> discount_factor_from_time(double t) const override;
  // (P(t1)/P(t2) - 1)/(t2 - t1); a span under 1e-10 is widened to 1e-6. The order is not checked.
  [[nodiscard]] utils::Result<Num> forward_rate_from_time(double t1, double t2) const override;

  // Read on plain numbers where the factors carry no forward directions.
  [[nodiscard]] utils::Result<double> discount_factor_value(time::Date date) const override;
  [[nodiscard]] utils::Result<double> forward_rate_value(time::Date start, time::Date end,
                                                         Compounding compounding,
                                                         time::Frequency frequency) const override;
  [[nodiscard]] utils::Result<Num> forward_rate_from_discount_factors(
      time::Date start, time::Date end, const Num& p_start, const Num& p_end,
      Compounding compounding, time::Frequency frequency) const override;
  [[nodiscard]] utils::Result<double> forward_rate_value_from_discount_factors(
      time::Date start, time::Date end, double p_start, double p_end, Compounding compounding,
      time::Frequency frequency) const override;

  // A read as the log-linear way records it, for a caller that gathers the partials of many reads
  // into one node of its own: the value and the positions among the factors of the two pillars it
  // rests on, with the partials that the read's node would carry to them. At the reference date
  // the constant 1 rests on no pillar. False, with `read` unset, wherever a read takes another
  // way or fails (another interpolation, forward directions, a date outside the curve): the
  // caller reads as usual.
  struct FactorRead {
    static constexpr std::uint32_t kNoPillar = 0xFFFFFFFFu;
    double value;
    std::uint32_t left;
    std::uint32_t right;
    double d_left;
    double d_right;
  };
  [[nodiscard]] bool factor_read(time::Date date, FactorRead& read) const
      requires ad::is_dual_v<Num>;

  // ---- Stored fields.
  [[nodiscard]] const std::vector<time::Date>& dates() const noexcept { return dates_; }
  [[nodiscard]] const std::vector<double>& times() const noexcept { return times_; }
  [[nodiscard]] const std::vector<Num>& discount_factors() const noexcept {
    return discount_factors_;
  }
  [[nodiscard]] time::DayCounter curve_day_counter() const noexcept { return day_counter_; }
  [[nodiscard]] math::Interpolator interpolator() const noexcept { return interpolator_; }
  [[nodiscard]] bool enable_extrapolation() const noexcept { return enable_extrapolation_; }
  // The set pillar values, or else the discount factors.
  [[nodiscard]] const std::vector<Num>& exposed_values() const noexcept {
    return pillar_values_ ? *pillar_values_ : discount_factors_;
  }

  // ---- Builders of the AD curve: each takes the curve and returns it, or fails and drops it.
  // Replaces the exposed values; refused when labels of another count are set, when empty, and
  // when a set matrix has a row shorter than the new values.
  [[nodiscard]] utils::Result<DiscountTermStructure> with_pillar_values(std::vector<Num> values) &&
      requires ad::is_dual_v<Num>;
  // One label per exposed value.
  [[nodiscard]] utils::Result<DiscountTermStructure>
      with_pillar_labels(std::vector<std::string> labels) && requires ad::is_dual_v<Num>;
  // One row per pillar after the first, each at least as long as the exposed values.
  [[nodiscard]] utils::Result<DiscountTermStructure>
      with_ift_sensitivities(core::IftSensitivities matrix) && requires ad::is_dual_v<Num>;

 private:
  friend class detail::CurveBase<Num, DiscountTermStructure<Num>>;

  DiscountTermStructure() = default;

  // The interpolated factor at t > 0: the log-linear read in line, any other way through
  // `interpolate_general`.
  [[nodiscard, gnu::always_inline]] utils::Result<Num> interpolate(double t) const;
  [[nodiscard]] utils::Result<Num> interpolate_general(double t) const;
  // Its value alone.
  [[nodiscard]] utils::Result<double> interpolate_value(double t) const;
  // What a log-linear read needs of its segment, kept for each count of pillars below the query
  // (one more entry than pillars), so that a read finds it with one index: the anchor's time, the
  // segment's span and the log ratio of its factors' values, and each end's exponent at the
  // anchor (1 for the anchor's end, else 0).
  struct Segment {
    double anchor_time;
    double span;
    double log_ratio;
    double left_exponent;
    double right_exponent;
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t anchor;
  };
  // Fills segments_[k] from the pillars and the factors' values.
  void set_segment(std::size_t k);
  // The log-linear factor's value at t (what `interpolate` gives) with its segment.
  struct LogLinearRead {
    double value;
    double weight;
    const Segment* segment;
  };
  // Within or beyond the pillars; the caller has checked the range.
  [[nodiscard, gnu::always_inline]] LogLinearRead log_linear_read(double t) const noexcept;
  // The same read as one node's terms (see FactorRead); false where a factor it rests on carries
  // forward directions.
  [[nodiscard, gnu::always_inline]] bool log_linear_terms(double t, FactorRead& read) const
      requires ad::is_dual_v<Num>;
  // Whether t lies where a curve without extrapolation has no answer.
  [[nodiscard]] bool outside_range(double t) const noexcept;

  // The element operations (AD curve), answered through the base.
  [[nodiscard]] std::optional<core::PillarRefs> labelled_pillars()
      const requires ad::is_dual_v<Num>;
  [[nodiscard]] std::optional<std::vector<std::string>> labels() const {
    return core::label_texts(pillar_labels_);
  }
  void put_inputs_on_tape() requires ad::is_dual_v<Num>;
  // Compiles the matrix's links to the exposed values once both are set.
  void link_inputs() requires ad::is_dual_v<Num>;
  [[nodiscard]] const core::IftSensitivities* ift_matrix() const noexcept { return ift_.get(); }
  [[nodiscard]] bool matrix_fits(const core::IftSensitivities& matrix,
                                 std::size_t exposed) const noexcept;

  std::vector<time::Date> dates_;
  std::vector<double> times_;
  // The pillar times as numbers of the curve's type, so the interpolators read them directly;
  // on the AD curve they are constants.
  std::vector<Num> time_values_;
  std::vector<Num> discount_factors_;
  // The log-linear reads' segments, indexed by the bucket search's count of pillars below.
  std::vector<Segment> segments_;
  // The segment search of the log-linear reads.
  math::detail::TimeBuckets buckets_;
  core::PillarLabels pillar_labels_;
  std::optional<std::vector<Num>> pillar_values_;
  // Shared by every copy; never changed once set.
  std::shared_ptr<const core::IftSensitivities> ift_;
  // The matrix's significant entries over the exposed values, made whenever either is set, so
  // that each recording writes them without scanning the matrix; shared like the matrix.
  std::shared_ptr<const ad::InputLinks> links_;
  time::Date reference_date_;
  time::DayCounter day_counter_;
  math::Interpolator interpolator_ = math::Interpolator::LogLinear;
  bool enable_extrapolation_ = true;
  // Log-linear with a segment to read: the reads' own path.
  bool log_linear_ = false;
  // Whether some factor may carry forward directions; when none does, a read asks no factor.
  bool directions_ = false;
};

extern template class DiscountTermStructure<double>;
extern template class DiscountTermStructure<ad::Dual>;

}  // namespace kestrix::rates
