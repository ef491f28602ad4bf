// What the closed-form pricers share: a recording scope that always ends, sensitivity rows read
// after one sweep, discount-curve requests named once, conversion into the base currency, and the
// Black formula on a lognormal surface.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "ad/tape.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/constructedelementrequest.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricer.hpp"
#include "core/pillars.hpp"
#include "core/pricerstate.hpp"
#include "core/sensitivityrows.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::pricers {

// A state that also knows the evaluation date and whether past fixings anchor the valuation.
struct DatedState : core::PricerState {
  time::Date evaluation_date;
  bool anchor_fixings = true;
  // Whether the valuation goes on the tape: only a sweep for sensitivities reads it.
  bool record = true;
};

// Whether a request of the list sweeps the tape from the recorded value.
[[nodiscard]] inline bool sweeps(std::span<const core::Request> requests) {
  return std::ranges::any_of(requests, [](const core::Request& r) {
    return r.kind() == core::Request::Kind::Sensitivities;
  });
}

}  // namespace kestrix::pricers

namespace kestrix::pricers::detail {

// The common protocol over market data resolved from a request the pricer adapted to the
// market's evaluation date.
template <class State, class P, class Trade>
  requires std::derived_from<State, DatedState> utils::Result<core::EvaluationResults>
  evaluate_dated(const P& pricer, const Trade& trade, std::span<const core::Request> requests,
                 const core::MarketDataProvider& market, core::MarketData data) {
    core::EvaluationResults results;
    results.identifier = trade.identifier();
    results.evaluation_date = market.evaluation_date();
    State state;
    state.market_data = std::move(data);
    state.evaluation_date = market.evaluation_date();
    state.anchor_fixings = market.anchor_fixings();
    state.record = sweeps(requests);
    return core::answer_requests(pricer, trade, requests, state, std::move(results));
  }

// Restarts the calling thread's tape and marks its start; recording stops when the scope ends,
// whether the valuation succeeded or not. Nodes are kept for the sweep. Without `record` the
// tape is emptied all the same but nothing is recorded: a value no sweep reads needs no nodes.
class RecordingScope {
 public:
  explicit RecordingScope(bool record = true) {
    ad::Tape::start_recording_fwd();
    ad::Tape::set_mark_fwd();
    if (!record) ad::Tape::stop_recording_fwd();
  }
  ~RecordingScope() { ad::Tape::stop_recording_fwd(); }
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;
  RecordingScope(RecordingScope&&) = delete;
  RecordingScope& operator=(RecordingScope&&) = delete;
};

// The closed-form pricers label their rows as every pricer does.
using core::SensitivityRows;

// Sweeps back from the state's recorded value to the mark; a value without node fails.
[[nodiscard]] utils::Result<void> sweep_from(const core::PricerState& state);

// Appends a discount-curve request for the index unless the list names one already.
void add_discount_curve(std::vector<core::ConstructedElementRequest>& list,
                        const indices::MarketIndex& index);

// The value in the market data's base currency: unchanged when already in it, else times the rate
// from `currency` into it ("FxStore not available." without rates).
[[nodiscard]] utils::Result<ad::Dual> to_base_currency(const core::PricerState& state,
                                                       ad::Dual value,
                                                       currencies::Currency currency);

// An option at or past its expiry, refused before any curve is read: a curve asked for a date
// before its reference date would hide the cause. Inline, as each caplet of a strip asks; the
// failure is built out of line.
[[nodiscard]] utils::Result<void> expiry_passed();
[[nodiscard]] inline utils::Result<void> require_time_to_expiry(double time) {
  if (!(time > 0.0)) [[unlikely]]
    return expiry_passed();
  return {};
}

// A Normal surface cannot feed the lognormal formula.
[[nodiscard]] utils::Result<void> require_black_surface(
    const volatility::VolatilitySurface& surface, const indices::MarketIndex& index);

// The contract strike from the rule: Absolute(x) is x, Atm the forward, Relative(x) the forward
// scaled by (1 + x) for rate options or shifted by x for spot options.
enum class RelativeStrike : bool { Scaled, Shifted };
[[nodiscard]] double resolve_strike(const volatility::Strike& strike, double forward,
                                    RelativeStrike relative);

}  // namespace kestrix::pricers::detail
