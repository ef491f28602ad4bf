// The market data one script event needs, as the variable indexer collects it. A request slot
// in a node is the position of its request in the list of its kind in its event's record.
#pragma once

#include <vector>

#include "core/marketdatahandling/discountrequest.hpp"
#include "core/marketdatahandling/forwardraterequest.hpp"
#include "core/marketdatahandling/fxrequest.hpp"
#include "core/marketdatahandling/spotrequest.hpp"

namespace kestrix::scripting {

struct SimulationDataRequest {
  std::vector<core::DiscountRequest> discount_requests;
  std::vector<core::ForwardRateRequest> forward_requests;
  std::vector<core::FxRequest> fx_requests;
  std::vector<core::SpotRequest> spot_requests;
  // Set when the event pays; such events get a numeraire.
  bool has_payment = false;

  // Append without merging: two identical observations make two requests.
  void push_df(core::DiscountRequest request) { discount_requests.push_back(std::move(request)); }
  void push_fwd(core::ForwardRateRequest request) {
    forward_requests.push_back(std::move(request));
  }
  void push_spot(core::SpotRequest request) { spot_requests.push_back(std::move(request)); }

  friend bool operator==(const SimulationDataRequest&, const SimulationDataRequest&) = default;
};

}  // namespace kestrix::scripting
