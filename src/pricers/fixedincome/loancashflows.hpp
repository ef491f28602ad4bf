// The cashflow list that a loan valuation reads, and how it reads one cashflow.
#pragma once

#include <vector>

#include "ad/dual.hpp"
#include "instruments/cashflows/cashflowtype.hpp"

namespace kestrix::pricers {

using LoanCashflows = std::vector<instruments::CashflowType<ad::Dual>>;

namespace detail {

// The cashflow as its variant, for std::get_if and std::visit.
inline const instruments::CashflowVariant<ad::Dual>& variant_of(
    const instruments::CashflowType<ad::Dual>& cf) {
  return cf;
}

// The coupons whose rate or spread a fair-rate search solves for.
inline bool is_fixed_or_floating(const instruments::CashflowType<ad::Dual>& cf) {
  return cf.index() <= 1;
}

}  // namespace detail
}  // namespace kestrix::pricers
