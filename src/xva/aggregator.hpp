// CVA and FVA of a netting set, path by path: factories put their market inputs on a chunk's
// tape once, and their aggregators turn each path's exposures into its contribution.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/curveelement.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"

namespace kestrix::xva {

// The day count of every XVA time: the gaps between exposure dates, the model's clock and the
// fallback of curves that name none.
inline constexpr time::DayCounter kActual365{time::DayCounter::Actual365};

using LabelledInputs = std::vector<std::pair<std::string, ad::Dual>>;

class XvaAggregator {
 public:
  virtual ~XvaAggregator() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // The path's contribution to the figure, 1 / number of paths included.
  [[nodiscard]] virtual ad::Dual aggregate_path(std::span<const ad::Dual> exposures,
                                                std::span<const time::Date> dates) const = 0;
};

struct AggregatorBundle {
  LabelledInputs inputs;
  std::unique_ptr<XvaAggregator> aggregator;
};

class XvaAggregatorFactory {
 public:
  virtual ~XvaAggregatorFactory() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Called once per chunk from any worker thread; reads the factory only.
  [[nodiscard]] virtual AggregatorBundle create_aggregator(
      time::Date anchor, std::span<const time::Date> dates) const = 0;
};

// (1 − R) × Σ max(V_i, 0) f_i (S_{i−1} − S_i), weighted.
class CvaAggregator final : public XvaAggregator {
 public:
  CvaAggregator(std::vector<ad::Dual> survival, std::optional<std::vector<double>> factors,
                ad::Dual lgd, double weight)
      : survival_(std::move(survival)),
        factors_(std::move(factors)),
        lgd_(std::move(lgd)),
        weight_(weight) {}
  [[nodiscard]] std::string_view name() const override { return "CVA"; }
  [[nodiscard]] ad::Dual aggregate_path(std::span<const ad::Dual> exposures,
                                        std::span<const time::Date> dates) const override;

 private:
  std::vector<ad::Dual> survival_;
  std::optional<std::vector<double>> factors_;
  ad::Dual lgd_;
  double weight_;
};

// Σ V_i s_i τ_i f_i on the signed exposure, weighted.
class FvaAggregator final : public XvaAggregator {
 public:
  FvaAggregator(std::variant<ad::Dual, std::vector<ad::Dual>> spreads,
                std::optional<std::vector<double>> factors, double weight)
      : spreads_(std::move(spreads)), factors_(std::move(factors)), weight_(weight) {}
  [[nodiscard]] std::string_view name() const override { return "FVA"; }
  [[nodiscard]] ad::Dual aggregate_path(std::span<const ad::Dual> exposures,
                                        std::span<const time::Date> dates) const override;

 private:
  std::variant<ad::Dual, std::vector<ad::Dual>> spreads_;
  std::optional<std::vector<double>> factors_;
  double weight_;
};

// 1 / n_paths, the count saturating at the largest 32-bit unsigned number.
[[nodiscard]] double path_weight(std::size_t n_paths) noexcept;

// Flat hazard rate credit_spread / (1 − recovery).
struct CvaFactory final : XvaAggregatorFactory {
  std::optional<std::vector<double>> factors;
  double credit_spread = 0.0;
  double recovery = 0.0;
  std::size_t n_paths = 0;

  CvaFactory(std::optional<std::vector<double>> f, double s, double r, std::size_t n)
      : factors(std::move(f)), credit_spread(s), recovery(r), n_paths(n) {}
  [[nodiscard]] std::string_view name() const override { return "CVA"; }
  [[nodiscard]] AggregatorBundle create_aggregator(
      time::Date anchor, std::span<const time::Date> dates) const override;
};

// Survival probabilities log-linear between the credit curve's pillars.
struct CreditCurveCvaFactory final : XvaAggregatorFactory {
  std::vector<time::Date> pillar_dates;
  std::vector<double> pillar_values;
  // Name the quotes when their sensitivities are set, else the survival probabilities.
  std::vector<std::string> pillar_labels;
  // The quotes the curve was stripped from, and row k the derivatives of pillar_values[k] to
  // them: set, the quotes are the inputs, so each sensitivity is to a quote.
  std::vector<double> quote_values;
  std::optional<core::IftSensitivities> quote_sensitivities;
  std::optional<std::vector<double>> factors;
  double recovery = 0.0;
  std::size_t n_paths = 0;
  time::DayCounter day_counter;

  [[nodiscard]] std::string_view name() const override { return "CVA"; }
  [[nodiscard]] AggregatorBundle create_aggregator(
      time::Date anchor, std::span<const time::Date> dates) const override;
};

struct FvaFactory final : XvaAggregatorFactory {
  std::optional<std::vector<double>> factors;
  double funding_spread = 0.0;
  std::size_t n_paths = 0;

  FvaFactory(std::optional<std::vector<double>> f, double s, std::size_t n)
      : factors(std::move(f)), funding_spread(s), n_paths(n) {}
  [[nodiscard]] std::string_view name() const override { return "FVA"; }
  [[nodiscard]] AggregatorBundle create_aggregator(
      time::Date anchor, std::span<const time::Date> dates) const override;
};

// Funding spreads linear between pillars, flat outside, plus an optional spread curve.
struct FundingCurveFvaFactory final : XvaAggregatorFactory {
  std::vector<time::Date> pillar_dates;
  std::vector<double> pillar_values;
  std::vector<std::string> pillar_labels;
  std::optional<rates::ZeroRateTermStructure<double>> spread_curve;
  std::optional<std::vector<double>> factors;
  std::size_t n_paths = 0;
  time::DayCounter day_counter;

  [[nodiscard]] std::string_view name() const override { return "FVA"; }
  [[nodiscard]] AggregatorBundle create_aggregator(
      time::Date anchor, std::span<const time::Date> dates) const override;
};

}  // namespace kestrix::xva
