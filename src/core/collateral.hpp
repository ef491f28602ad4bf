// Discount policies: which curve a trade's cashflows are discounted on, and what they read of
// the trade (its asset class, own discount index and currency).
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/instrument.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

// One call per instrument or leg, never per cashflow, so the answers are virtual.
class Discountable {
 public:
  virtual ~Discountable() = default;
  [[nodiscard]] virtual AssetClass asset_class() const = 0;
  // A copy of the instrument's own discount index, or none.
  [[nodiscard]] virtual std::optional<indices::MarketIndex> discount_index() const = 0;
  [[nodiscard]] virtual currencies::Currency currency() const = 0;

 protected:
  Discountable() = default;
  Discountable(const Discountable&) = default;
  Discountable& operator=(const Discountable&) = default;
  Discountable(Discountable&&) = default;
  Discountable& operator=(Discountable&&) = default;
};

class DiscountPolicy {
 public:
  virtual ~DiscountPolicy() = default;
  // The index of the discount curve of the trade's cashflows.
  [[nodiscard]] virtual utils::Result<indices::MarketIndex> accept(
      const Discountable& trade) const = 0;
  // The curves the policy names by itself, ordered by their text.
  [[nodiscard]] virtual std::vector<indices::MarketIndex> discount_indices() const = 0;

 protected:
  DiscountPolicy() = default;
  DiscountPolicy(const DiscountPolicy&) = default;
  DiscountPolicy& operator=(const DiscountPolicy&) = default;
  DiscountPolicy(DiscountPolicy&&) = default;
  DiscountPolicy& operator=(DiscountPolicy&&) = default;
};

// One collateral agreement for everything: cashflows in the collateral currency discount on the
// collateral index, others on the collateral index of their currency against it.
class SingleCurveCSADiscountPolicy final : public DiscountPolicy {
 public:
  SingleCurveCSADiscountPolicy(indices::MarketIndex collateral_index,
                               currencies::Currency collateral_currency)
      : collateral_index_(std::move(collateral_index)), collateral_currency_(collateral_currency) {}

  [[nodiscard]] utils::Result<indices::MarketIndex> accept(
      const Discountable& trade) const override;
  [[nodiscard]] std::vector<indices::MarketIndex> discount_indices() const override;

  [[nodiscard]] const indices::MarketIndex& collateral_index() const noexcept {
    return collateral_index_;
  }
  [[nodiscard]] currencies::Currency collateral_currency() const noexcept {
    return collateral_currency_;
  }

 private:
  indices::MarketIndex collateral_index_;
  currencies::Currency collateral_currency_;
};

// A discount curve per currency for fixed-income trades; with `prefer_instrument_index` a trade's
// own discount index wins over the mapping.
class FixedIncomeDiscountPolicy final : public DiscountPolicy {
 public:
  explicit FixedIncomeDiscountPolicy(bool prefer_instrument_index)
      : prefer_instrument_index_(prefer_instrument_index) {}

  // Maps the currency to the index, replacing an earlier index of that currency.
  [[nodiscard]] FixedIncomeDiscountPolicy with_discount_curve_index(currencies::Currency currency,
                                                                    indices::MarketIndex index) &&;

  [[nodiscard]] utils::Result<indices::MarketIndex> accept(
      const Discountable& trade) const override;
  [[nodiscard]] std::vector<indices::MarketIndex> discount_indices() const override;

  [[nodiscard]] bool prefer_instrument_index() const noexcept { return prefer_instrument_index_; }
  [[nodiscard]] const std::unordered_map<currencies::Currency::Value, indices::MarketIndex>&
  discount_curve_by_currency() const noexcept {
    return discount_curve_by_currency_;
  }

 private:
  std::unordered_map<currencies::Currency::Value, indices::MarketIndex> discount_curve_by_currency_;
  bool prefer_instrument_index_;
};

}  // namespace kestrix::core
