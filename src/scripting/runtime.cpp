#include "scripting/runtime.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrix::scripting {

std::string_view response_label(ResponseKind kind) noexcept {
  switch (kind) {
    case ResponseKind::Discount: return "discount";
    case ResponseKind::Forward: return "forward";
    case ResponseKind::Fx: return "FX";
    case ResponseKind::Spot: return "spot";
  }
  return "";
}

namespace {

const std::optional<ad::Dual>& member(const Response& r, ResponseKind kind) noexcept {
  switch (kind) {
    case ResponseKind::Discount: return r.discount;
    case ResponseKind::Forward: return r.forward;
    case ResponseKind::Fx: return r.fx;
    case ResponseKind::Spot: break;
  }
  return r.spot;
}

utils::Result<void> collect_into(std::span<const Response> responses, std::size_t start, std::size_t count,
                                 std::size_t event, ResponseKind kind, std::vector<ad::Dual>& out) {
  out.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t p = start + k;
    // A position below the event's own first request wraps around and is past the end.
    if (p < start || p >= responses.size() || !member(responses[p], kind)) {
      return std::unexpected(utils::KXError::not_found(
          fmt::format("missing {} response {} for event {}", response_label(kind), p, event)));
    }
    out.push_back(*member(responses[p], kind));
  }
  return {};
}

utils::Result<void> fill_event(std::span<const Response> responses, const EventResponseMap& map, std::size_t offset,
                               std::size_t event, SimulationData& data) {
  KX_CHECK(collect_into(responses, map.discount_start - offset, map.discount_count, event, ResponseKind::Discount,
                        data.discount_factors));
  KX_CHECK(collect_into(responses, map.forward_start - offset, map.forward_count, event, ResponseKind::Forward,
                        data.forward_rates));
  KX_CHECK(collect_into(responses, map.fx_start - offset, map.fx_count, event, ResponseKind::Fx, data.fx_rates));
  KX_CHECK(collect_into(responses, map.spot_start - offset, map.spot_count, event, ResponseKind::Spot, data.spots));
  return {};
}

}  // namespace

utils::Result<std::vector<ad::Dual>> collect_responses(std::span<const Response> responses, std::size_t start,
                                                       std::size_t count, std::size_t event, ResponseKind kind) {
  std::vector<ad::Dual> out;
  KX_CHECK(collect_into(responses, start, count, event, kind, out));
  return out;
}

namespace detail {

const ad::Dual& path_numeraire(std::span<const Response> responses, const ad::Dual& fallback) {
  for (const Response& r : responses) {
    if (r.numeraire) return *r.numeraire;
  }
  return fallback;
}

utils::Result<void> scenario_from_path_into(const xva::PathResponses<ad::Dual>& path,
                                            std::span<const EventResponseMap> maps,
                                            std::span<const ad::Dual> numeraires, bool compact,
                                            std::vector<SimulationData>& out) {
  const std::size_t n = std::min({path.size(), maps.size(), numeraires.size()});
  out.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::span<const Response> responses(path[j]);
    const std::size_t offset = compact ? maps[j].first_request : 0;
    out[j].numeraire = path_numeraire(responses, numeraires[j]);
    if (auto filled = fill_event(responses, maps[j], offset, j, out[j]); !filled) {
      out.clear();
      return filled;
    }
  }
  return {};
}

utils::Result<void> scenario_from_responses_into(std::span<const Response> responses,
                                                 std::span<const EventResponseMap> maps,
                                                 std::vector<SimulationData>& out) {
  out.resize(maps.size());
  for (std::size_t j = 0; j < maps.size(); ++j) {
    out[j].numeraire = ad::Dual(1.0);
    if (auto filled = fill_event(responses, maps[j], 0, j, out[j]); !filled) {
      out.clear();
      return filled;
    }
  }
  return {};
}

}  // namespace detail

}  // namespace kestrix::scripting
