// The single-curve CSA and fixed-income discount policies.
#include "core/collateral.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrix::core {

// Cashflows in the collateral currency get the stored collateral index itself; any other currency
// gets a collateral index built from the trade's currency against the collateral currency. For
// example, with collateral in EUR, a USD trade gets collateral(USD, EUR). This method never fails.
utils::Result<indices::MarketIndex> SingleCurveCSADiscountPolicy::accept(
    const Discountable& trade) const {
  const currencies::Currency currency = trade.currency();
  if (currency == collateral_currency_) return collateral_index_;
  return indices::MarketIndex::collateral(currency, collateral_currency_);
}

// Only the stored index is listed. The cross-currency indices that accept builds are not part of
// this list.
std::vector<indices::MarketIndex> SingleCurveCSADiscountPolicy::discount_indices() const {
  return {collateral_index_};
}

FixedIncomeDiscountPolicy FixedIncomeDiscountPolicy::with_discount_curve_index(
    currencies::Currency currency, indices::MarketIndex index) && {
  // A second call for the same currency replaces the earlier index. The method takes an rvalue, so
  // calls chain on a temporary.
  discount_curve_by_currency_.insert_or_assign(currency.value(), std::move(index));
  return std::move(*this);
}

// Order matters here. The asset class is checked first, so a trade that is not fixed income fails
// even if it carries its own index. After that comes the trade's own index, and only if preferred.
// Last is the currency map.
utils::Result<indices::MarketIndex> FixedIncomeDiscountPolicy::accept(
    const Discountable& trade) const {
  const AssetClass asset_class = trade.asset_class();
  if (asset_class != AssetClass::FixedIncome) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "Unsupported asset class for FixedIncomeDiscountPolicy: {}", name(asset_class))));
  }
  if (prefer_instrument_index_) {
    // A trade without its own index falls through to the map, even when the own index is
    // preferred.
    if (auto own = trade.discount_index()) return std::move(*own);
  }
  const currencies::Currency currency = trade.currency();
  auto it = discount_curve_by_currency_.find(currency.value());
  if (it == discount_curve_by_currency_.end()) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("No discount curve configured for currency {}", currency.as_str())));
  }
  return it->second;
}

std::vector<indices::MarketIndex> FixedIncomeDiscountPolicy::discount_indices() const {
  std::vector<indices::MarketIndex> out;
  out.reserve(discount_curve_by_currency_.size());
  // Every mapped currency adds its index, so two currencies mapped to the same index both appear.
  for (const auto& [currency, index] : discount_curve_by_currency_) out.push_back(index);
  // The map has no order of its own; callers get the indices by their text.
  std::ranges::sort(out, [](const indices::MarketIndex& a, const indices::MarketIndex& b) {
    return a.to_string() < b.to_string();
  });
  return out;
}

}  // namespace kestrix::core
