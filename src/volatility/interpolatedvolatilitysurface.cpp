#include "volatility/interpolatedvolatilitysurface.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "utils/format.hpp"
#include "volatility/volatilitynodes.hpp"

namespace kestrix::volatility {

utils::Result<time::Period> days_period(time::Date reference, time::Date date) {
  const std::int64_t days = date - reference;
  if (days < std::numeric_limits<std::int32_t>::min() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(utils::KXError::invalid_value("Unable to transform days into i32."));
  }
  return time::Period(static_cast<std::int32_t>(days), time::TimeUnit::Days);
}

InterpolatedVolatilitySurface::InterpolatedVolatilitySurface(
    indices::MarketIndex market_index, Nodes nodes, time::Date reference_date,
    VolatilityType volatility_type, SmileType smile_type,
    math::ExtrapolationPolicy extrapolation_policy)
    : market_index_(std::move(market_index)),
      reference_date_(reference_date),
      volatility_type_(volatility_type),
      smile_type_(smile_type),
      extrapolation_policy_(extrapolation_policy),
      nodes_(std::move(nodes)) {
  rebuild_sorted();
}

InterpolatedVolatilitySurface InterpolatedVolatilitySurface::with_labels(
    std::vector<std::string> labels) && {
  pillar_labels_ = std::make_shared<const std::vector<std::string>>(std::move(labels));
  return std::move(*this);
}

InterpolatedVolatilitySurface InterpolatedVolatilitySurface::with_labels(Texts labels) && {
  pillar_labels_ = std::move(labels);
  return std::move(*this);
}

InterpolatedVolatilitySurface InterpolatedVolatilitySurface::with_calibration_instrument_ids(
    std::vector<std::string> ids) && {
  calibration_instrument_ids_ = std::make_shared<const std::vector<std::string>>(std::move(ids));
  return std::move(*this);
}

InterpolatedVolatilitySurface InterpolatedVolatilitySurface::with_calibration_instrument_ids(
    Texts ids) && {
  calibration_instrument_ids_ = std::move(ids);
  return std::move(*this);
}

void InterpolatedVolatilitySurface::rebuild_sorted() {
  // Periods order by length then unit (1Y before 3M); walking the expiries by years instead
  // hands the points over already sorted, unless two periods share a length in years.
  std::vector<std::pair<double, const std::map<F64Key, ad::Dual>*>> expiries;
  expiries.reserve(nodes_.size());
  std::size_t count = 0;
  for (const auto& [expiry, smile] : nodes_) {
    expiries.emplace_back(period_in_years(expiry), &smile);
    count += smile.size();
  }
  std::stable_sort(expiries.begin(), expiries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<math::multilinear::Node<2, ad::Dual>> points;
  std::vector<math::multilinear::Node<2, double>> values;
  points.reserve(count);
  values.reserve(count);
  for (const auto& [years, smile] : expiries) {
    for (const auto& [key, vol] : *smile) {
      points.push_back({{years, key.value()}, vol});
      values.push_back({{years, key.value()}, vol.value()});
    }
  }
  sorted_ = math::multilinear::SortedNodes<2, ad::Dual>::prepare(std::move(points));
  sorted_values_ = math::multilinear::SortedNodes<2, double>::prepare(std::move(values));
}

utils::Result<ad::Dual> InterpolatedVolatilitySurface::volatility_from_period(time::Period expiry,
                                                                              double key) const {
  std::optional<ad::Dual> vol;
  if (sorted_)
    vol = sorted_->query({period_in_years(expiry), key}, math::extrapolates(extrapolation_policy_));
  if (!vol) {
    return std::unexpected(utils::KXError::interpolation(
        fmt::format("Could not bilinearly interpolate volatility for expiry {} and key {} on {}",
                    expiry.to_string(), utils::display(key), market_index_.to_string())));
  }
  return *std::move(vol);
}

utils::Result<double> InterpolatedVolatilitySurface::volatility_value_from_date(time::Date date,
                                                                                double key) const {
  KX_TRY(expiry, days_period(reference_date_, date));
  std::optional<double> vol;
  if (sorted_values_) {
    vol = sorted_values_->query({period_in_years(expiry), key},
                                math::extrapolates(extrapolation_policy_));
  }
  if (vol) return *vol;
  KX_TRY(recorded, volatility_from_period(expiry, key));
  return recorded.value();
}

utils::Result<ad::Dual> InterpolatedVolatilitySurface::volatility_from_date(time::Date date,
                                                                            double key) const {
  KX_TRY(expiry, days_period(reference_date_, date));
  return volatility_from_period(expiry, key);
}

std::optional<core::PillarRefs> InterpolatedVolatilitySurface::pillars() const {
  return detail::node_pillars(nodes_, pillar_labels_);
}

void InterpolatedVolatilitySurface::put_pillars_on_tape() {
  detail::put_nodes_on_tape(nodes_);
  rebuild_sorted();
}

utils::Result<core::SurfaceHandle> InterpolatedVolatilitySurface::clone_surface() const {
  auto copy = std::make_unique<InterpolatedVolatilitySurface>(*this);
  detail::detach_nodes(copy->nodes_);
  copy->rebuild_sorted();
  return core::SurfaceHandle(std::move(copy));
}

}  // namespace kestrix::volatility
