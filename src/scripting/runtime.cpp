// The script engine: construction with the flat request list, scenarios from model answers,
// control variates, and valuations with per-thread working storage.
#include "scripting/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <tuple>

#include <fmt/format.h>

#include "scripting/visitors/fuzzyevaluator.hpp"
#include "scripting/visitors/ifconditiontransform.hpp"
#include "scripting/visitors/ifprocessor.hpp"
#include "scripting/visitors/varindexer.hpp"
#include "utils/interrupt.hpp"
#include "utils/stack.hpp"
#include "utils/threadlocal.hpp"

namespace kestrix::scripting {

// Gives the lower-case label of a response kind for error messages; the empty result is reached
// only for a value outside the four enumerators.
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

// Picks the optional member of a response that holds the given kind; Spot, and any value outside
// the enumerators, falls through to the spot member.
const std::optional<ad::Dual>& member(const Response& r, ResponseKind kind) noexcept {
  switch (kind) {
    case ResponseKind::Discount: return r.discount;
    case ResponseKind::Forward: return r.forward;
    case ResponseKind::Fx: return r.fx;
    case ResponseKind::Spot: break;
  }
  return r.spot;
}

// Copies `count` values of one kind from consecutive positions beginning at `start`, so start 3
// with count 2 reads positions 3 and 4. `out` is cleared first, so a reused buffer ends up holding
// only this event's values. The first absent value stops the copy with a not-found error naming
// the kind, position and event.
utils::Result<void> collect_into(std::span<const Response> responses, std::size_t start,
                                 std::size_t count, std::size_t event, ResponseKind kind,
                                 std::vector<ad::Dual>& out) {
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

// Fills the four market lists of one event, in the order discount, forward, FX, spot. `offset` is
// subtracted from each start, so with first_request 10 and discount_start 10 a compact list is
// read from position 0. On failure the kinds already filled stay filled, so callers discard the
// whole scenario.
utils::Result<void> fill_event(std::span<const Response> responses, const EventResponseMap& map,
                               std::size_t offset, std::size_t event, SimulationData& data) {
  KX_CHECK(collect_into(responses, map.discount_start - offset, map.discount_count, event,
                        ResponseKind::Discount, data.discount_factors));
  KX_CHECK(collect_into(responses, map.forward_start - offset, map.forward_count, event,
                        ResponseKind::Forward, data.forward_rates));
  KX_CHECK(collect_into(responses, map.fx_start - offset, map.fx_count, event, ResponseKind::Fx,
                        data.fx_rates));
  KX_CHECK(collect_into(responses, map.spot_start - offset, map.spot_count, event,
                        ResponseKind::Spot, data.spots));
  return {};
}

}  // namespace

// Returns the values in a new vector instead of a caller's reused buffer, with the same errors as
// collect_into.
utils::Result<std::vector<ad::Dual>> collect_responses(std::span<const Response> responses,
                                                       std::size_t start, std::size_t count,
                                                       std::size_t event, ResponseKind kind) {
  std::vector<ad::Dual> out;
  KX_CHECK(collect_into(responses, start, count, event, kind, out));
  return out;
}

namespace detail {

// The first response on the event's list that carries a numeraire wins; if none does, the
// precomputed event numeraire is used. The returned reference points into one of the arguments.
const ad::Dual& path_numeraire(std::span<const Response> responses, const ad::Dual& fallback) {
  for (const Response& r : responses) {
    if (r.numeraire) return *r.numeraire;
  }
  return fallback;
}

// Builds one SimulationData per event from a generated path. `n` is the shortest of the path, the
// maps and the numeraires, so any extra entries in the others are ignored. `out` is resized rather
// than rebuilt, which lets callers reuse its storage from path to path.
utils::Result<void> scenario_from_path_into(const xva::PathResponses<ad::Dual>& path,
                                            std::span<const EventResponseMap> maps,
                                            std::span<const ad::Dual> numeraires, bool compact,
                                            std::vector<SimulationData>& out) {
  const std::size_t n = std::min({path.size(), maps.size(), numeraires.size()});
  out.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::span<const Response> responses(path[j]);
    // A compact path's list holds only this event's own responses, so positions are shifted back
    // by the event's first request.
    const std::size_t offset = compact ? maps[j].first_request : 0;
    out[j].numeraire = path_numeraire(responses, numeraires[j]);
    if (auto filled = fill_event(responses, maps[j], offset, j, out[j]); !filled) {
      // A failure leaves `out` empty, so no partly filled scenario is ever returned.
      out.clear();
      return filled;
    }
  }
  return {};
}

// Builds every event from one flat response list with positions taken as they stand, and with a
// numeraire of one, so the amounts stay undiscounted.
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

namespace kestrix::scripting {

// ---- Construction and request flattening.

FlatRequests flatten_requests(const std::vector<SimulationDataRequest>& requests,
                              const std::vector<time::Date>& event_dates,
                              const indices::MarketIndex& discount_index) {
  // Lays out each event's requests as one contiguous block: discounts, forwards, the discount
  // factors for those forwards, FX, then spots. For example, an event at the front with 2
  // discounts, 1 forward and 1 spot gets discounts at 0–1, its forward at 2, that forward's
  // discount at 3, an empty FX range at 4 and its spot at 4.
  FlatRequests flat;
  // An event beyond the end of either the request list or the date list is dropped.
  const std::size_t n = std::min(requests.size(), event_dates.size());
  for (std::size_t j = 0; j < n; ++j) {
    const SimulationDataRequest& r = requests[j];
    auto& out = flat.requests;
    EventResponseMap map;
    map.first_request = out.size();
    map.discount_start = out.size();
    for (const auto& d : r.discount_requests) out.push_back(xva::SimulationRequest{.discount = d});
    map.discount_count = r.discount_requests.size();
    map.forward_start = out.size();
    for (const auto& f : r.forward_requests) out.push_back(xva::SimulationRequest{.forward = f});
    map.forward_count = r.forward_requests.size();
    // The discount factor to the end of each forward's period, for the forward control.
    map.forward_discount_start = out.size();
    for (const auto& f : r.forward_requests) {
      // The end of the observation period when one is set and non-empty; otherwise the fixing
      // date.
      const time::Date at =
          f.observation_end && !f.observation_end->is_empty() ? *f.observation_end : f.fixing_date;
      out.push_back(xva::SimulationRequest{.discount = core::DiscountRequest{discount_index, at}});
    }
    map.forward_discount_count = r.forward_requests.size();
    map.fx_start = out.size();
    for (const auto& x : r.fx_requests) out.push_back(xva::SimulationRequest{.fx = x});
    map.fx_count = r.fx_requests.size();
    map.spot_start = out.size();
    for (const auto& s : r.spot_requests) out.push_back(xva::SimulationRequest{.spot = s});
    map.spot_count = r.spot_requests.size();
    // The resize fills only the new entries, so each request in this block carries its own event's
    // date.
    flat.request_dates.resize(out.size(), event_dates[j]);
    flat.response_maps.push_back(map);
  }
  return flat;
}

// Validates the event dates, runs the indexing and condition passes over the trees, then stores
// the flattened requests and the tables the evaluators need.
utils::Result<ScriptEngine> ScriptEngine::make(EventStream events, time::Date reference_date,
                                               currencies::Currency currency,
                                               indices::MarketIndex discount_index) {
  if (events.events.empty()) {
    return std::unexpected(
        utils::KXError::invalid_value("a script must contain at least one event"));
  }
  // Every date is checked against the reference date before the order is checked.
  for (const Event& e : events.events) {
    if (e.date < reference_date) {
      return std::unexpected(
          utils::KXError::invalid_value("scripted event dates cannot precede the reference date"));
    }
  }
  // The order only has to be non-decreasing, so two events may share a date.
  for (std::size_t i = 1; i < events.events.size(); ++i) {
    if (events.events[i - 1].date > events.events[i].date) {
      return std::unexpected(
          utils::KXError::invalid_value("scripted events must be ordered by date"));
    }
  }
  // The deepest tree decides the stack size for the passes and for every later evaluation.
  std::size_t depth = 0;
  for (const Event& e : events.events) depth = std::max(depth, e.node.depth());
  // The condition passes may add a level to a comparison.
  const std::size_t stack_bytes = stack_for_depth(depth + 1);
  VarIndexer indexer = VarIndexer().with_local_market_index(discount_index);
  indexer.local_currency = currency;
  IfProcessor processor;
  // Each pass walks every statement, and a script may hold millions: the caller's stop is asked
  // for between them.
  KX_CHECK(utils::with_stack(stack_bytes, [&]() -> utils::Result<void> {
    // The passes run in this order over the same trees; the depth that the if processor records is
    // read later to choose between the exact and smoothed evaluators.
    KX_CHECK(indexer.visit_events(events));
    KX_CHECK(utils::check_interrupt());
    for (Event& e : events.events) IfConditionTransform().visit(e.node);
    KX_CHECK(utils::check_interrupt());
    for (Event& e : events.events) KX_CHECK(processor.visit(e.node));
    return {};
  }));

  ScriptEngine engine;
  engine.stack_bytes_ = stack_bytes;
  // A copy: these per-event requests are flattened below and are also needed to compute numeraires
  // and control expectations.
  engine.requests_ = indexer.requests;
  // The dates are read here because the events are moved into the engine further down.
  const std::vector<time::Date> dates = [&] {
    std::vector<time::Date> d;
    for (const Event& e : events.events) d.push_back(e.date);
    return d;
  }();
  FlatRequests flat = flatten_requests(engine.requests_, dates, discount_index);
  engine.simulation_requests_ = std::move(flat.requests);
  engine.request_dates_ = std::move(flat.request_dates);
  engine.response_maps_ = std::move(flat.response_maps);
  // A non-zero depth makes make_evaluator and evaluate_payment use the FuzzyEvaluator.
  engine.max_if_depth_ = processor.max_depth;
  engine.variable_indexes_ = indexer.get_variable_indexes();
  engine.n_variables_ = engine.variable_indexes_.size();
  engine.events_ = std::move(events);
  engine.discount_index_ = std::move(discount_index);
  engine.reference_date_ = reference_date;
  engine.currency_ = currency;
  return engine;
}

std::vector<time::Date> ScriptEngine::event_dates() const {
  std::vector<time::Date> dates;
  dates.reserve(events_.events.size());
  for (const Event& e : events_.events) dates.push_back(e.date);
  return dates;
}

// Gives each event its numeraire: for a paying event dated after the reference date, the inverse
// of the discount factor to its date (0.95 gives about 1.0526); for any other event, one. The
// result is as long as the shorter of the dates and the request list.
utils::Result<std::vector<ad::Dual>> ScriptEngine::event_numeraires(
    xva::MarketModel<ad::Dual>& model, std::span<const time::Date> dates) const {
  std::vector<ad::Dual> out;
  const std::size_t n = std::min(dates.size(), requests_.size());
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (requests_[j].has_payment && dates[j] > reference_date_) {
      auto df = model.resolve_discount_request(reference_date_,
                                               core::DiscountRequest{discount_index_, dates[j]});
      if (!df) {
        return std::unexpected(
            std::move(df.error())
                .context(fmt::format("resolving numeraire for script event dated {}",
                                     dates[j].to_string())));
      }
      out.push_back(ad::Dual(1.0 / *df));
    } else {
      out.push_back(ad::Dual(1.0));
    }
  }
  return out;
}

utils::Result<std::vector<SimulationData>> ScriptEngine::scenario_from_path(
    const xva::PathResponses<ad::Dual>& path, std::span<const ad::Dual> numeraires,
    bool compact) const {
  std::vector<SimulationData> out;
  KX_CHECK(detail::scenario_from_path_into(path, response_maps_, numeraires, compact, out));
  return out;
}

utils::Result<std::vector<SimulationData>> ScriptEngine::scenario_from_responses(
    std::span<const Response> responses) const {
  std::vector<SimulationData> out;
  KX_CHECK(detail::scenario_from_responses_into(responses, response_maps_, out));
  return out;
}

// ---- Control variates.

utils::Result<std::pair<ad::Dual, ad::Dual>> ScriptEngine::path_controls(
    const xva::PathResponses<ad::Dual>& path, std::span<const ad::Dual> numeraires,
    bool compact) const {
  // Works out two control values for one path. c1 sums each discount response over the event
  // numeraire, and c2 sums each forward times its period-end discount over the numeraire. For
  // example, discounts 0.98 and 0.96 with numeraire 1.25 add 1.552 to c1.
  ad::Dual c1(0.0);
  ad::Dual c2(0.0);
  const std::size_t n = std::min({path.size(), response_maps_.size(), numeraires.size()});
  for (std::size_t j = 0; j < n; ++j) {
    const std::vector<Response>& list = path[j];
    const EventResponseMap& map = response_maps_[j];
    const std::size_t offset = compact ? map.first_request : 0;
    const ad::Dual& numeraire = detail::path_numeraire(list, numeraires[j]);
    for (std::size_t k = 0; k < map.discount_count; ++k) {
      const std::size_t p = map.discount_start - offset + k;
      if (p >= list.size() || !list[p].discount) {
        return std::unexpected(utils::KXError::not_found(
            fmt::format("missing bond control response {} for event {}", p, j)));
      }
      c1 = ad::Dual(c1 + *list[p].discount / numeraire);
    }
    for (std::size_t k = 0; k < map.forward_count; ++k) {
      const std::size_t p = map.forward_start - offset + k;
      // The forward's period-end discount sits at the same index within its own block, as laid out
      // by flatten_requests.
      const std::size_t q = map.forward_discount_start - offset + k;
      if (p >= list.size() || !list[p].forward) {
        return std::unexpected(utils::KXError::not_found(
            fmt::format("missing forward control response {} for event {}", p, j)));
      }
      if (q >= list.size() || !list[q].discount) {
        return std::unexpected(utils::KXError::not_found(
            fmt::format("missing forward discount response {} for event {}", q, j)));
      }
      c2 = ad::Dual(c2 + *list[p].forward * *list[q].discount / numeraire);
    }
  }
  return std::pair{c1, c2};
}

// Gives the expected values of the two controls: the same sums resolved at the reference date,
// where no numeraire applies. The period-end date follows the rule used in flatten_requests, so
// each term matches its term in path_controls.
utils::Result<std::pair<ad::Dual, ad::Dual>> ScriptEngine::control_expectations(
    xva::MarketModel<ad::Dual>& model) const {
  ad::Dual e1(0.0);
  ad::Dual e2(0.0);
  for (const SimulationDataRequest& r : requests_) {
    for (const auto& d : r.discount_requests) {
      KX_TRY(p, model.resolve_discount_request(reference_date_, d));
      e1 += p;
    }
    for (const auto& f : r.forward_requests) {
      KX_TRY(f0, model.resolve_forward_rate_request(reference_date_, f));
      const time::Date at =
          f.observation_end && !f.observation_end->is_empty() ? *f.observation_end : f.fixing_date;
      KX_TRY(p0, model.resolve_discount_request(reference_date_,
                                                core::DiscountRequest{discount_index_, at}));
      e2 = ad::Dual(e2 + f0 * p0);
    }
  }
  return std::pair{e1, e2};
}

// Regresses the pilot results on the two controls to find the coefficients the main paths
// subtract. With one sample or none there is nothing to fit, and both coefficients are zero, so no
// correction is made.
std::pair<double, double> estimate_control_betas(std::span<const PilotSample> samples) {
  const std::size_t n = samples.size();
  if (n <= 1) return {0.0, 0.0};
  const double dn = static_cast<double>(n);
  double my = 0.0, m1 = 0.0, m2 = 0.0;
  for (const PilotSample& s : samples) {
    // The means are built by dividing each term as it is added.
    my += s.result / dn;
    m1 += s.first / dn;
    m2 += s.second / dn;
  }
  double sy1 = 0.0, sy2 = 0.0, s12 = 0.0, s11 = 0.0, s22 = 0.0;
  for (const PilotSample& s : samples) {
    const double y = s.result - my;
    const double a = s.first - m1;
    const double b = s.second - m2;
    sy1 += y * a;
    sy2 += y * b;
    s12 += a * b;
    s11 += a * a;
    s22 += b * b;
  }
  const double s1 = std::sqrt(s11);
  const double s2 = std::sqrt(s22);
  // A NaN spread does not count as varying.
  const bool vary1 = s1 > 1e-14;
  const bool vary2 = s2 > 1e-14;
  // Fits both controls together when both vary. With uncorrelated controls (rho 0) this reduces to
  // about sy1/s11 and sy2/s22, the two separate slopes.
  if (vary1 && vary2) {
    // Clamping keeps 1 − rho² positive when the controls are almost perfectly correlated.
    const double rho = std::clamp(s12 / (s1 * s2), -0.999999, 0.999999);
    // The extra 1e-6 keeps the divisor at least about 3e-6 even at the clamp bound, so nearly
    // collinear controls cannot blow up the coefficients.
    const double den = 1.0 - rho * rho + 1e-6;
    const double a1 = sy1 / s1;
    const double a2 = sy2 / s2;
    return {(a1 - rho * a2) / den / s1, (a2 - rho * a1) / den / s2};
  }
  // When only one control varies, its coefficient is the plain single-regressor slope and the
  // other is zero.
  if (vary1) return {sy1 / s11, 0.0};
  if (vary2) return {0.0, sy2 / s22};
  return {0.0, 0.0};
}

// ---- Evaluation.

std::unique_ptr<SingleScenarioEvaluator> ScriptEngine::make_evaluator() const {
  // Any recorded if depth selects the smoothed evaluator; a script with no if depth is run
  // exactly.
  if (max_if_depth_ != 0) return std::make_unique<FuzzyEvaluator>(n_variables_, max_if_depth_);
  return std::make_unique<SingleScenarioEvaluator>(n_variables_);
}

// Adds weighted payment records into rows keyed by date and currency. A record without a currency
// takes the engine's currency, and the weight scales both the amount and the present value. The
// matching row is found by a linear search.
void ScriptEngine::merge_cashflows(const std::vector<PaymentRecord>& records,
                                   std::vector<ExpectedCashflow>& cashflows, double weight) const {
  for (const PaymentRecord& r : records) {
    const currencies::Currency currency = r.currency.value_or(currency_);
    auto row = std::find_if(cashflows.begin(), cashflows.end(), [&](const ExpectedCashflow& c) {
      return c.date == r.date && c.currency == currency;
    });
    if (row != cashflows.end()) {
      row->amount += r.amount * weight;
      row->present_value += r.value * weight;
    } else {
      cashflows.push_back(ExpectedCashflow{r.amount * weight, r.value * weight, r.date, currency});
    }
  }
}

// Uses a fresh evaluator for each call. The evaluator only points at the scenario, which must stay
// alive until the call returns.
utils::Result<VariableValues> ScriptEngine::evaluate_scenario(
    const std::vector<SimulationData>& scenario) const {
  auto evaluator = make_evaluator();
  evaluator->scenario = &scenario;
  return utils::with_stack(stack_bytes_,
                           [&] { return evaluator->visit_events(events_, variable_indexes_); });
}

utils::Result<VariableValues> ScriptEngine::evaluate_scenario_collecting(
    const std::vector<SimulationData>& scenario, std::vector<ExpectedCashflow>& cashflows,
    double weight) const {
  // Same as evaluate_scenario, but the payments the run records are weighted and merged into the
  // caller's cashflow rows.
  auto evaluator = make_evaluator();
  evaluator->scenario = &scenario;
  evaluator->collect_cashflows = true;
  KX_TRY(variables, utils::with_stack(stack_bytes_, [&] {
           return evaluator->visit_events(events_, variable_indexes_);
         }));
  merge_cashflows(evaluator->cashflows, cashflows, weight);
  return variables;
}

namespace {

// The working storage of payment valuations on one thread, kept from call to call: once it has
// grown to a script's size, valuing a payment allocates nothing, so that threads valuing payments
// at once do not meet in the allocator. It belongs to the thread, never to the shared engine.
struct PaymentScratch {
  // Reused from call to call through scenario_from_responses_into, so it stops reallocating once
  // it has grown.
  std::vector<SimulationData> scenario;
  std::unique_ptr<SingleScenarioEvaluator> exact;
  // Its blending tables grow on demand to the deepest script it has run.
  std::unique_ptr<FuzzyEvaluator> smoothed;
};

// One scratch per thread, which is why concurrent calls on the shared const engine never share
// working storage.
KX_THREAD_LOCAL constinit utils::ThreadState<PaymentScratch> t_payment_scratch;

}  // namespace

// Values one payment on one response list with the calling thread's scratch, using a numeraire of
// one. The payment filter and the cutoff date limit what the evaluator totals, and a run that
// totals nothing gives zero. Running out of memory comes back as an error rather than an
// exception.
utils::Result<ad::Dual> ScriptEngine::evaluate_payment(std::size_t payment_index, time::Date date,
                                                       std::span<const Response> responses) const {
  try {
    PaymentScratch& scratch = t_payment_scratch.get();
    KX_CHECK(detail::scenario_from_responses_into(responses, response_maps_, scratch.scenario));
    SingleScenarioEvaluator* evaluator = nullptr;
    // The scratch may last have served another engine on this thread, so the evaluator is reset to
    // this engine's variable count before every run.
    if (max_if_depth_ != 0) {
      if (!scratch.smoothed)
        scratch.smoothed = std::make_unique<FuzzyEvaluator>(n_variables_, max_if_depth_);
      evaluator = scratch.smoothed.get();
    } else {
      if (!scratch.exact) scratch.exact = std::make_unique<SingleScenarioEvaluator>(n_variables_);
      evaluator = scratch.exact.get();
    }
    evaluator->reset(n_variables_);
    evaluator->scenario = &scratch.scenario;
    evaluator->payment_filter = payment_index;
    evaluator->cutoff_date = date;
    // Cashflows are not collected here, so no records build up across calls on the same thread.
    evaluator->collect_cashflows = false;
    KX_CHECK(utils::with_stack(stack_bytes_,
                               [&] { return evaluator->run_events(events_, variable_indexes_); }));
    return evaluator->payment_total.value_or(ad::Dual(0.0));
  } catch (const std::bad_alloc&) {
    return std::unexpected(utils::KXError::out_of_memory());
  }
}

utils::Result<VariableMeans> ScriptEngine::evaluate(
    xva::MarketModel<ad::Dual>& model, const std::optional<std::string>& result_variable) const {
  KX_TRY(out, evaluate_with_cashflows(model, result_variable));
  return std::move(out.first);
}

utils::Result<std::pair<VariableMeans, std::vector<ExpectedCashflow>>>
ScriptEngine::evaluate_with_cashflows(xva::MarketModel<ad::Dual>& model,
                                      const std::optional<std::string>& result_variable) const {
  // An unknown result variable is refused before the model is touched.
  if (result_variable && !variable_indexes_.contains(*result_variable)) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("result variable '{}' is not defined by the script", *result_variable)));
  }
  const std::size_t n = model.n_paths();
  if (n == 0)
    return std::unexpected(utils::KXError::invalid_value("market model exposes no paths"));
  const std::vector<time::Date> dates = event_dates();
  // The model is given the dates, the flat requests and their dates before any path is generated.
  model.set_evaluation_dates(dates);
  model.set_requests(simulation_requests_);
  model.set_request_dates(request_dates_);
  return utils::with_stack(stack_bytes_, [&] { return run_paths(model, n, result_variable); });
}

namespace {

// The phase of an evaluation a failure happened in decides what becomes of the tape's mark.
enum class Phase { Pilot, Main };

}  // namespace

utils::Result<std::pair<VariableMeans, std::vector<ExpectedCashflow>>> ScriptEngine::run_paths(
    xva::MarketModel<ad::Dual>& model, std::size_t n,
    const std::optional<std::string>& result_variable) const {
  // Decides whether each event's response list is compact, which sets the offset used for every
  // scenario and control.
  const bool compact = model.uses_compact_dated_requests();
  const std::vector<time::Date> dates = event_dates();
  KX_TRY(numeraires, event_numeraires(model, dates));
  KX_TRY(expectations, control_expectations(model));
  const auto& [e1, e2] = expectations;
  const std::size_t n_events = events_.events.size();
  const std::optional<std::size_t> result_slot =
      result_variable ? std::optional(variable_indexes_.at(*result_variable)) : std::nullopt;
  // Controls exist only when some event has a discount or forward request; FX and spot requests
  // give no control.
  const bool has_controls =
      std::any_of(response_maps_.begin(), response_maps_.end(),
                  [](const EventResponseMap& m) { return m.discount_count + m.forward_count > 0; });
  // The pilot runs only with a result variable, at least 16 paths and some control; otherwise both
  // coefficients stay zero and results are not adjusted.
  const bool pilot = result_slot && n >= 16 && has_controls;

  // With recording off the paths leave no node, so the tape is left alone: the caller's nodes,
  // mark and adjoints stay as they were.
  const bool recording = ad::Tape::is_recording_fwd();
  // Everything recorded so far (inputs, numeraires, expectations) stays below the mark.
  if (recording) ad::Tape::set_mark_fwd();
  Phase phase = Phase::Pilot;
  auto fail = [&](utils::KXError error)
      -> utils::Result<std::pair<VariableMeans, std::vector<ExpectedCashflow>>> {
    // Only a failure in the main phase, after paths have already been swept back to the mark,
    // propagates the mark to the start before dropping it; a pilot failure just drops the mark.
    if (recording) {
      if (phase == Phase::Main) ad::Tape::propagate_mark_to_start_fwd();
      ad::Tape::reset_mark_fwd();
    }
    return std::unexpected(std::move(error));
  };

  std::unique_ptr<SingleScenarioEvaluator> evaluator = make_evaluator();
  evaluator->scenario = nullptr;
  std::vector<SimulationData> scenario;
  // Runs one path with the single evaluator and scenario buffer that all paths share. The tape is
  // rewound to the mark first, so each path's nodes replace those of the previous one, and the
  // caller must read evaluator->variables before the next call.
  auto run_path = [&](std::size_t path_number, const char* context,
                      bool collect) -> utils::Result<xva::PathResponses<ad::Dual>> {
    KX_CHECK(utils::check_interrupt());
    if (recording) ad::Tape::rewind_to_mark_fwd();
    auto path = model.generate_path(path_number);
    if (!path)
      return std::unexpected(
          std::move(path.error()).context(fmt::format("{} {}", context, path_number)));
    // Each event needs exactly one response list on the path.
    if (path->size() != n_events) {
      return std::unexpected(utils::KXError::evaluation(
          fmt::format("model returned {} dates for {} scripted events", path->size(), n_events)));
    }
    KX_CHECK(detail::scenario_from_path_into(*path, response_maps_, numeraires, compact, scenario));
    evaluator->reset(n_variables_);
    evaluator->scenario = &scenario;
    evaluator->collect_cashflows = collect;
    KX_CHECK(evaluator->run_events(events_, variable_indexes_));
    return path;
  };

  try {
    double beta1 = 0.0;
    double beta2 = 0.0;
    if (pilot) {
      // Up to 64 pilot paths, numbered after the main ones so none repeats a main path: with n =
      // 100 the pilot uses paths 100 to 163.
      const std::size_t m = std::min<std::size_t>(n, 64);
      std::vector<PilotSample> samples;
      samples.reserve(m);
      for (std::size_t i = 0; i < m; ++i) {
        auto path = run_path(n + i, "generating script pilot path", false);
        if (!path) return fail(std::move(path.error()));
        const ad::Dual* y = *result_slot < evaluator->variables.size()
                                ? evaluator->variables[*result_slot].as_number()
                                : nullptr;
        if (y == nullptr) {
          return fail(
              utils::KXError::evaluation("result variable did not produce a numeric pilot value"));
        }
        const double y_value = y->value();
        auto controls = path_controls(*path, numeraires, compact);
        if (!controls) return fail(std::move(controls.error()));
        // The regression uses plain values only; the pilot's tape nodes are discarded by the next
        // rewind.
        samples.push_back(PilotSample{y_value, controls->first.value(), controls->second.value()});
      }
      std::tie(beta1, beta2) = estimate_control_betas(samples);
    }

    phase = Phase::Main;
    const double dn = static_cast<double>(n);
    // Per-slot running means and whether each slot was ever numeric; a slot that is numeric on
    // only some paths is still divided by the full path count.
    std::vector<double> sums(n_variables_, 0.0);
    std::vector<char> seen(n_variables_, 0);
    std::vector<ExpectedCashflow> cashflows;
    for (std::size_t p = 0; p < n; ++p) {
      auto path = run_path(p, "generating script path", true);
      if (!path) return fail(std::move(path.error()));
      // A weight of 1/n per path makes the merged rows the mean cashflows.
      merge_cashflows(evaluator->cashflows, cashflows, 1.0 / dn);
      std::optional<ad::Dual> result;
      if (result_slot && *result_slot < evaluator->variables.size()) {
        if (const ad::Dual* y = evaluator->variables[*result_slot].as_number()) result = *y;
      }
      if (pilot) {
        auto controls = path_controls(*path, numeraires, compact);
        if (!controls) return fail(std::move(controls.error()));
        if (result) {
          const auto& [c1, c2] = *controls;
          // Subtracts each control's deviation from its expectation: with y 10, c1 1.6, e1 1.5,
          // beta1 2 and c2 equal to e2, the result becomes 9.8.
          result = ad::Dual(*result - (c1 - e1) * beta1 - (c2 - e2) * beta2);
        }
      }
      const std::size_t slots = std::min(n_variables_, evaluator->variables.size());
      for (std::size_t s = 0; s < slots; ++s) {
        const ad::Dual* x = evaluator->variables[s].as_number();
        if (x == nullptr) continue;
        // At the result slot x is non-null only when `result` was set from the same value, so the
        // adjusted result is what gets averaged.
        sums[s] += (result_slot && s == *result_slot ? result->value() : x->value()) / dn;
        seen[s] = 1;
      }
      if (result) {
        // Sweeping each path's share of the mean back to the mark before the next rewind adds up
        // the derivatives of the mean across all paths.
        const ad::Dual contribution(*result / dn);
        if (contribution.has_node()) {
          if (auto swept = contribution.backward_to_mark(); !swept)
            return fail(std::move(swept.error()));
        }
      }
    }
    if (recording) ad::Tape::propagate_mark_to_start_fwd();
    // The stable sort keeps rows that share a date in the order they first appeared.
    std::stable_sort(
        cashflows.begin(), cashflows.end(),
        [](const ExpectedCashflow& a, const ExpectedCashflow& b) { return a.date < b.date; });
    if (recording) ad::Tape::reset_mark_fwd();
    VariableMeans means;
    // Only variables that were numeric on at least one path are reported, under their script
    // names.
    for (const auto& [name, slot] : variable_indexes_) {
      if (slot < n_variables_ && seen[slot]) means.emplace(name, sums[slot]);
    }
    return std::pair{std::move(means), std::move(cashflows)};
  } catch (const std::bad_alloc&) {
    // Out of memory is handled like any other failure, so the tape's mark is cleaned up according
    // to the current phase.
    return fail(utils::KXError::out_of_memory());
  }
}

}  // namespace kestrix::scripting
