// Which curve discounts the cashflows of a currency or a leg while curves are bootstrapped: the
// base index for the base currency, the collateral curve of a foreign currency against the base
// currency otherwise, and a fixed-income leg's own discount index.
#pragma once

#include <unordered_map>

#include "core/collateral.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

class BootstrapDiscountPolicy {
 public:
  BootstrapDiscountPolicy(indices::MarketIndex base_index, currencies::Currency base_currency)
      : base_index_(std::move(base_index)),
        base_currency_(base_currency),
        fixed_income_policy_(true) {}

  // Overrides first, then the base index for the base currency, else Collateral(currency, base).
  [[nodiscard]] utils::Result<indices::MarketIndex> discount_index_for_currency(
      currencies::Currency currency) const;

  // The discount index of a leg or instrument by its asset class: FixedIncome through the
  // fixed-income policy; InterestRate and Fx by currency against the base (the own index and the
  // overrides play no part); other classes "Unsupported asset class for discounting: {}".
  [[nodiscard]] utils::Result<indices::MarketIndex> discount_index_for(
      const core::Discountable& leg) const;

  [[nodiscard]] const indices::MarketIndex& base_index() const noexcept { return base_index_; }
  [[nodiscard]] currencies::Currency base_currency() const noexcept { return base_currency_; }

 private:
  std::unordered_map<currencies::Currency, indices::MarketIndex> overrides_;
  indices::MarketIndex base_index_;
  currencies::Currency base_currency_;
  core::FixedIncomeDiscountPolicy fixed_income_policy_;
};

}  // namespace kestrix::rates
