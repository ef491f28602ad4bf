// One future payment of a trade as the XVA engine values it on simulated paths: its date,
// currency, notional and side, and a strategy that turns the model's answers into its amount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "xva/claimevaluationstrategy.hpp"
#include "xva/visitors/marketmodel.hpp"
#include "xva/visitors/preprocessorexecutor.hpp"

namespace kestrix::xva {

struct ContingentClaim final : core::Discountable {
  std::string trade_id;
  std::uint64_t leg_id = 0;
  time::Date payment_date;
  // Read through currency(), the Discountable answer.
  currencies::Currency currency_;
  std::optional<currencies::Currency> counter_currency;
  double notional = 0.0;
  core::Side side = core::Side::LongReceive;
  ClaimEvaluationStrategy evaluation_strategy;
  std::optional<indices::MarketIndex> market_index;
  std::optional<time::Date> fixing_date;
  std::optional<time::Date> accrual_start;
  std::optional<time::Date> accrual_end;
  // Completed before the run by the preprocessors and the executor.
  std::optional<double> fixing;
  // (growth of the known daily fixings, the period's original start).
  std::optional<std::pair<double, time::Date>> accrued;
  std::optional<std::size_t> response_index;

  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::InterestRate;
  }
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return market_index;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  // +notional for LongReceive, −notional for PayShort.
  [[nodiscard]] double signed_notional() const noexcept {
    return side == core::Side::LongReceive ? notional : -notional;
  }

  // The claim's own request; the executor adds the discount part and the expiry.
  [[nodiscard]] SimulationRequest simulation_request() const;

  // The claim's value from its own response: amount × discount × FX × signed notional.
  template <class Num>
  [[nodiscard]] utils::Result<Num> evaluate(const SimulationResponse<Num>& response) const;

  // The value at exposure date `date` from that date's whole response list.
  [[nodiscard]] utils::Result<ad::Dual> evaluate_dualfwd(
      time::Date date, std::span<const SimulationResponse<ad::Dual>> responses) const;

  // The strategy's amount per unit of notional.
  template <class Num>
  [[nodiscard]] utils::Result<Num> amount(const SimulationResponse<Num>& response) const;
};

extern template utils::Result<double> ContingentClaim::evaluate(
    const SimulationResponse<double>&) const;
extern template utils::Result<ad::Dual> ContingentClaim::evaluate(
    const SimulationResponse<ad::Dual>&) const;
extern template utils::Result<double> ContingentClaim::amount(
    const SimulationResponse<double>&) const;
extern template utils::Result<ad::Dual> ContingentClaim::amount(
    const SimulationResponse<ad::Dual>&) const;

}  // namespace kestrix::xva
