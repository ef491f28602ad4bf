// Gross folding of cashflow tables into one: rows merge only when they are the same flow in every
// respect but size, pay flows never net against receive flows, and merged coupons get an
// equivalent notional and, where the coupon is linear in it, an equivalent rate or spread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/coupondetails.hpp"
#include "core/evaluationresults.hpp"
#include "currencies/currency.hpp"
#include "math/compensatedsum.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

// The key under which rows merge; doubles by their exact bits.
struct CashflowIdentity {
  time::Date payment_date;
  currencies::Currency currency;
  CashflowKind cashflow_type = CashflowKind::Named::FixedRateCoupon;
  std::size_t leg_index = 0;
  std::uint64_t accrual_period = 0;
  // The sign bit of the coupon notional, or of the amount for a plain flow (so -0.0 pays).
  bool pays = false;
  std::optional<CouponIdentity> coupon;
  std::optional<std::uint64_t> fixing;
  std::optional<std::uint64_t> floorlet_strike;
  std::optional<std::uint64_t> caplet_strike;
  // Set only on rows that must never merge.
  std::optional<std::uint64_t> row_number;

  [[nodiscard]] std::size_t hash() const noexcept;

  friend bool operator==(const CashflowIdentity&, const CashflowIdentity&) = default;
};

// One output row in the making: the facts of its first row and the running sums of all its rows.
struct CashflowGroup {
  CashflowIdentity identity;
  std::optional<double> fixing;
  std::optional<double> floorlet_strike;
  std::optional<double> caplet_strike;
  std::optional<CouponDetails> coupon_details;
  double accrual_period = 0.0;
  math::CompensatedSum amount;
  // The notionals of the rows that carry coupon details.
  math::CompensatedSum notional;
  // The first row is a fixed coupon with a rate: the emitted rate is the equivalent one.
  bool equivalent_rate = false;
  // The first row is a floating coupon with a simple spread: the emitted spread is the equivalent
  // one.
  bool equivalent_spread = false;
};

namespace detail {

// Every column as long as the payment dates, else "Cashflow table columns differ in length": a
// table built by hand must not make a fold read past a column.
[[nodiscard]] utils::Result<void> check_columns(const CashflowsTable& table);

// Open addressing over group positions keyed by the identity hash; the identities themselves live
// in the groups, so a lookup compares a row against a group without building an identity.
class GroupIndex {
 public:
  // The position of the first group with this hash for which `same(position)` holds.
  template <class Same>
  [[nodiscard]] std::optional<std::size_t> find(std::size_t hash, Same&& same) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kEmpty) return std::nullopt;
      if (slot.hash == hash && same(static_cast<std::size_t>(slot.position))) return slot.position;
    }
  }
  void insert(std::size_t hash, std::size_t position);
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t position = kEmpty;
  };
  void grow();

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace detail

// The working state of one fold: groups in order of creation, their index and a row counter that
// never resets, so a row-numbered row of one table never meets one of another.
class CashflowCompressor {
 public:
  // Folds every row in; the first failing sum ends the call, leaving the rows before it folded.
  [[nodiscard]] utils::Result<void> accumulate_cashflows(const CashflowsTable& table);
  // Sorts the groups by date, currency code, kind and leg (stable) and emits one row per group.
  [[nodiscard]] utils::Result<CashflowsTable> into_cashflows_table() &&;

  [[nodiscard]] const std::vector<CashflowGroup>& groups() const noexcept { return groups_; }
  [[nodiscard]] std::uint64_t rows_seen() const noexcept { return rows_seen_; }

 private:
  std::vector<CashflowGroup> groups_;
  detail::GroupIndex index_;
  std::uint64_t rows_seen_ = 0;
  // The group after the last one a row joined or created.
  std::size_t next_guess_ = 0;
};

// What folds member cashflow tables into one portfolio table.
template <class A>
concept CashflowAggregator = requires(A& a, A&& consumed, const CashflowsTable& table) {
  { a.accumulate_cashflows(table) } -> std::same_as<utils::Result<void>>;
  { std::move(consumed).into_cashflows_table() } -> std::same_as<utils::Result<CashflowsTable>>;
};

// The gross fold; a default one is empty.
class GrossCashflowAggregator {
 public:
  [[nodiscard]] utils::Result<void> accumulate_cashflows(const CashflowsTable& table) {
    return compressor_.accumulate_cashflows(table);
  }
  [[nodiscard]] utils::Result<CashflowsTable> into_cashflows_table() && {
    return std::move(compressor_).into_cashflows_table();
  }
  [[nodiscard]] const CashflowCompressor& compressor() const noexcept { return compressor_; }

 private:
  CashflowCompressor compressor_;
};

static_assert(CashflowAggregator<GrossCashflowAggregator>);

}  // namespace kestrix::core

template <>
struct std::hash<kestrix::core::CashflowIdentity> {
  std::size_t operator()(const kestrix::core::CashflowIdentity& identity) const noexcept {
    return identity.hash();
  }
};
