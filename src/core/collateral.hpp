// What a discount policy reads of an instrument or leg to choose its discount curve.
#pragma once

#include <optional>
#include <unordered_map>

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

// A discount curve per currency for fixed-income trades; with `prefer_instrument_index` a
// trade's own discount index wins over the mapping.
class FixedIncomeDiscountPolicy {
 public:
  explicit FixedIncomeDiscountPolicy(bool prefer_instrument_index) : prefer_instrument_index_(prefer_instrument_index) {}

  // Maps the currency to the index, replacing an earlier one.
  [[nodiscard]] FixedIncomeDiscountPolicy with_discount_curve_index(currencies::Currency currency,
                                                                    indices::MarketIndex index) && {
    discount_curve_by_currency_.insert_or_assign(currency, std::move(index));
    return std::move(*this);
  }

  // Only FixedIncome trades ("Unsupported asset class for FixedIncomeDiscountPolicy: {}"); the
  // trade's own index when preferred, else the currency's ("No discount curve configured for
  // currency {}").
  [[nodiscard]] utils::Result<indices::MarketIndex> accept(const Discountable& trade) const;

 private:
  std::unordered_map<currencies::Currency, indices::MarketIndex> discount_curve_by_currency_;
  bool prefer_instrument_index_ = false;
};

}  // namespace kestrix::core
