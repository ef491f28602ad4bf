// European equity options with the Black formula on the equity forward: the spot fixing of the
// evaluation date carried by the dividend curve and the discount curve, the volatility from the
// equity index's surface.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/request.hpp"
#include "instruments/equity/equityeuropeanoption.hpp"
#include "pricers/closedformsupport.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

struct EquityOptionState : DatedState {
  std::optional<ad::Dual> spot;
};

class BlackEuropeanOptionPricer {
 public:
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::EquityEuropeanOptionTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::EquityEuropeanOptionTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(
      const instruments::EquityEuropeanOptionTrade& trade, EquityOptionState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::EquityEuropeanOptionTrade& trade, EquityOptionState& state) const;

 private:
  [[nodiscard]] utils::Result<indices::MarketIndex> discount_index(
      const instruments::EquityEuropeanOptionTrade& trade) const;

  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
