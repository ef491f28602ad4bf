// The discount rule of the bootstrap.
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"

#include <fmt/format.h>

namespace kestrix::rates {

// An override for the currency wins even over the base currency. Only then does the base currency
// get the base index, and any other currency gets the collateral index of that currency against
// the base currency.
utils::Result<indices::MarketIndex> BootstrapDiscountPolicy::discount_index_for_currency(
    currencies::Currency currency) const {
  if (auto it = overrides_.find(currency); it != overrides_.end()) return it->second;
  if (currency == base_currency_) return base_index_;
  return indices::MarketIndex::collateral(currency, base_currency_);
}

utils::Result<indices::MarketIndex> BootstrapDiscountPolicy::discount_index_for(
    const core::Discountable& leg) const {
  const core::AssetClass asset_class = leg.asset_class();
  switch (asset_class) {
    // FixedIncome legs are handed to the fixed-income policy, built with true in the constructor.
    // Neither this class's base index nor its overrides are consulted here.
    case core::AssetClass::FixedIncome: return fixed_income_policy_.accept(leg);
    case core::AssetClass::InterestRate:
    // This path applies only the currency rule, so an override registered for the leg's currency
    // is ignored here, unlike in discount_index_for_currency.
    case core::AssetClass::Fx: {
      const currencies::Currency currency = leg.currency();
      if (currency == base_currency_) return base_index_;
      return indices::MarketIndex::collateral(currency, base_currency_);
    }
    case core::AssetClass::Equity:
    case core::AssetClass::Credit:
    // These classes break out of the switch, as does any enum value the switch does not name, and
    // reach the error below.
    case core::AssetClass::Other: break;
  }
  return std::unexpected(utils::KXError::invalid_value(
      fmt::format("Unsupported asset class for discounting: {}", core::name(asset_class))));
}

}  // namespace kestrix::rates
