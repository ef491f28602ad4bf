// Credit default swaps: the risky annuity and the protection leg on the unadjusted premium
// schedule, with value, par spread and sensitivities to the discount and credit curves.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerstate.hpp"
#include "core/request.hpp"
#include "instruments/credit/creditdefaultswap.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

struct CdsState : core::PricerState {};

class CdsPricer {
 public:
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::CdsTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::CdsTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  // (risky annuity, protection leg value) per unit notional.
  [[nodiscard]] utils::Result<std::pair<ad::Dual, ad::Dual>> legs(
      const instruments::CdsTrade& trade, const CdsState& state) const;
  [[nodiscard]] utils::Result<double> handle_value(const instruments::CdsTrade& trade,
                                                   CdsState& state) const;
  // The par spread per unit notional.
  [[nodiscard]] utils::Result<double> handle_fair_rate(const instruments::CdsTrade& trade,
                                                       CdsState& state, std::uint64_t target) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::CdsTrade& trade, CdsState& state) const;

 private:
  [[nodiscard]] utils::Result<indices::MarketIndex> discount_index(
      const instruments::CdsTrade& trade) const;

  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
