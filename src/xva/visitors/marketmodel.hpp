// The simulation-model interface through which payments are valued on simulated paths: the
// caller states its requests and the dates once, then asks for one path at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/marketdatahandling/discountrequest.hpp"
#include "core/marketdatahandling/forwardraterequest.hpp"
#include "core/marketdatahandling/fxrequest.hpp"
#include "core/marketdatahandling/spotrequest.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "xva/visitors/preprocessorexecutor.hpp"

namespace kestrix::xva {

// The answer to one request on one path at one evaluation date. A member is present only when
// the request asked for it and the model could answer it; an empty response has none.
template <class T>
struct SimulationResponse {
  std::optional<T> discount;
  std::optional<T> forward;
  std::optional<T> fx;
  std::optional<T> spot;
  std::optional<T> path_dependent;
  // Present in every resolved response.
  std::optional<T> numeraire;
};

// The responses of one path: one list per evaluation date, in date order.
template <class T>
using PathResponses = std::vector<std::vector<SimulationResponse<T>>>;

// A simulation model as its consumers see it. Calling order: set_evaluation_dates,
// set_requests, optionally set_request_dates, uses_compact_dated_requests, then generate_path
// once per path.
template <class T>
class MarketModel {
 public:
  virtual ~MarketModel() = default;

  // The number of paths the model offers.
  [[nodiscard]] virtual std::size_t n_paths() const = 0;
  // The answers of one path; deterministic for a model and a path index, in any order and any
  // number of times.
  [[nodiscard]] virtual utils::Result<PathResponses<T>> generate_path(std::size_t path) = 0;
  // The same answers written into `out`, whose storage a model may reuse from the caller's
  // previous path; `out` is unspecified after a failure.
  [[nodiscard]] virtual utils::Result<void> generate_path_into(std::size_t path,
                                                               PathResponses<T>& out) {
    KX_TRY(answers, generate_path(path));
    out = std::move(answers);
    return {};
  }
  // The answers of one path a date at a time, for a caller that reads each date once: `answers`
  // holds date i's list, as generate_path gives it, while `on_date(i)` runs, date by date; stops
  // at the first failure of either. A path then holds one date's answers, not every date's. A
  // model may keep the list's storage from the caller's previous path; the caller only reads
  // it, and its content is unspecified between calls.
  using DateSink = std::function<utils::Result<void>(std::size_t date)>;
  [[nodiscard]] virtual utils::Result<void> generate_path_by_date(
      std::size_t path, std::vector<SimulationResponse<T>>& answers, const DateSink& on_date) {
    KX_TRY(all, generate_path(path));
    for (std::size_t i = 0; i < all.size(); ++i) {
      answers = std::move(all[i]);
      KX_CHECK(on_date(i));
    }
    return {};
  }
  virtual void set_evaluation_dates(std::vector<time::Date> dates) = 0;
  // Replaces the requests; clears every request date and switches compact dated requests off.
  virtual void set_requests(std::vector<SimulationRequest> requests) = 0;
  // One date per request; a list of any other length than the request list changes nothing.
  virtual void set_request_dates(std::vector<time::Date> dates) = 0;
  // True when each date's list holds only that date's requests (and the undated ones), in
  // request order; false when each list is indexed by the request position.
  [[nodiscard]] virtual bool uses_compact_dated_requests() const = 0;
  // Single requests answered on demand, as of a date.
  [[nodiscard]] virtual utils::Result<SimulationResponse<T>> resolve_request(
      time::Date date, const SimulationRequest& request) = 0;
  [[nodiscard]] virtual utils::Result<T> resolve_discount_request(
      time::Date date, const core::DiscountRequest& request) = 0;
  [[nodiscard]] virtual utils::Result<T> resolve_forward_rate_request(
      time::Date date, const core::ForwardRateRequest& request) = 0;
  [[nodiscard]] virtual utils::Result<T> resolve_fx_request(time::Date date,
                                                            const core::FxRequest& request) = 0;
  [[nodiscard]] virtual utils::Result<T> resolve_spot_request(time::Date date,
                                                              const core::SpotRequest& request) = 0;
  [[nodiscard]] virtual utils::Result<T> resolve_path_dependent_request(
      time::Date date, const PathDependentRequest& request) = 0;
};

extern template class MarketModel<ad::Dual>;

}  // namespace kestrix::xva
