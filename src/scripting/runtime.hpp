// The compiled script engine: checked events, annotated trees, the flat request list of the
// market model with the per-event response maps, and its Monte Carlo valuation.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "scripting/data/simulationdata.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/request.hpp"
#include "scripting/visitors/evaluator.hpp"
#include "time/date.hpp"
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
[[nodiscard]] utils::Result<std::vector<ad::Dual>> collect_responses(
    std::span<const Response> responses, std::size_t start, std::size_t count, std::size_t event,
    ResponseKind kind);

namespace detail {

// The scenario of one generated path, written into `out` (its storage is reused across paths).
// Events beyond the shortest of the path lists, the maps and the numeraires are left out.
[[nodiscard]] utils::Result<void> scenario_from_path_into(const xva::PathResponses<ad::Dual>& path,
                                                          std::span<const EventResponseMap> maps,
                                                          std::span<const ad::Dual> numeraires,
                                                          bool compact,
                                                          std::vector<SimulationData>& out);

// The scenario of one flat block of responses, one per flat request; numeraires are 1.
[[nodiscard]] utils::Result<void> scenario_from_responses_into(
    std::span<const Response> responses, std::span<const EventResponseMap> maps,
    std::vector<SimulationData>& out);

// The numeraire of an event on a path: the first response that carries one, else the fallback.
[[nodiscard]] const ad::Dual& path_numeraire(std::span<const Response> responses,
                                             const ad::Dual& fallback);

}  // namespace detail

// The flat request list of a script and where each event's requests stand in it.
struct FlatRequests {
  std::vector<xva::SimulationRequest> requests;
  // One per flat request: the date of the event that made it.
  std::vector<time::Date> request_dates;
  std::vector<EventResponseMap> response_maps;
};

// Per event: its discount requests, its forward-rate requests, one discount request on the
// script's discount index per forward (at the observation end, else the fixing date), its FX
// requests and its spot requests.
[[nodiscard]] FlatRequests flatten_requests(const std::vector<SimulationDataRequest>& requests,
                                            const std::vector<time::Date>& event_dates,
                                            const indices::MarketIndex& discount_index);

// The plain values of one pilot path: the result and the two controls.
struct PilotSample {
  double result = 0.0;
  double first = 0.0;
  double second = 0.0;
};

// Regression weights of the bond and forward controls; degenerate samples give zero weights.
[[nodiscard]] std::pair<double, double> estimate_control_betas(
    std::span<const PilotSample> samples);

// One row of the expected-cashflow table; rows are unique per (date, currency).
struct ExpectedCashflow {
  // Path average of the paid amounts.
  double amount = 0.0;
  // Path average of the payments' worth per unit of numeraire.
  double present_value = 0.0;
  time::Date date;
  currencies::Currency currency;

  friend bool operator==(const ExpectedCashflow&, const ExpectedCashflow&) = default;
};

using VariableMeans = std::unordered_map<std::string, double>;

// A compiled payment script. Immutable once made: evaluation only reads it, so one engine may
// be shared between threads.
class ScriptEngine {
 public:
  // Checks the event dates, indexes the variables and requests, flattens the requests for the
  // model and runs the condition passes.
  [[nodiscard]] static utils::Result<ScriptEngine> make(EventStream events,
                                                        time::Date reference_date,
                                                        currencies::Currency currency,
                                                        indices::MarketIndex discount_index);

  [[nodiscard]] const EventStream& events() const noexcept { return events_; }
  [[nodiscard]] const std::vector<SimulationDataRequest>& requests() const noexcept {
    return requests_;
  }
  [[nodiscard]] const std::vector<xva::SimulationRequest>& simulation_requests() const noexcept {
    return simulation_requests_;
  }
  [[nodiscard]] const std::vector<time::Date>& request_dates() const noexcept {
    return request_dates_;
  }
  [[nodiscard]] const std::vector<EventResponseMap>& response_maps() const noexcept {
    return response_maps_;
  }
  [[nodiscard]] const indices::MarketIndex& discount_index() const noexcept {
    return discount_index_;
  }
  [[nodiscard]] const VariableIndexes& variable_indexes() const noexcept {
    return variable_indexes_;
  }
  [[nodiscard]] std::size_t n_variables() const noexcept { return n_variables_; }
  [[nodiscard]] std::size_t max_if_depth() const noexcept { return max_if_depth_; }
  [[nodiscard]] time::Date reference_date() const noexcept { return reference_date_; }
  [[nodiscard]] currencies::Currency currency() const noexcept { return currency_; }
  [[nodiscard]] std::vector<time::Date> event_dates() const;

  // One numeraire per event: 1 / P(reference, event date) on the discount index for a paying
  // event after the reference date, else 1.
  [[nodiscard]] utils::Result<std::vector<ad::Dual>> event_numeraires(
      xva::MarketModel<ad::Dual>& model, std::span<const time::Date> dates) const;

  [[nodiscard]] utils::Result<std::vector<SimulationData>> scenario_from_path(
      const xva::PathResponses<ad::Dual>& path, std::span<const ad::Dual> numeraires,
      bool compact) const;
  [[nodiscard]] utils::Result<std::vector<SimulationData>> scenario_from_responses(
      std::span<const Response> responses) const;

  // The bond control (discount factors over the numeraire) and the forward control (forward
  // times its discount factor over the numeraire) of one path.
  [[nodiscard]] utils::Result<std::pair<ad::Dual, ad::Dual>> path_controls(
      const xva::PathResponses<ad::Dual>& path, std::span<const ad::Dual> numeraires,
      bool compact) const;
  // The expectations of the two controls as of the reference date.
  [[nodiscard]] utils::Result<std::pair<ad::Dual, ad::Dual>> control_expectations(
      xva::MarketModel<ad::Dual>& model) const;

  // Path means of every numeric variable; with a result variable, its mean corrected by the
  // control variates and its sensitivities swept onto the inputs recorded before the call.
  [[nodiscard]] utils::Result<VariableMeans> evaluate(
      xva::MarketModel<ad::Dual>& model, const std::optional<std::string>& result_variable) const;
  [[nodiscard]] utils::Result<std::pair<VariableMeans, std::vector<ExpectedCashflow>>>
  evaluate_with_cashflows(xva::MarketModel<ad::Dual>& model,
                          const std::optional<std::string>& result_variable) const;

  // Runs all events on one scenario and returns the variables by name.
  [[nodiscard]] utils::Result<VariableValues> evaluate_scenario(
      const std::vector<SimulationData>& scenario) const;
  // The same, merging the path's payments, weighted, into the caller's table.
  [[nodiscard]] utils::Result<VariableValues> evaluate_scenario_collecting(
      const std::vector<SimulationData>& scenario, std::vector<ExpectedCashflow>& cashflows,
      double weight) const;

  // The raw amount of one payment after the exposure date on one path, from a block of
  // responses, one per flat request; 0 when the payment falls on or before the date.
  [[nodiscard]] utils::Result<ad::Dual> evaluate_payment(std::size_t payment_index, time::Date date,
                                                         std::span<const Response> responses) const;

 private:
  ScriptEngine() = default;

  // An evaluator of the script's kind: smoothed when the script has an `if`.
  [[nodiscard]] std::unique_ptr<SingleScenarioEvaluator> make_evaluator() const;
  void merge_cashflows(const std::vector<PaymentRecord>& records,
                       std::vector<ExpectedCashflow>& cashflows, double weight) const;
  [[nodiscard]] utils::Result<std::pair<VariableMeans, std::vector<ExpectedCashflow>>> run_paths(
      xva::MarketModel<ad::Dual>& model, std::size_t n,
      const std::optional<std::string>& result_variable) const;

  EventStream events_;
  std::vector<SimulationDataRequest> requests_;
  std::vector<xva::SimulationRequest> simulation_requests_;
  std::vector<time::Date> request_dates_;
  std::vector<EventResponseMap> response_maps_;
  indices::MarketIndex discount_index_;
  VariableIndexes variable_indexes_;
  std::size_t n_variables_ = 0;
  std::size_t max_if_depth_ = 0;
  // What the passes and evaluators need to walk the deepest event tree on any thread.
  std::size_t stack_bytes_ = 0;
  time::Date reference_date_;
  currencies::Currency currency_ = currencies::Currency::USD;
};

}  // namespace kestrix::scripting
