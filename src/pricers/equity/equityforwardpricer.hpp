// Equity forwards: the spot is the index's fixing on the evaluation date, carried to delivery by
// the dividend curve and the curve held for the equity index, and discounted on the trade's
// discount curve.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerstate.hpp"
#include "core/request.hpp"
#include "instruments/equity/equityforward.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

struct EquityForwardState : core::PricerState {
  std::optional<ad::Dual> spot;
  time::Date evaluation_date;
};

namespace detail {

// The dividend curve's discount factor at the date, or a constant 1 without dividend curve.
[[nodiscard]] utils::Result<ad::Dual> dividend_discount(const core::PricerState& state,
                                                        const indices::MarketIndex& index,
                                                        time::Date date);

}  // namespace detail

class EquityForwardPricer {
 public:
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::EquityForwardTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::EquityForwardTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(const instruments::EquityForwardTrade& trade,
                                                   EquityForwardState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::EquityForwardTrade& trade, EquityForwardState& state) const;
  // The fair forward S * Q / Peq; only target 0 names the forward's one leg.
  [[nodiscard]] utils::Result<double> handle_fair_rate(const instruments::EquityForwardTrade& trade,
                                                       const EquityForwardState& state,
                                                       std::uint64_t target) const;

 private:
  [[nodiscard]] utils::Result<indices::MarketIndex> discount_index(
      const instruments::EquityForwardTrade& trade) const;

  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
