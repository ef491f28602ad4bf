// One request to a simulation model: the market quantities one payment needs on every path.
#pragma once

#include <optional>
#include <vector>

#include "core/marketdatahandling/discountrequest.hpp"
#include "core/marketdatahandling/forwardraterequest.hpp"
#include "core/marketdatahandling/fxrequest.hpp"
#include "core/marketdatahandling/spotrequest.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"

namespace kestrix::xva {

// A path-dependent observable of an index over a list of observation dates.
struct PathDependentRequest {
  std::vector<time::Date> observation_dates;
  indices::MarketIndex market_index;

  friend bool operator==(const PathDependentRequest&, const PathDependentRequest&) = default;
};

// A plain value; every part is optional and answered on its own. A request may carry several
// parts at once.
struct SimulationRequest {
  std::optional<PathDependentRequest> path_dependent{};
  // The value of one unit of the currency in the model's base currency.
  std::optional<core::FxRequest> fx{};
  std::optional<core::DiscountRequest> discount{};
  std::optional<core::ForwardRateRequest> forward{};
  std::optional<core::SpotRequest> spot{};
  // On and after this date the request gets an empty response.
  std::optional<time::Date> expiry{};
  // Before this date the request gets an empty response.
  std::optional<time::Date> first_date{};

  // Whether the request is answered at evaluation date `date`.
  [[nodiscard]] bool answered_on(time::Date date) const {
    return !(expiry && date >= *expiry) && !(first_date && date < *first_date);
  }

  friend bool operator==(const SimulationRequest&, const SimulationRequest&) = default;
};

}  // namespace kestrix::xva

#include <map>
#include <memory>
#include <string>

namespace kestrix::xva {

class ClaimPreprocessor;
struct NettingSet;

// Completes the claims of all netting sets and collects their requests into one list, recording
// in each claim where its answers stand.
class PreprocessorExecutor {
 public:
  PreprocessorExecutor(std::vector<std::unique_ptr<ClaimPreprocessor>> preprocessors,
                       bool compress);
  ~PreprocessorExecutor();
  PreprocessorExecutor(PreprocessorExecutor&&) noexcept;
  PreprocessorExecutor& operator=(PreprocessorExecutor&&) noexcept;

  // Refills the request list from the netting sets in map order; cannot fail.
  void visit(std::map<std::string, NettingSet>& netting_sets);

  [[nodiscard]] const std::vector<SimulationRequest>& requests() const noexcept {
    return requests_;
  }
  [[nodiscard]] std::vector<SimulationRequest> take_requests() && { return std::move(requests_); }
  [[nodiscard]] const std::vector<std::unique_ptr<ClaimPreprocessor>>& preprocessors()
      const noexcept {
    return preprocessors_;
  }

 private:
  std::vector<SimulationRequest> requests_;
  std::vector<std::unique_ptr<ClaimPreprocessor>> preprocessors_;
  bool compress_ = false;
};

// Claims that ask the same of the simulation share one request: the model answers each distinct
// request once per date, and equal requests get equal answers. Returns the shared list of the
// requests `visit` collected and points each claim into it; a scripted claim keeps its own
// block, since its script's requests follow its own.
[[nodiscard]] std::vector<SimulationRequest> share_requests(
    const std::vector<SimulationRequest>& requests,
    std::map<std::string, NettingSet>& netting_sets);

}  // namespace kestrix::xva
