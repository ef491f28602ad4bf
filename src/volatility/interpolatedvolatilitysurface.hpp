// A volatility surface interpolated bilinearly (expiry in years, smile key) between quoted node
// volatilities, which are automatic-differentiation inputs labelled by their quote identifiers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/volatilitysurfaceelement.hpp"
#include "math/interpolation/extrapolation.hpp"
#include "math/interpolation/multilinear.hpp"
#include "volatility/volatilityindexing.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::volatility {

class InterpolatedVolatilitySurface final : public core::ADVolatilitySurfaceElement {
 public:
  // Expiry periods in period order (1Y before 3M), keys ascending: the node order of labels,
  // pillars and tape leaves.
  using Nodes = std::map<time::Period, std::map<F64Key, ad::Dual>>;

  InterpolatedVolatilitySurface(indices::MarketIndex market_index, Nodes nodes,
                                time::Date reference_date, VolatilityType volatility_type,
                                SmileType smile_type,
                                math::ExtrapolationPolicy extrapolation_policy);

  // Label and identifier lists never change once attached, so copies of the surface share them.
  using Texts = std::shared_ptr<const std::vector<std::string>>;

  [[nodiscard]] InterpolatedVolatilitySurface with_labels(std::vector<std::string> labels) &&;
  [[nodiscard]] InterpolatedVolatilitySurface with_calibration_instrument_ids(
      std::vector<std::string> ids) &&;
  // The same, sharing a list already made (the builders attach one list as both).
  [[nodiscard]] InterpolatedVolatilitySurface with_labels(Texts labels) &&;
  [[nodiscard]] InterpolatedVolatilitySurface with_calibration_instrument_ids(Texts ids) &&;

  [[nodiscard]] utils::Result<ad::Dual> volatility_from_date(time::Date date,
                                                             double key) const override;
  [[nodiscard]] utils::Result<ad::Dual> volatility_from_period(time::Period expiry,
                                                               double key) const override;
  [[nodiscard]] utils::Result<double> volatility_value_from_date(time::Date date,
                                                                 double key) const override;
  [[nodiscard]] VolatilityType volatility_type() const override { return volatility_type_; }
  [[nodiscard]] const indices::MarketIndex& market_index() const override { return market_index_; }
  [[nodiscard]] time::Date reference_date() const override { return reference_date_; }
  [[nodiscard]] SmileType smile_type() const override { return smile_type_; }
  [[nodiscard]] std::optional<std::vector<std::string>> calibration_instrument_ids()
      const override {
    return copy_of(calibration_instrument_ids_);
  }

  [[nodiscard]] std::optional<core::PillarRefs> pillars() const override;
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override {
    return copy_of(pillar_labels_);
  }
  void put_pillars_on_tape() override;

  [[nodiscard]] utils::Result<core::SurfaceHandle> clone_surface() const override;

  [[nodiscard]] const Nodes& nodes() const noexcept { return nodes_; }
  [[nodiscard]] math::ExtrapolationPolicy extrapolation_policy() const noexcept {
    return extrapolation_policy_;
  }

 private:
  // The flattened, sorted node list every query searches; remade whenever a node's tape node
  // changes, so cached queries give the values and tape nodes a fresh sort would give.
  void rebuild_sorted();

  indices::MarketIndex market_index_;
  time::Date reference_date_;
  VolatilityType volatility_type_;
  SmileType smile_type_;
  math::ExtrapolationPolicy extrapolation_policy_;
  Nodes nodes_;
  [[nodiscard]] static std::optional<std::vector<std::string>> copy_of(const Texts& texts) {
    if (!texts) return std::nullopt;
    return *texts;
  }

  Texts pillar_labels_;
  Texts calibration_instrument_ids_;
  // None when the nodes cannot be interpolated at all (empty, non-finite or coinciding).
  std::optional<math::multilinear::SortedNodes<2, ad::Dual>> sorted_;
  // The same points on their values: the interpolation's arithmetic gives the same bits on both.
  std::optional<math::multilinear::SortedNodes<2, double>> sorted_values_;
};

// Days from `reference` to `date` as a 32-bit count ("Unable to transform days into i32.").
[[nodiscard]] utils::Result<time::Period> days_period(time::Date reference, time::Date date);

}  // namespace kestrix::volatility
