// The pricer protocol: ask the market once, build the state, answer the requests in order. Every
// valuation restarts the calling thread's tape, puts the market inputs on it above the mark and
// records the value; every sensitivity answer sweeps back once to the mark.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "ad/tape.hpp"
#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pillars.hpp"
#include "core/pricerstate.hpp"
#include "core/request.hpp"
#include "core/sensitivityrows.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

// Dispatch is static: each pricer is its own type over its own trade type.
template <class P, class Trade>
concept Pricer = requires(const P& p, P& mutable_p, const Trade& t,
                          std::span<const Request> requests, const MarketDataProvider& market,
                          std::unique_ptr<DiscountPolicy> policy) {
  { p.evaluate(t, requests, market) } -> std::same_as<utils::Result<EvaluationResults>>;
  { p.market_data_request(t) } -> std::same_as<std::optional<MarketDataRequest>>;
  mutable_p.set_discount_policy(std::move(policy));
};

// Where a pricer departs from the common protocol.
struct ProtocolOptions {
  // Check the requests first (at most one fair rate).
  bool validate_requests = true;
  // The error when the pricer cannot state its market needs.
  std::string_view missing_request_message = "Missing market data request";
};

// Records the value on the calling thread's tape: restart recording, mark, put the state's market
// inputs on the tape, compute, keep the number in the state and stop recording.
template <class State, class Compute>
  requires std::derived_from<State, PricerState> utils::Result<double> record_value(
      State& state, Compute&& compute) {
    ad::Tape::start_recording_fwd();
    ad::Tape::set_mark_fwd();
    state.put_pillars_on_tape();
    utils::Result<ad::Dual> value = compute(state);
    ad::Tape::stop_recording_fwd();
    KX_TRY(recorded, std::move(value));
    const double plain = recorded.value();
    state.value = std::move(recorded);
    return plain;
  }

// Sweeps back from the recorded value, then labels the adjoints of each element's pillars in the
// order given, then the FX rates.
utils::Result<SensitivityRows> sweep_rows(const PricerState& state,
                                          std::span<const Pillars* const> elements);
// The same rows with equal labels summed into one row.
utils::Result<SensitivityMap> sweep_sensitivities(const PricerState& state,
                                                  std::span<const Pillars* const> elements);

namespace detail {

// The field of the results that a bond-measure request fills.
[[nodiscard]] inline std::optional<double> EvaluationResults::*bond_measure(Request::Kind kind) {
  switch (kind) {
    case Request::Kind::YieldToMaturity: return &EvaluationResults::yield_to_maturity;
    case Request::Kind::ModifiedDuration: return &EvaluationResults::modified_duration;
    case Request::Kind::ZSpread: return &EvaluationResults::z_spread;
    default: return &EvaluationResults::oas;
  }
}

}  // namespace detail

// Answers the requests in order over a prepared state: the handlers the pricer offers answer their
// kinds; every other kind is passed over, or, given `unsupported`, fails the evaluation with that
// invalid-value message. The first failure ends the evaluation.
template <class State, class P, class Trade>
  requires std::derived_from<State, PricerState> utils::Result<EvaluationResults> answer_requests(
      const P& pricer, const Trade& trade, std::span<const Request> requests, State& state,
      EvaluationResults results, std::string_view unsupported = {}) {
    for (const Request& wanted : requests) {
      bool answered = true;
      switch (wanted.kind()) {
        case Request::Kind::Value:
          if constexpr (HandleValue<P, Trade, State>) {
            KX_ASSIGN(results.price, pricer.handle_value(trade, state));
          } else {
            answered = false;
          }
          break;
        case Request::Kind::Sensitivities:
          if constexpr (HandleSensitivities<P, Trade, State>) {
            // Set in place: the results are a large record, moved once into the answer.
            KX_ASSIGN(results.sensitivities, pricer.handle_sensitivities(trade, state));
          } else {
            answered = false;
          }
          break;
        case Request::Kind::FairRate:
          if constexpr (HandleFairRate<P, Trade, State>) {
            KX_ASSIGN(results.fair_rate, pricer.handle_fair_rate(trade, state, wanted.target()));
          } else {
            answered = false;
          }
          break;
        case Request::Kind::Cashflows:
          if constexpr (HandleCashflows<P, Trade, State>) {
            KX_ASSIGN(results.cashflows, pricer.handle_cashflows(trade, state));
          } else {
            answered = false;
          }
          break;
        case Request::Kind::YieldToMaturity:
        case Request::Kind::ModifiedDuration:
        case Request::Kind::ZSpread:
        case Request::Kind::OAS:
          if constexpr (HandleBondMeasure<P, Trade, State>) {
            KX_ASSIGN(results.*detail::bond_measure(wanted.kind()),
                      pricer.handle_bond_measure(trade, state, wanted.kind()));
          } else {
            answered = false;
          }
          break;
      }
      if (!answered && !unsupported.empty())
        return std::unexpected(utils::KXError::invalid_value(std::string(unsupported)));
    }
    return results;
  }

// The common protocol over a pricer's trade and state types; the handlers the pricer offers
// answer their kinds, every other kind is passed over.
template <class State, class P, class Trade>
  requires std::derived_from<State, PricerState> utils::Result<EvaluationResults> evaluate_protocol(
      const P& pricer, const Trade& trade, std::span<const Request> requests,
      const MarketDataProvider& market, ProtocolOptions options = {}) {
    if (options.validate_requests) KX_CHECK(Request::validate(requests));
    EvaluationResults results;
    results.identifier = trade.identifier();
    results.evaluation_date = market.evaluation_date();
    std::optional<MarketDataRequest> request = pricer.market_data_request(trade);
    if (!request)
      return std::unexpected(
          utils::KXError::invalid_value(std::string(options.missing_request_message)));
    KX_TRY(data, market.handle_request(*request));
    State state;
    state.market_data = std::move(data);
    return answer_requests(pricer, trade, requests, state, std::move(results));
  }

}  // namespace kestrix::core
