// European FX options with the Black formula on the covered-interest-parity forward, the
// volatility read from the pair's surface held either way round.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/request.hpp"
#include "instruments/fx/fxeuropeanoption.hpp"
#include "pricers/closedformsupport.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// Adds no fields to DatedState. handle_value stores the base-currency value here, and
// handle_sensitivities sweeps from it.
struct FxEuropeanOptionState : DatedState {};

class FxEuropeanOptionPricer {
 public:
  // Must be called before pricing. Without it, market_data_request returns nullopt and evaluate,
  // handle_value and handle_sensitivities fail. A later call replaces the earlier policy.
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::FxEuropeanOptionTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::FxEuropeanOptionTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(const instruments::FxEuropeanOptionTrade& trade,
                                                   FxEuropeanOptionState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::FxEuropeanOptionTrade& trade, FxEuropeanOptionState& state) const;

 private:
  [[nodiscard]] utils::Result<const core::DiscountPolicy*> policy() const;

  // Owned by the pricer and null until set_discount_policy installs one.
  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
