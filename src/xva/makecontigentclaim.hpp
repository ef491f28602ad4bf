// The builder of contingent claims, and the conversions of legs and trades into claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/fixedratebond.hpp"
#include "instruments/rates/swap.hpp"
#include "xva/contigentclaim.hpp"

namespace kestrix::xva {

// Every claim field a producer may fill; the known fixing, the accrued pair and the response
// position are left to the preprocessing.
struct MakeContingentClaim {
  std::optional<std::string> trade_id;
  std::optional<std::uint64_t> leg_id;
  std::optional<time::Date> payment_date;
  std::optional<currencies::Currency> currency;
  std::optional<currencies::Currency> counter_currency;
  std::optional<double> notional;
  std::optional<core::Side> side;
  std::optional<ClaimEvaluationStrategy> evaluation_strategy;
  std::optional<indices::MarketIndex> market_index;
  std::optional<time::Date> fixing_date;
  std::optional<time::Date> accrual_start;
  std::optional<time::Date> accrual_end;

  // Fails on the first required field that is absent, in declaration order.
  [[nodiscard]] utils::Result<ContingentClaim> build() &&;
};

// The claims of each leg in turn; the first failing leg ends the conversion.
[[nodiscard]] utils::Result<std::vector<ContingentClaim>> into_contingent_claims(
    const std::vector<instruments::Leg<double>>& legs, std::string_view trade_id);
// The claims of the trade's legs in leg order, under the product's identifier.
[[nodiscard]] utils::Result<std::vector<ContingentClaim>> into_contingent_claims(
    const instruments::SwapTrade<double>& trade);
[[nodiscard]] utils::Result<std::vector<ContingentClaim>> into_contingent_claims(
    const instruments::FixedRateBondTrade<double>& trade);

}  // namespace kestrix::xva
