// kestrix.SingleCurveCSADiscountPolicy and kestrix.FixedIncomeDiscountPolicy.
#pragma once

#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/collateral.hpp"

namespace kestrix::bindings::pricing::collateral {

struct SingleCurveCSADiscountPolicy {
  ::kestrix::core::SingleCurveCSADiscountPolicy value;
};

struct FixedIncomeDiscountPolicy {
  // In the order the constructor's dict gave them; a currency may appear twice.
  std::vector<std::pair<currencies::Currency, indices::MarketIndex>> discount_curve_by_currency;
  bool prefer_instrument_index = true;

  // The native policy: later pairs of a currency replace earlier ones.
  [[nodiscard]] ::kestrix::core::FixedIncomeDiscountPolicy build() const;
};

}  // namespace kestrix::bindings::pricing::collateral
