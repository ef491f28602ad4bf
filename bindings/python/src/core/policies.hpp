// kestrix.SingleCurveCSADiscountPolicy and kestrix.FixedIncomeDiscountPolicy.
#pragma once

#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "core/collateral.hpp"

namespace kestrix::bindings::pricing::collateral {

inline constexpr const char* kCsaFullName =
    "kestrix::pricing::collateral::SingleCurveCSADiscountPolicy";
inline constexpr const char* kFixedIncomeFullName =
    "kestrix::pricing::collateral::FixedIncomeDiscountPolicy";

struct SingleCurveCSADiscountPolicy {
  ::kestrix::core::SingleCurveCSADiscountPolicy value;
  common::binding::Binding binding;
};

struct FixedIncomeDiscountPolicy {
  // In the order the constructor's dict gave them; a currency may appear twice.
  std::vector<std::pair<currencies::Currency, indices::MarketIndex>> discount_curve_by_currency;
  bool prefer_instrument_index = true;
  common::binding::Binding binding;

  // The native policy: later pairs of a currency replace earlier ones.
  [[nodiscard]] ::kestrix::core::FixedIncomeDiscountPolicy build() const;
};

}  // namespace kestrix::bindings::pricing::collateral
