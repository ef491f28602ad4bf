// Coupon identities.
#include "core/coupondetails.hpp"

#include <functional>

#include "utils/hashcombine.hpp"

namespace kestrix::core {
namespace {

// Hashes a subset of the compared fields, which keeps equal identities equal in hash.
std::size_t hash_fields(time::Date start, time::Date end,
                        const std::optional<indices::MarketIndex>& market_index,
                        const std::optional<indices::MarketIndex>& forward_index,
                        time::DayCounter day_counter,
                        const std::optional<instruments::PayoffOps>& payoff,
                        std::optional<std::uint64_t> rate,
                        std::optional<std::uint64_t> spread) noexcept {
  // Absent fields hash as 0 and present ones as their hash plus 1, so a present value whose hash
  // is 0 does not coincide with an absent one. rate_definition and overnight_conventions are left
  // out. Identities differing only in those fields share a hash, and only matches or operator==
  // tells them apart.
  std::uint64_t seed = 0;
  utils::hash_combine(seed, std::hash<time::Date>{}(start));
  utils::hash_combine(seed, std::hash<time::Date>{}(end));
  utils::hash_combine(seed, market_index ? market_index->hash() + 1 : 0);
  utils::hash_combine(seed, forward_index ? forward_index->hash() + 1 : 0);
  utils::hash_combine(seed, static_cast<std::size_t>(day_counter));
  utils::hash_combine(seed, payoff ? payoff->hash() + 1 : 0);
  utils::hash_combine(seed, rate ? *rate + 1 : 0);
  utils::hash_combine(seed, spread ? *spread + 1 : 0);
  return static_cast<std::size_t>(seed);
}

}  // namespace

CouponIdentity CouponIdentity::of(const CouponDetails& details) {
  // Rate and spread enter by their exact bits, so a rate of 0.0 and a rate of -0.0 give different
  // identities.
  return of(details, bits(details.rate), bits(details.spread));
}

CouponIdentity CouponIdentity::of(const CouponDetails& details, std::optional<std::uint64_t> rate,
                                  std::optional<std::uint64_t> spread) {
  // Every field but the notional is copied, so rows that differ only in size get equal identities.
  return {details.accrual_start,
          details.accrual_end,
          details.market_index,
          details.forward_index,
          details.day_counter,
          details.rate_definition,
          details.overnight_conventions,
          details.payoff,
          rate,
          spread};
}

std::size_t CouponIdentity::hash() const noexcept {
  // This hash and hash_of feed the same fields to hash_fields in the same order. That is what
  // makes hash_of(d, r, s) equal of(d, r, s).hash(). A lookup by row relies on this.
  return hash_fields(accrual_start, accrual_end, market_index, forward_index, day_counter, payoff,
                     rate, spread);
}

std::size_t CouponIdentity::hash_of(const CouponDetails& d, std::optional<std::uint64_t> rate,
                                    std::optional<std::uint64_t> spread) noexcept {
  return hash_fields(d.accrual_start, d.accrual_end, d.market_index, d.forward_index, d.day_counter,
                     d.payoff, rate, spread);
}

bool CouponIdentity::matches(const CouponDetails& d, std::optional<std::uint64_t> r,
                             std::optional<std::uint64_t> s) const noexcept {
  // This comparison has to mirror the defaulted operator== field by field. If it did not, a row
  // could match a group whose identity compares unequal to the row's identity, or fail to match
  // one that compares equal.
  return accrual_start == d.accrual_start && accrual_end == d.accrual_end &&
         market_index == d.market_index && forward_index == d.forward_index &&
         day_counter == d.day_counter && rate_definition == d.rate_definition &&
         overnight_conventions == d.overnight_conventions && payoff == d.payoff && rate == r &&
         spread == s;
}

}  // namespace kestrix::core
