#include "volatility/interpolatedvolatilitycube.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "utils/format.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"
#include "volatility/volatilitynodes.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::volatility {

InterpolatedVolatilityCube::InterpolatedVolatilityCube(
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

InterpolatedVolatilityCube InterpolatedVolatilityCube::with_labels(
    std::vector<std::string> labels) && {
  pillar_labels_ = std::make_shared<const std::vector<std::string>>(std::move(labels));
  return std::move(*this);
}

InterpolatedVolatilityCube InterpolatedVolatilityCube::with_labels(Texts labels) && {
  pillar_labels_ = std::move(labels);
  return std::move(*this);
}

InterpolatedVolatilityCube InterpolatedVolatilityCube::with_calibration_instrument_ids(
    std::vector<std::string> ids) && {
  calibration_instrument_ids_ = std::make_shared<const std::vector<std::string>>(std::move(ids));
  return std::move(*this);
}

InterpolatedVolatilityCube InterpolatedVolatilityCube::with_calibration_instrument_ids(
    Texts ids) && {
  calibration_instrument_ids_ = std::move(ids);
  return std::move(*this);
}

void InterpolatedVolatilityCube::rebuild_sorted() {
  // Walking expiries and tenors by years (see the surface) hands the points over sorted unless
  // two periods share a length in years.
  using Smile = std::map<F64Key, ad::Dual>;
  auto by_years = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::vector<std::pair<double, const std::map<time::Period, Smile>*>> expiries;
  expiries.reserve(nodes_.size());
  for (const auto& [expiry, tenors] : nodes_)
    expiries.emplace_back(period_in_years(expiry), &tenors);
  std::stable_sort(expiries.begin(), expiries.end(), by_years);
  std::vector<math::multilinear::Node<3, ad::Dual>> points;
  std::vector<std::pair<double, const Smile*>> tenors;
  for (const auto& [expiry_years, tenor_map] : expiries) {
    tenors.clear();
    for (const auto& [tenor, smile] : *tenor_map)
      tenors.emplace_back(period_in_years(tenor), &smile);
    std::stable_sort(tenors.begin(), tenors.end(), by_years);
    for (const auto& [tenor_years, smile] : tenors) {
      for (const auto& [key, vol] : *smile)
        points.push_back({{expiry_years, tenor_years, key.value()}, vol});
    }
  }
  sorted_ = math::multilinear::SortedNodes<3, ad::Dual>::prepare(std::move(points));
}

utils::Result<ad::Dual> InterpolatedVolatilityCube::volatility_from_period(time::Period expiry,
                                                                           time::Period tenor,
                                                                           double key) const {
  std::optional<ad::Dual> vol;
  if (sorted_) {
    vol = sorted_->query({period_in_years(expiry), period_in_years(tenor), key},
                         math::extrapolates(extrapolation_policy_));
  }
  if (!vol) {
    return std::unexpected(utils::KXError::interpolation(fmt::format(
        "Could not trilinearly interpolate volatility for expiry {}, maturity {} and key {} on {}",
        expiry.to_string(), tenor.to_string(), utils::display(key), market_index_.to_string())));
  }
  return *std::move(vol);
}

utils::Result<ad::Dual> InterpolatedVolatilityCube::volatility_from_date(time::Date date,
                                                                         time::Period tenor,
                                                                         double key) const {
  KX_TRY(expiry, days_period(reference_date_, date));
  return volatility_from_period(expiry, tenor, key);
}

std::optional<core::PillarRefs> InterpolatedVolatilityCube::pillars() const {
  return detail::node_pillars(nodes_, pillar_labels_);
}

void InterpolatedVolatilityCube::put_pillars_on_tape() {
  detail::put_nodes_on_tape(nodes_);
  rebuild_sorted();
}

utils::Result<core::CubeHandle> InterpolatedVolatilityCube::clone_cube() const {
  auto copy = std::make_unique<InterpolatedVolatilityCube>(*this);
  detail::detach_nodes(copy->nodes_);
  copy->rebuild_sorted();
  return core::CubeHandle(std::move(copy));
}

}  // namespace kestrix::volatility
