// Caps and floors as the sum of their caplets' Black values, all on the cap's index and converted
// from the cap's currency once.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/request.hpp"
#include "instruments/rates/capfloor.hpp"
#include "pricers/closedformsupport.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// Adds nothing to DatedState; it gives the cap pricer a state type of its own.
struct BlackCapState : DatedState {};

// Prices a cap by valuing its caplets with the shared strip functions, optionally discounting on
// the curve chosen by a policy.
class ClosedFormBlackCapPricer {
 public:
  // Affects later calls only: both the requested curves and the discount index follow the policy
  // in place at the time of the call.
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::CapFloorTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::CapFloorTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(const instruments::CapFloorTrade& trade,
                                                   BlackCapState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::CapFloorTrade& trade, BlackCapState& state) const;

 private:
  // The policy's accepted index, or the cap's own index when no policy is set.
  [[nodiscard]] utils::Result<indices::MarketIndex> discount_index(
      const instruments::CapFloorTrade& trade) const;

  // May be null; then the cap's index discounts.
  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
