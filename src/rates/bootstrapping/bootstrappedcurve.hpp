// The plain-double discount curve of the bootstrap: the trial curve of one solver evaluation,
// the solved curve of a market index kept for the curves built after it (with its pillar values,
// labels, AD discount factors and implicit-function sensitivities), a curve read from quoted
// zero rates, the product of two curves, and the flat-yield curve of a bond quoted by yield.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/solvers/solvertraits.hpp"
#include "rates/interestrate.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

struct BootstrappedCurve;

// Two owned curves whose discount factors multiply; copies are deep.
struct CurveComponents {
  CurveComponents(BootstrappedCurve first, BootstrappedCurve second);
  CurveComponents(const CurveComponents& other);
  CurveComponents& operator=(const CurveComponents& other);
  CurveComponents(CurveComponents&&) noexcept = default;
  CurveComponents& operator=(CurveComponents&&) noexcept = default;
  ~CurveComponents();

  std::unique_ptr<BootstrappedCurve> first;
  std::unique_ptr<BootstrappedCurve> second;
};

using CurveSource = std::variant<CurveComponents, ZeroRateTermStructure<double>>;

// Where the times a curve is read at are written down while the bootstrap learns which curves
// and pillars each instrument depends on. It only observes, so it may be attached to a curve that
// is only read; a copied curve starts without one.
class ReadTimes {
 public:
  ReadTimes() = default;
  ReadTimes(const ReadTimes&) noexcept {}
  ReadTimes& operator=(const ReadTimes&) noexcept { return *this; }

  // Until called again with none.
  void write_into(std::vector<double>* times) const noexcept { into_ = times; }
  void note(double t) const {
    if (into_ != nullptr) into_->push_back(t);
  }

 private:
  mutable std::vector<double>* into_ = nullptr;
};

struct BootstrappedCurve {
  // None: the discount factors are interpolated over the times directly.
  std::optional<CurveSource> source;
  std::vector<double> times;             // year fractions from the reference date, the first 0
  std::vector<double> discount_factors;  // one per time
  std::optional<std::vector<ad::Dual>> pillar_values;
  std::optional<std::vector<std::string>> pillar_labels;
  std::optional<std::vector<ad::Dual>> output_discount_factors;
  // Row k, column i: d(discount factor k + 1) / d(pillar value i).
  std::optional<math::Matrix> ift_sensitivities;
  indices::MarketIndex market_index;
  time::Date reference_date;
  math::Interpolator interpolation = math::Interpolator::LogLinear;
  time::DayCounter day_counter = time::DayCounter::Actual365;
  ReadTimes read_times;

  // The product of two curves; both must carry pillar values ("Pillar values not set").
  [[nodiscard]] static utils::Result<BootstrappedCurve> from_components(indices::MarketIndex index,
                                                                        BootstrappedCurve first,
                                                                        BootstrappedCurve second);
  // A curve answering a zero curve; its zero rates become fresh tape inputs.
  [[nodiscard]] static utils::Result<BootstrappedCurve> from_zero_rates(
      indices::MarketIndex index, ZeroRateTermStructure<double> zero_curve);

  // Interpolated (always extrapolating) or read from the source.
  [[nodiscard]] utils::Result<double> discount_factor_from_time(double t) const;
  [[nodiscard]] utils::Result<double> discount_factor(time::Date date) const {
    return discount_factor_from_time(day_counter.year_fraction(reference_date, date));
  }
  // The rate turning D(start) / D(end) into a compound factor over [start, end] under the
  // definition.
  [[nodiscard]] utils::Result<double> forward_rate(time::Date start, time::Date end,
                                                   const RateDefinition& definition) const;

  [[nodiscard]] utils::Result<const std::vector<ad::Dual>*> get_pillar_values() const;

  [[nodiscard]] BootstrappedCurve with_pillar_labels(std::vector<std::string> labels) && {
    pillar_labels = std::move(labels);
    return std::move(*this);
  }
  [[nodiscard]] BootstrappedCurve with_ift_sensitivities(math::Matrix matrix) && {
    ift_sensitivities = std::move(matrix);
    return std::move(*this);
  }

  // Moves pillar value i by h and brings the discount factors along (a first-order update for a
  // curve without source). An index beyond the pillar values or the sensitivity rows is refused.
  [[nodiscard]] utils::Result<void> bump_pillar(std::size_t i, double h);
};

}  // namespace kestrix::rates
