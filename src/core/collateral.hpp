// What a discount policy reads of an instrument or leg to choose its discount curve.
#pragma once

#include <optional>

#include "core/instrument.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"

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

}  // namespace kestrix::core
