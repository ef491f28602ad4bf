// Coupon identities.
#include "core/cashflowaggregation.hpp"

#include <functional>

namespace kestrix::core {
namespace {

std::optional<std::uint64_t> bits(const std::optional<double>& x) {
  if (!x) return std::nullopt;
  return std::bit_cast<std::uint64_t>(*x);
}

void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

CouponIdentity CouponIdentity::of(const CouponDetails& details) {
  return {details.accrual_start,   details.accrual_end,          details.market_index,
          details.forward_index,   details.day_counter,          details.rate_definition,
          details.overnight_conventions, details.payoff,          bits(details.rate),
          bits(details.spread)};
}

// Hashes a subset of the compared fields, which keeps equal identities equal in hash.
std::size_t CouponIdentity::hash() const noexcept {
  std::size_t seed = 0;
  mix(seed, std::hash<time::Date>{}(accrual_start));
  mix(seed, std::hash<time::Date>{}(accrual_end));
  mix(seed, market_index ? market_index->hash() + 1 : 0);
  mix(seed, forward_index ? forward_index->hash() + 1 : 0);
  mix(seed, static_cast<std::size_t>(day_counter));
  mix(seed, payoff ? payoff->hash() + 1 : 0);
  mix(seed, rate ? *rate + 1 : 0);
  mix(seed, spread ? *spread + 1 : 0);
  return seed;
}

}  // namespace kestrix::core
