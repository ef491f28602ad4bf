// The facts of a coupon that ride along with its cashflow row, and the identity by which two rows
// are the same coupon.
//
// Record form: a map (or dataclass) with the field names below; unknown keys are ignored, an
// absent or null optional field is absent; accrual_start, accrual_end, notional and day_counter
// are required, reported missing in that order.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <tuple>

#include "indices/marketindex.hpp"
#include "instruments/cashflows/payoffops.hpp"
#include "instruments/rates/oisconventions.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/record.hpp"

namespace kestrix::core {

struct CouponDetails {
  time::Date accrual_start;
  time::Date accrual_end;
  std::optional<indices::MarketIndex> market_index;
  // The projection index when it differs from the coupon's index.
  std::optional<indices::MarketIndex> forward_index;
  double notional = 0.0;
  std::optional<double> rate;
  std::optional<double> spread;
  time::DayCounter day_counter = time::DayCounter::Actual360;
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<instruments::OvernightCouponConventions> overnight_conventions;
  std::optional<instruments::PayoffOps> payoff;

  [[nodiscard]] CouponDetails with_payoff(instruments::PayoffOps payoff_ops) && {
    payoff = std::move(payoff_ops);
    return std::move(*this);
  }
  [[nodiscard]] CouponDetails with_floating_rate(indices::MarketIndex index,
                                                 double spread_value) && {
    market_index = std::move(index);
    spread = spread_value;
    return std::move(*this);
  }
  [[nodiscard]] CouponDetails with_forward_index(indices::MarketIndex index) && {
    forward_index = std::move(index);
    return std::move(*this);
  }

  friend bool operator==(const CouponDetails&, const CouponDetails&) = default;
};

// Every field of the details but the notional; rate and spread by their exact bits, so 0.0 and
// -0.0 differ and a NaN equals the same NaN.
struct CouponIdentity {
  time::Date accrual_start;
  time::Date accrual_end;
  std::optional<indices::MarketIndex> market_index;
  std::optional<indices::MarketIndex> forward_index;
  time::DayCounter day_counter = time::DayCounter::Actual360;
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<instruments::OvernightCouponConventions> overnight_conventions;
  std::optional<instruments::PayoffOps> payoff;
  std::optional<std::uint64_t> rate;
  std::optional<std::uint64_t> spread;

  [[nodiscard]] static CouponIdentity of(const CouponDetails& details);
  // The identity of the details with the given rate and spread bits in place of their own.
  [[nodiscard]] static CouponIdentity of(const CouponDetails& details,
                                         std::optional<std::uint64_t> rate,
                                         std::optional<std::uint64_t> spread);
  [[nodiscard]] std::size_t hash() const noexcept;
  // hash() and operator== of `of(details, rate, spread)`, without building it: lookups of a row
  // copy nothing.
  [[nodiscard]] static std::size_t hash_of(const CouponDetails& details,
                                           std::optional<std::uint64_t> rate,
                                           std::optional<std::uint64_t> spread) noexcept;
  [[nodiscard]] bool matches(const CouponDetails& details, std::optional<std::uint64_t> rate,
                             std::optional<std::uint64_t> spread) const noexcept;
  // The exact bits of an optional double.
  [[nodiscard]] static std::optional<std::uint64_t> bits(const std::optional<double>& x) noexcept {
    if (!x) return std::nullopt;
    return std::bit_cast<std::uint64_t>(*x);
  }

  friend bool operator==(const CouponIdentity&, const CouponIdentity&) = default;
};

}  // namespace kestrix::core

template <>
struct std::hash<kestrix::core::CouponIdentity> {
  std::size_t operator()(const kestrix::core::CouponIdentity& identity) const noexcept {
    return identity.hash();
  }
};

template <>
struct kestrix::utils::record::RecordTraits<kestrix::core::CouponDetails> {
  using C = kestrix::core::CouponDetails;
  static constexpr std::string_view name = "CouponDetails";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("accrual_start", &C::accrual_start),
                 field("accrual_end", &C::accrual_end),
                 field("market_index", &C::market_index),
                 field("forward_index", &C::forward_index),
                 field("notional", &C::notional),
                 field("rate", &C::rate),
                 field("spread", &C::spread),
                 field("day_counter", &C::day_counter),
                 field("rate_definition", &C::rate_definition),
                 field("overnight_conventions", &C::overnight_conventions),
                 field("payoff", &C::payoff)};
};
