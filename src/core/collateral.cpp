// Discount policies.
#include "core/collateral.hpp"

#include <fmt/format.h>

namespace kestrix::core {

utils::Result<indices::MarketIndex> FixedIncomeDiscountPolicy::accept(const Discountable& trade) const {
  const AssetClass asset_class = trade.asset_class();
  if (asset_class != AssetClass::FixedIncome) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Unsupported asset class for FixedIncomeDiscountPolicy: {}", name(asset_class))));
  }
  if (prefer_instrument_index_) {
    if (auto own = trade.discount_index()) return std::move(*own);
  }
  const currencies::Currency currency = trade.currency();
  if (auto it = discount_curve_by_currency_.find(currency); it != discount_curve_by_currency_.end()) return it->second;
  return std::unexpected(
      utils::KXError::invalid_value(fmt::format("No discount curve configured for currency {}", currency)));
}

}  // namespace kestrix::core
