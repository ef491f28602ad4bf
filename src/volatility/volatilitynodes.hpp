// What the interpolated surface and cube share: quoted node volatilities in nested maps, by
// period axes and then smile key, walked in map order (the order of labels, pillars and tape
// leaves), and the one implementation of everything about them but the queries' own signatures.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/pillars.hpp"
#include "indices/marketindex.hpp"
#include "math/interpolation/extrapolation.hpp"
#include "math/interpolation/multilinear.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "volatility/volatilityindexing.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::volatility::detail {

// Calls `visit` on every node volatility, in node order.
template <class Nodes, class Visit>
void for_each_node(Nodes& nodes, Visit&& visit) {
  for (auto& [at, inner] : nodes) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(inner)>, ad::Dual>) {
      visit(inner);
    } else {
      for_each_node(inner, visit);
    }
  }
}

// Each label paired with its node, in node order; nodes beyond the labels are left out. None
// without labels.
template <class Nodes>
[[nodiscard]] std::optional<core::PillarRefs> node_pillars(const Nodes& nodes,
                                                           const core::PillarLabels& labels) {
  if (!labels) return std::nullopt;
  core::PillarRefs refs;
  refs.reserve(labels->size());
  auto label = labels->begin();
  for_each_node(nodes, [&](const ad::Dual& vol) {
    if (label != labels->end()) refs.emplace_back(&*label++, &vol);
  });
  return refs;
}

// Period axes in period order (1Y before 3M), then keys ascending.
template <std::size_t PeriodAxes>
struct NodeMap {
  using type = std::map<time::Period, typename NodeMap<PeriodAxes - 1>::type>;
};
template <>
struct NodeMap<0> {
  using type = std::map<F64Key, ad::Dual>;
};

// Appends the nodes below `map` with the coordinates `at` already fixed above `Depth`. Periods
// order by length then unit (1Y before 3M); walking each axis by years instead hands the points
// over already sorted, unless two periods share a length in years. `values`, unless null, gets
// the same points on their values.
template <std::size_t Depth, class Map, std::size_t D, class Values>
void flatten_nodes(const Map& map, std::array<double, D>& at,
                   std::vector<math::multilinear::Node<D, ad::Dual>>& points, Values values) {
  if constexpr (Depth + 1 == D) {
    for (const auto& [key, vol] : map) {
      at[Depth] = key.value();
      points.push_back({at, vol});
      if constexpr (!std::is_same_v<Values, std::nullptr_t>) values->push_back({at, vol.value()});
    }
  } else {
    std::vector<std::pair<double, const typename Map::mapped_type*>> by_years;
    by_years.reserve(map.size());
    for (const auto& [period, inner] : map) by_years.emplace_back(period_in_years(period), &inner);
    std::stable_sort(by_years.begin(), by_years.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [years, inner] : by_years) {
      at[Depth] = years;
      flatten_nodes<Depth + 1>(*inner, at, points, values);
    }
  }
}

// An interpolated surface (one period axis) or cube (two): the node volatilities are
// automatic-differentiation inputs labelled by their quote identifiers, interpolated one axis at
// a time. `Derived` is the named type the `with_` steps hand back and `Element` the interface it
// serves; `KeepsValues` keeps a plain copy of the points for lookups that no sweep reads.
template <class Derived, class Element, std::size_t PeriodAxes, bool KeepsValues>
class InterpolatedVolatility : public Element {
 public:
  static constexpr std::size_t kAxes = PeriodAxes + 1;
  using Nodes = typename NodeMap<PeriodAxes>::type;
  // Label and identifier lists never change once attached, so copies share them.
  using Texts = std::shared_ptr<const std::vector<std::string>>;

  InterpolatedVolatility(indices::MarketIndex market_index, Nodes nodes,
                         time::Date reference_date, VolatilityType volatility_type,
                         SmileType smile_type, math::ExtrapolationPolicy extrapolation_policy)
      : market_index_(std::move(market_index)),
        reference_date_(reference_date),
        volatility_type_(volatility_type),
        smile_type_(smile_type),
        extrapolation_policy_(extrapolation_policy),
        nodes_(std::move(nodes)) {
    rebuild_sorted();
  }

  [[nodiscard]] Derived with_labels(std::vector<std::string> labels) && {
    return std::move(*this).with_labels(
        std::make_shared<const std::vector<std::string>>(std::move(labels)));
  }
  [[nodiscard]] Derived with_calibration_instrument_ids(std::vector<std::string> ids) && {
    return std::move(*this).with_calibration_instrument_ids(
        std::make_shared<const std::vector<std::string>>(std::move(ids)));
  }
  // The same, sharing a list already made (the builders attach one list as both).
  [[nodiscard]] Derived with_labels(Texts labels) && {
    pillar_labels_ = labels ? core::make_pillar_labels(*labels) : nullptr;
    return std::move(static_cast<Derived&>(*this));
  }
  [[nodiscard]] Derived with_calibration_instrument_ids(Texts ids) && {
    calibration_instrument_ids_ = std::move(ids);
    return std::move(static_cast<Derived&>(*this));
  }

  [[nodiscard]] VolatilityType volatility_type() const override { return volatility_type_; }
  [[nodiscard]] const indices::MarketIndex& market_index() const override { return market_index_; }
  [[nodiscard]] time::Date reference_date() const override { return reference_date_; }
  [[nodiscard]] SmileType smile_type() const override { return smile_type_; }
  [[nodiscard]] std::optional<std::vector<std::string>> calibration_instrument_ids()
      const override {
    return copy_of(calibration_instrument_ids_);
  }

  [[nodiscard]] std::optional<core::PillarRefs> pillars() const override {
    return node_pillars(nodes_, pillar_labels_);
  }
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override {
    return core::label_texts(pillar_labels_);
  }
  void put_pillars_on_tape() override {
    for_each_node(nodes_, [](ad::Dual& vol) { vol.put_on_tape(); });
    rebuild_sorted();
  }

  [[nodiscard]] const Nodes& nodes() const noexcept { return nodes_; }
  [[nodiscard]] math::ExtrapolationPolicy extrapolation_policy() const noexcept {
    return extrapolation_policy_;
  }

 protected:
  // The volatility at (periods in years, key); none when the nodes give no result there (empty,
  // non-finite or coinciding nodes, a non-finite query, or outside the nodes under Reject).
  [[nodiscard]] std::optional<ad::Dual> interpolate(const std::array<double, kAxes>& at) const {
    if (!sorted_) return std::nullopt;
    return sorted_->query(at, math::extrapolates(extrapolation_policy_));
  }
  // The same on the points' values: the interpolation's arithmetic gives the same bits on both.
  [[nodiscard]] std::optional<double> interpolate_value(const std::array<double, kAxes>& at) const
    requires KeepsValues
  {
    if (!sorted_values_) return std::nullopt;
    return sorted_values_->query(at, math::extrapolates(extrapolation_policy_));
  }

  // A copy in which every node keeps its value and loses its tape node, so that it owns no share
  // of the tape.
  [[nodiscard]] std::unique_ptr<Derived> detached_copy() const {
    auto copy = std::make_unique<Derived>(static_cast<const Derived&>(*this));
    InterpolatedVolatility& base = *copy;
    for_each_node(base.nodes_, [](ad::Dual& vol) { vol = ad::Dual(vol.value()); });
    base.rebuild_sorted();
    return copy;
  }

 private:
  // The flattened, sorted node list every query searches; remade whenever a node's tape node
  // changes, so cached queries give the values and tape nodes a fresh sort would give.
  void rebuild_sorted() {
    std::size_t count = 0;
    for_each_node(nodes_, [&](const ad::Dual&) { ++count; });
    std::array<double, kAxes> at{};
    std::vector<math::multilinear::Node<kAxes, ad::Dual>> points;
    points.reserve(count);
    if constexpr (KeepsValues) {
      std::vector<math::multilinear::Node<kAxes, double>> values;
      values.reserve(count);
      flatten_nodes<0>(nodes_, at, points, &values);
      sorted_values_ = math::multilinear::SortedNodes<kAxes, double>::prepare(std::move(values));
    } else {
      flatten_nodes<0>(nodes_, at, points, nullptr);
    }
    sorted_ = math::multilinear::SortedNodes<kAxes, ad::Dual>::prepare(std::move(points));
  }

  [[nodiscard]] static std::optional<std::vector<std::string>> copy_of(const Texts& texts) {
    if (!texts) return std::nullopt;
    return *texts;
  }

  indices::MarketIndex market_index_;
  time::Date reference_date_;
  VolatilityType volatility_type_;
  SmileType smile_type_;
  math::ExtrapolationPolicy extrapolation_policy_;
  Nodes nodes_;
  core::PillarLabels pillar_labels_;
  Texts calibration_instrument_ids_;
  // None when the nodes cannot be interpolated at all (empty, non-finite or coinciding).
  std::optional<math::multilinear::SortedNodes<kAxes, ad::Dual>> sorted_;
  std::optional<math::multilinear::SortedNodes<kAxes, double>> sorted_values_;
};

}  // namespace kestrix::volatility::detail
