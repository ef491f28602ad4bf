// Helpers of the script evaluation tests: compiling scripts, flat scenarios and a deterministic
// market model that logs its calls.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "scripting/runtime.hpp"
#include "xva/visitors/marketmodel.hpp"

namespace kestrix::scripting::testing_util {

// Fixed reference date: `compile` uses it as the engine's default reference, and FakeModel
// measures its numeraire time from it, so engine and model share the same time zero.
inline const time::Date kReference = time::Date::from_ymd(2025, 1, 15);

// Builds the event stream, then an engine in USD that discounts on SOFR. Either step's error is
// rethrown as std::runtime_error with the error's text, so callers see compile failures as
// exceptions and not as Results.
inline ScriptEngine compile(const std::vector<CodedEvent>& coded,
                            time::Date reference = kReference) {
  auto stream = EventStream::try_from(coded);
  if (!stream) throw std::runtime_error(stream.error().to_string());
  auto engine = ScriptEngine::make(std::move(*stream), reference, currencies::Currency::USD,
                                   indices::MarketIndex::SOFR);
  if (!engine) throw std::runtime_error(engine.error().to_string());
  return std::move(*engine);
}

// A scenario with the same value for every request of a kind, sized from the engine's requests.
struct FlatMarket {
  double df = 1.0;
  double fwd = 0.0;
  double fx = 1.0;
  double spot = 1.0;
  double numeraire = 1.0;
};

// Makes one SimulationData for each entry of engine.requests(). Each vector gets exactly as many
// entries as that record asked for of its kind, all set to the flat value. For example, a record
// with two discount requests and one spot request gets discount_factors {df, df} and spots {spot}.
inline std::vector<SimulationData> flat_scenario(const ScriptEngine& engine, FlatMarket m = {}) {
  std::vector<SimulationData> out;
  for (const SimulationDataRequest& r : engine.requests()) {
    SimulationData d;
    d.discount_factors.assign(r.discount_requests.size(), ad::Dual(m.df));
    d.forward_rates.assign(r.forward_requests.size(), ad::Dual(m.fwd));
    d.fx_rates.assign(r.fx_requests.size(), ad::Dual(m.fx));
    d.spots.assign(r.spot_requests.size(), ad::Dual(m.spot));
    d.numeraire = ad::Dual(m.numeraire);
    out.push_back(std::move(d));
  }
  return out;
}

// The variables of a one-event script on a flat market, or "ERR " and the error text.
struct Run {
  std::optional<VariableValues> values;
  std::string error;
};

// Compiles `code` as a single event dated kReference and evaluates it on the flat scenario. An
// evaluation failure returns no values and the error's text. A failure thrown by `compile` returns
// no values and "COMPILE " followed by the message.
inline Run run(const std::string& code, FlatMarket m = {}) {
  try {
    ScriptEngine engine = compile({{code, kReference}});
    auto values = engine.evaluate_scenario(flat_scenario(engine, m));
    if (!values) return {std::nullopt, values.error().to_string()};
    return {std::move(*values), ""};
  } catch (const std::runtime_error& e) {
    return {std::nullopt, std::string("COMPILE ") + e.what()};
  }
}

// A deterministic model: a flat continuous rate r (an input, a tape leaf when the caller makes
// it one) moved by a path shock s(p); discount factors exp(-(r + s)·t), forwards r + s + 0.001,
// FX 1.1 + s, spots 100·(1 + s), numeraire exp((r + s)·t) from the reference date.
class FakeModel : public xva::MarketModel<ad::Dual> {
 public:
  std::size_t paths = 16;
  // Kept as a Dual, so when the caller makes it a tape leaf, every discount, forward and numeraire
  // built from it carries a derivative to r.
  ad::Dual rate{0.03};
  // Set: this path fails; a count: each path returns that many date lists.
  std::optional<std::size_t> failing_path;
  std::optional<std::size_t> date_lists;
  // When false, `set_request_dates` is ignored and the model stays in full mode.
  bool compact_allowed = true;
  // When false, responses carry no numeraire, so the consumer must supply its own.
  bool numeraire_in_responses = true;
  // Mutable so that the const overrides can record their calls too; tests read the order of calls
  // from here.
  mutable std::vector<std::string> log;
  // Every path number passed to `generate_path`, in call order, including the failing path.
  std::vector<std::size_t> generated;

  std::vector<time::Date> dates;
  std::vector<xva::SimulationRequest> requests;
  std::vector<time::Date> request_dates;
  // True only after `set_request_dates` is accepted following the latest `set_requests`, which
  // resets it.
  bool compact = false;

  // Gives a shock in [-0.002, 0.002]: (p·7919) mod 101 lies in 0..100, it is scaled to [-0.5, 0.5]
  // and multiplied by 0.004, and odd paths flip the sign. For p = 1: 7919 mod 101 = 41, then
  // 0.004·(0.41 − 0.5) = −0.00036, flipped to +0.00036. For p = 0 the shock is −0.002.
  static double shock(std::size_t p) {
    return 0.004 * (static_cast<double>((p * 7919) % 101) / 100.0 - 0.5) *
           (p % 2 == 0 ? 1.0 : -1.0);
  }
  // The date difference divided by 365; it is negative when b precedes a.
  static double years(time::Date a, time::Date b) { return static_cast<double>(b - a) / 365.0; }

  std::size_t n_paths() const override {
    log.push_back("n_paths");
    return paths;
  }
  // Records p, then fails before building anything if p is the failing path. Otherwise it returns
  // one response list per evaluation date. In compact mode a date's list holds only the requests
  // dated on it; otherwise every request is answered for every date.
  utils::Result<xva::PathResponses<ad::Dual>> generate_path(std::size_t p) override {
    generated.push_back(p);
    if (failing_path && *failing_path == p)
      return std::unexpected(utils::KXError::not_found("no path"));
    const double s = shock(p);
    xva::PathResponses<ad::Dual> out;
    // With date_lists unset, there is one list per date; a larger count is capped at dates.size()
    // by the loop condition.
    const std::size_t n_dates = date_lists.value_or(dates.size());
    for (std::size_t j = 0; j < n_dates && j < dates.size(); ++j) {
      const time::Date d = dates[j];
      std::vector<xva::SimulationResponse<ad::Dual>> list;
      for (std::size_t i = 0; i < requests.size(); ++i) {
        if (compact && request_dates[i] != d) continue;
        const xva::SimulationRequest& q = requests[i];
        xva::SimulationResponse<ad::Dual> r;
        // level = r + s. The FX and spot lines subtract `rate` again, leaving 1.1 + s and 100·(1 +
        // s), so those values do not depend on r.
        const ad::Dual level(rate + s);
        if (q.discount) {
          // A discount date on or before the observation date gives 1. A later date gives
          // exp(−level·t); for example, with r = 0.03, s = 0 and one year, exp(−0.03) ≈ 0.9704.
          r.discount = q.discount->date <= d
                           ? ad::Dual(1.0)
                           : ad::Dual(ad::exp(-level * years(d, q.discount->date)));
        }
        if (q.forward) r.forward = ad::Dual(level + 0.001);
        if (q.fx) r.fx = ad::Dual(1.1 + level - rate);
        if (q.spot) r.spot = ad::Dual(100.0 * (1.0 + level - rate));
        // Measured from kReference and not from the observation date d, so the numeraire grows
        // with d.
        if (numeraire_in_responses) r.numeraire = ad::Dual(ad::exp(level * years(kReference, d)));
        list.push_back(r);
      }
      out.push_back(std::move(list));
    }
    return out;
  }
  void set_evaluation_dates(std::vector<time::Date> d) override {
    log.push_back("set_evaluation_dates");
    dates = std::move(d);
  }
  void set_requests(std::vector<xva::SimulationRequest> r) override {
    log.push_back("set_requests");
    requests = std::move(r);
    // Replaces any earlier request dates with default dates. This is why `set_request_dates` has
    // to be called after `set_requests` to take effect.
    request_dates.assign(requests.size(), time::Date());
    compact = false;
  }
  void set_request_dates(std::vector<time::Date> d) override {
    log.push_back("set_request_dates");
    // A list whose length differs from the requests, or compact_allowed being false, is ignored
    // without an error. `uses_compact_dated_requests` then still reports false.
    if (d.size() != requests.size() || !compact_allowed) return;
    request_dates = std::move(d);
    compact = true;
  }
  bool uses_compact_dated_requests() const override {
    log.push_back("uses_compact_dated_requests");
    return compact;
  }
  // Not supported here. Among the resolvers, only the discount and forward ones return values; FX,
  // spot and path-dependent requests fail as well.
  utils::Result<xva::SimulationResponse<ad::Dual>> resolve_request(
      time::Date, const xva::SimulationRequest&) override {
    return std::unexpected(utils::KXError::not_implemented("resolve_request"));
  }
  // Uses the base rate r without any path shock, with the same rule of 1 for dates on or before d.
  utils::Result<ad::Dual> resolve_discount_request(time::Date d,
                                                   const core::DiscountRequest& q) override {
    log.push_back("resolve_discount_request");
    if (q.date <= d) return ad::Dual(1.0);
    return ad::Dual(ad::exp(-rate * years(d, q.date)));
  }
  utils::Result<ad::Dual> resolve_forward_rate_request(time::Date,
                                                       const core::ForwardRateRequest&) override {
    log.push_back("resolve_forward_rate_request");
    return ad::Dual(rate + 0.001);
  }
  utils::Result<ad::Dual> resolve_fx_request(time::Date, const core::FxRequest&) override {
    return std::unexpected(utils::KXError::not_implemented("fx"));
  }
  utils::Result<ad::Dual> resolve_spot_request(time::Date, const core::SpotRequest&) override {
    return std::unexpected(utils::KXError::not_implemented("spot"));
  }
  utils::Result<ad::Dual> resolve_path_dependent_request(
      time::Date, const xva::PathDependentRequest&) override {
    return std::unexpected(utils::KXError::not_implemented("path dependent"));
  }
};

}  // namespace kestrix::scripting::testing_util
