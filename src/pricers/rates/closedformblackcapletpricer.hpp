// Caplets and floorlets with the Black formula: the forward of the accrual period from the index's
// curve, the volatility from the index's surface at the fixing date and strike, discounted on the
// curve the policy chooses. A caplet already fixed pays its intrinsic value on the fixing; one
// already paid is worth nothing.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/request.hpp"
#include "instruments/rates/capletfloorlet.hpp"
#include "pricers/closedformsupport.hpp"
#include "rates/interestrate.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

struct BlackCapletState : DatedState {};

namespace detail {

// What one caplet is valued on: the forward and surface index with its conventions, and the
// discount index.
struct CapletMarket {
  const indices::MarketIndex& index;
  rates::RateDefinition conventions;
  const indices::MarketIndex& discount_index;
};

// What a strip's earlier caplets found, fresh per valuation: the market objects, borrowed for
// reading from the first caplet that needs them until the strip is valued, the index curve's
// discount factor at the end of the accrual valued last, which the next caplet's accrual starts
// from, so that each date is read once, and the strip's value so far.
struct CapletStripReads {
  std::optional<core::CurveHandle::Read> forward_curve;
  std::optional<core::CurveHandle::Read> discount_curve;
  std::optional<core::SurfaceHandle::Read> surface;
  std::optional<time::Date> date;
  ad::Dual factor;     // on the recorded road
  double value = 0.0;  // off the tape
  // Each caplet adds its value on its own node, in the caplets' order: a sum of its own would
  // take one node more per caplet.
  ad::Dual total = 0.0;
};

// Adds one caplet's value per unit of notional, in the caplet's currency, without side, to the
// strip's total.
[[nodiscard]] utils::Result<void> add_black_caplet_value(const DatedState& state,
                                                         const instruments::CapletFloorlet& caplet,
                                                         const CapletMarket& market,
                                                         CapletStripReads& reads);

// The fixings a strip of caplets needs on the evaluation date: those fixed before it and not yet
// paid, when fixings anchor the valuation.
void add_caplet_fixings(core::MarketDataRequest& request,
                        std::span<const instruments::CapletFloorlet> caplets,
                        const indices::MarketIndex& index, time::Date evaluation_date,
                        bool anchor_fixings);

// The curve, surface and policy requests of a caplet strip on `index`.
[[nodiscard]] core::MarketDataRequest caplet_strip_request(const indices::MarketIndex& index,
                                                           const core::Discountable& trade,
                                                           const core::DiscountPolicy* policy);

// Discount, forward (when other) and surface pillars, then the FX rates.
[[nodiscard]] utils::Result<core::SensitivityMap> caplet_strip_sensitivities(
    const DatedState& state, const indices::MarketIndex& index,
    const indices::MarketIndex& discount_index);

}  // namespace detail

class ClosedFormBlackCapletPricer {
 public:
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::CapletFloorletTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::CapletFloorletTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(const instruments::CapletFloorletTrade& trade,
                                                   BlackCapletState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::CapletFloorletTrade& trade, BlackCapletState& state) const;

 private:
  [[nodiscard]] utils::Result<indices::MarketIndex> discount_index(
      const instruments::CapletFloorletTrade& trade) const;

  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
