// The compiled script engine: checked events, annotated trees, the flat request list of the
// market model with the per-event response maps, and its Monte Carlo valuation.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "scripting/data/simulationdata.hpp"
#include "utils/errors.hpp"
#include "xva/visitors/marketmodel.hpp"

namespace kestrix::scripting {

// Where one event's requests stand in the flat request list: five consecutive ranges in the
// order discount, forward, forward discount (one per forward, for the forward control), FX, spot.
struct EventResponseMap {
  std::size_t discount_start = 0;
  std::size_t discount_count = 0;
  std::size_t forward_start = 0;
  std::size_t forward_count = 0;
  std::size_t forward_discount_start = 0;
  std::size_t forward_discount_count = 0;
  std::size_t fx_start = 0;
  std::size_t fx_count = 0;
  std::size_t spot_start = 0;
  std::size_t spot_count = 0;
  std::size_t first_request = 0;

  friend bool operator==(const EventResponseMap&, const EventResponseMap&) = default;
};

// The value of a response that a script reads.
enum class ResponseKind : std::uint8_t { Discount, Forward, Fx, Spot };

// "discount", "forward", "FX" or "spot".
[[nodiscard]] std::string_view response_label(ResponseKind kind) noexcept;

using Response = xva::SimulationResponse<ad::Dual>;

// The values of one kind at positions start .. start + count - 1 of a response list, with their
// tape nodes; `event` names the event in the message of a missing value.
[[nodiscard]] utils::Result<std::vector<ad::Dual>> collect_responses(std::span<const Response> responses,
                                                                    std::size_t start, std::size_t count,
                                                                    std::size_t event, ResponseKind kind);

namespace detail {

// The scenario of one generated path, written into `out` (its storage is reused across paths).
// Events beyond the shortest of the path lists, the maps and the numeraires are left out.
[[nodiscard]] utils::Result<void> scenario_from_path_into(const xva::PathResponses<ad::Dual>& path,
                                                          std::span<const EventResponseMap> maps,
                                                          std::span<const ad::Dual> numeraires, bool compact,
                                                          std::vector<SimulationData>& out);

// The scenario of one flat block of responses, one per flat request; numeraires are 1.
[[nodiscard]] utils::Result<void> scenario_from_responses_into(std::span<const Response> responses,
                                                               std::span<const EventResponseMap> maps,
                                                               std::vector<SimulationData>& out);

// The numeraire of an event on a path: the first response that carries one, else the fallback.
[[nodiscard]] const ad::Dual& path_numeraire(std::span<const Response> responses, const ad::Dual& fallback);

}  // namespace detail

}  // namespace kestrix::scripting
