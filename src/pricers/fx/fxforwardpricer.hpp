// FX forwards by covered interest parity: F = S Pb / Pq from the spot and one discount curve per
// currency, each chosen by the discount policy for a flow in that currency.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerstate.hpp"
#include "core/request.hpp"
#include "instruments/fx/fxforward.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// A flow in one currency, as the discount policy sees it.
class CurrencyDiscountable final : public core::Discountable {
 public:
  explicit CurrencyDiscountable(currencies::Currency currency) : currency_(currency) {}
  [[nodiscard]] core::AssetClass asset_class() const override { return core::AssetClass::Fx; }
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return std::nullopt;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

 private:
  currencies::Currency currency_;
};

namespace detail {

// The discount-curve requests of the two currencies of a pair, each distinct index once; a
// currency the policy refuses asks for nothing.
[[nodiscard]] std::vector<core::ConstructedElementRequest> pair_curve_requests(
    const core::DiscountPolicy& policy, currencies::Currency base, currencies::Currency quote);

// (S, Pb, Pq) at `date` for the pair; the policy chooses both curves.
struct PairForwardInputs {
  indices::MarketIndex base_index;
  indices::MarketIndex quote_index;
  ad::Dual spot;
  ad::Dual base_discount;
  ad::Dual quote_discount;
};
[[nodiscard]] utils::Result<PairForwardInputs> pair_forward_inputs(
    const core::DiscountPolicy& policy, const core::PricerState& state, currencies::Currency base,
    currencies::Currency quote, time::Date date);

}  // namespace detail

struct FxForwardState : core::PricerState {};

class FxForwardPricer {
 public:
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    policy_ = std::move(policy);
  }

  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::FxForwardTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::FxForwardTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(const instruments::FxForwardTrade& trade,
                                                   FxForwardState& state) const;
  // The forward rate F in quote currency per unit of base currency; records nothing.
  [[nodiscard]] utils::Result<double> handle_fair_rate(const instruments::FxForwardTrade& trade,
                                                       FxForwardState& state,
                                                       std::uint64_t target) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::FxForwardTrade& trade, FxForwardState& state) const;

 private:
  [[nodiscard]] utils::Result<const core::DiscountPolicy*> policy() const;

  std::unique_ptr<core::DiscountPolicy> policy_;
};

}  // namespace kestrix::pricers
