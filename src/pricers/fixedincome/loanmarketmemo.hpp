// Market lookups by date kept across the valuations of one fair-rate search.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "ad/dual.hpp"

namespace kestrix::pricers {

// The valuations of one search all run on constants and read the same dates.
struct LoanMarketMemo {
  std::unordered_map<std::int64_t, ad::Dual> discount;
  std::unordered_map<std::int64_t, ad::Dual> survival;
  std::unordered_map<std::int64_t, ad::Dual> benchmark;
  // Prepayment interval lengths by (interval start, accrual end).
  std::unordered_map<std::int64_t, double> interval;
};

}  // namespace kestrix::pricers
