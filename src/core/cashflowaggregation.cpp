// The gross cashflow fold: one hash lookup per row, one stable sort of the groups at the end.
#include "core/cashflowaggregation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "utils/hashcombine.hpp"

namespace kestrix::core {
namespace {

using Named = CashflowKind::Named;

// How many rows, and how many groups, ahead of the current one the fold starts fetching memory;
// both prefetches in accumulate_cashflows use it.
constexpr std::size_t kPrefetchDistance = 4;

// An absent value maps to 0 and a present x to x + 1, so absence and a present 0 hash differently
// (0 versus 1); any hash collision left over is settled by equality in matches.
std::uint64_t mix_optional(const std::optional<std::uint64_t>& x) { return x ? *x + 1 : 0; }

// The splitmix64 finalizer: the index masks the low bits, which the combination alone leaves weak.
std::uint64_t finalize(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The hash of an identity from its parts; `coupon` is the coupon identity's hash, 0 without one.
// Free-text kinds hash by their index alone and are told apart by equality.
std::size_t hash_parts(time::Date payment_date, currencies::Currency currency,
                       const CashflowKind& kind, std::size_t leg_index,
                       std::uint64_t accrual_period, bool pays, std::optional<std::size_t> coupon,
                       const std::optional<std::uint64_t>& fixing,
                       const std::optional<std::uint64_t>& floorlet,
                       const std::optional<std::uint64_t>& caplet,
                       const std::optional<std::uint64_t>& row_number) {
  // The day count passes through uint32_t, so a negative count keeps only its low 32 bits,
  // zero-extended rather than sign-extended.
  std::uint64_t seed =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(payment_date.days_since_epoch()));
  utils::hash_combine(seed, currency.index());
  utils::hash_combine(seed, kind.index());
  utils::hash_combine(seed, leg_index);
  utils::hash_combine(seed, accrual_period);
  utils::hash_combine(seed, pays ? 1 : 0);
  // Shifted by one like mix_optional, so a coupon hash of 0 still differs from having no coupon.
  utils::hash_combine(seed, coupon ? *coupon + 1 : 0);
  utils::hash_combine(seed, mix_optional(fixing));
  utils::hash_combine(seed, mix_optional(floorlet));
  utils::hash_combine(seed, mix_optional(caplet));
  utils::hash_combine(seed, mix_optional(row_number));
  // The parts go in a fixed order; RowKey::hash and CashflowIdentity::hash both come here with the
  // same parts, which is what lets a row's key find the group its identity made.
  return static_cast<std::size_t>(finalize(seed));
}

std::optional<std::uint64_t> bits(const std::optional<double>& x) {
  // Rows and identities both turn optional doubles into bit patterns through CouponIdentity::bits,
  // so hashing and equality see the same values.
  return CouponIdentity::bits(x);
}

// Uses the sign bit rather than x < 0, so -0.0 counts as paying and 0.0 does not.
bool sign_bit(double x) { return std::signbit(x); }

// Rows without details of these kinds never merge: a coupon without its facts cannot be told apart.
bool numbered_without_details(const CashflowKind& kind) {
  const Named* named = kind.named();
  // A free-text kind has no named value and also never merges without details.
  if (named == nullptr) return true;
  switch (*named) {
    case Named::FixedRateCoupon:
    case Named::FloatingRateCoupon:
    case Named::OptionEmbeddedCoupon:
    case Named::OptionEmbeddedCashflow: return true;
    case Named::Redemption:
    case Named::Disbursement:
    case Named::ConstantAmount:
    case Named::Interest:
    case Named::Capital: return false;
  }
  // Reached only for a named value outside the listed cases, which is then treated like a coupon
  // kind and never merges.
  return true;
}

// The position of each currency when the codes are sorted as text.
constexpr std::array<std::uint8_t, currencies::Currency::kCount> code_ranks() {
  std::array<std::uint8_t, currencies::Currency::kCount> ranks{};
  // Counts the codes that sort strictly before code i, at compile time; equal codes would share a
  // rank, and uint8_t holds ranks up to 255.
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    std::uint8_t rank = 0;
    for (std::size_t j = 0; j < ranks.size(); ++j) {
      if (currencies::Currency::kCodes[j] < currencies::Currency::kCodes[i]) ++rank;
    }
    ranks[i] = rank;
  }
  return ranks;
}
constexpr auto kCodeRank = code_ranks();

// The facts of one row that decide its identity, read without copying the row.
struct RowKey {
  // A reference, so a key must not outlive the table it reads.
  const CashflowsTable& table;
  std::size_t row;
  const CouponDetails* details;
  // Bit patterns of the coupon's rate and spread; set to none when the fold recomputes that value,
  // so coupons differing only there share an identity.
  std::optional<std::uint64_t> coupon_rate;
  std::optional<std::uint64_t> coupon_spread;
  bool pays;
  // Set only for rows that never merge, making each such identity unique by the running row count.
  std::optional<std::uint64_t> row_number;
  std::optional<std::uint64_t> fixing;
  std::optional<std::uint64_t> floorlet;
  std::optional<std::uint64_t> caplet;

  // Gives the same value CashflowIdentity::hash gives for identity(), without building the
  // identity and its coupon.
  [[nodiscard]] std::size_t hash() const {
    std::optional<std::size_t> coupon;
    if (details != nullptr) coupon = CouponIdentity::hash_of(*details, coupon_rate, coupon_spread);
    return hash_parts(table.payment_date[row], table.currency[row], table.cashflow_type[row],
                      table.leg_index[row], std::bit_cast<std::uint64_t>(table.accrual_period[row]),
                      pays, coupon, fixing, floorlet, caplet, row_number);
  }

  [[nodiscard]] bool matches(const CashflowIdentity& id) const {
    if (id.payment_date != table.payment_date[row] || id.currency != table.currency[row] ||
        id.leg_index != table.leg_index[row] ||
        id.accrual_period != std::bit_cast<std::uint64_t>(table.accrual_period[row]) ||
        id.pays != pays || id.row_number != row_number || id.fixing != fixing ||
        id.floorlet_strike != floorlet || id.caplet_strike != caplet ||
        !(id.cashflow_type == table.cashflow_type[row])) {
      return false;
    }
    // A row without details matches only an identity without a coupon; a row with details needs a
    // coupon that matches its facts.
    if (details == nullptr) return !id.coupon.has_value();
    return id.coupon.has_value() && id.coupon->matches(*details, coupon_rate, coupon_spread);
  }

  [[nodiscard]] CashflowIdentity identity() const {
    CashflowIdentity id{table.payment_date[row],
                        table.currency[row],
                        table.cashflow_type[row],
                        table.leg_index[row],
                        std::bit_cast<std::uint64_t>(table.accrual_period[row]),
                        pays,
                        std::nullopt,
                        fixing,
                        floorlet,
                        caplet,
                        row_number};
    if (details != nullptr) id.coupon = CouponIdentity::of(*details, coupon_rate, coupon_spread);
    return id;
  }
};

}  // namespace

// Goes through hash_parts with the coupon identity's own hash, so it agrees with RowKey::hash for
// the row that made this identity.
std::size_t CashflowIdentity::hash() const noexcept {
  std::optional<std::size_t> coupon_hash;
  if (coupon) coupon_hash = coupon->hash();
  return hash_parts(payment_date, currency, cashflow_type, leg_index, accrual_period, pays,
                    coupon_hash, fixing, floorlet_strike, caplet_strike, row_number);
}

namespace detail {

// Every column must be as long as payment_date: the fold reads each column by row index with no
// further checks.
utils::Result<void> check_columns(const CashflowsTable& t) {
  const std::size_t n = t.payment_date.size();
  if (t.coupon_details.size() != n || t.cashflow_type.size() != n || t.amount.size() != n ||
      t.fixing.size() != n || t.accrual_period.size() != n || t.currency.size() != n ||
      t.floorlet_strike.size() != n || t.caplet_strike.size() != n || t.leg_index.size() != n) {
    return std::unexpected(
        utils::KXError::invalid_value("Cashflow table columns differ in length"));
  }
  return {};
}

void GroupIndex::insert(std::size_t hash, std::size_t position) {
  // At most half full, so probes stay short.
  if (2 * (size_ + 1) > slots_.size()) grow();
  // Linear probing from the hash's low bits; the mask works because the capacity is always a power
  // of two.
  std::size_t i = hash & mask_;
  while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
  // The position is stored as uint32_t, so group positions must stay below 2^32.
  slots_[i] = Slot{hash, static_cast<std::uint32_t>(position)};
  ++size_;
}

void GroupIndex::grow() {
  // The first growth makes 64 slots and each later one doubles, keeping the capacity a power of
  // two for mask_.
  const std::size_t capacity = slots_.empty() ? 64 : 2 * slots_.size();
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
  mask_ = capacity - 1;
  // Reinserts every occupied slot by its stored hash, so no identity is hashed again.
  for (const Slot& slot : old) {
    if (slot.position == kEmpty) continue;
    std::size_t i = slot.hash & mask_;
    while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

}  // namespace detail

// rows_seen_ counts across calls, so row numbers stay unique when several tables feed one
// compressor.
utils::Result<void> CashflowCompressor::accumulate_cashflows(const CashflowsTable& table) {
  KX_CHECK(detail::check_columns(table));
  const std::size_t rows = table.size();
  for (std::size_t row = 0; row < rows; ++row) {
    ++rows_seen_;
    // Fetches the coupon details of the row kPrefetchDistance ahead in 64-byte steps across the
    // optional; the last rows of the table have no row that far ahead and skip this.
    if (row + kPrefetchDistance < rows) {
      const char* bytes =
          reinterpret_cast<const char*>(&table.coupon_details[row + kPrefetchDistance]);
      for (std::size_t offset = 0; offset < sizeof(std::optional<CouponDetails>); offset += 64) {
        __builtin_prefetch(bytes + offset);
      }
    }
    const CashflowKind& kind = table.cashflow_type[row];
    const std::optional<CouponDetails>& details = table.coupon_details[row];
    // Rate, spread, direction and row number are filled in below, since they depend on whether the
    // row has coupon details.
    RowKey key{table,
               row,
               details ? &*details : nullptr,
               std::nullopt,
               std::nullopt,
               false,
               std::nullopt,
               bits(table.fixing[row]),
               bits(table.floorlet_strike[row]),
               bits(table.caplet_strike[row])};
    bool equivalent_rate = false;
    bool equivalent_spread = false;
    if (details) {
      key.coupon_rate = bits(details->rate);
      key.coupon_spread = bits(details->spread);
      const Named* named = kind.named();
      // The rate or spread that the fold recomputes is no part of what makes two coupons one.
      if (named != nullptr && *named == Named::FixedRateCoupon && details->rate) {
        key.coupon_rate.reset();
        equivalent_rate = true;
      } else if (named != nullptr && *named == Named::FloatingRateCoupon &&
                 (!details->overnight_conventions ||
                  !details->overnight_conventions->compound_spread_daily)) {
        key.coupon_spread.reset();
        equivalent_spread = true;
      }
      // With details, the direction comes from the notional's sign; without them, from the
      // amount's.
      key.pays = sign_bit(details->notional);
    } else {
      key.pays = sign_bit(table.amount[row]);
      // rows_seen_ was already incremented, so the first numbered row gets 1.
      if (numbered_without_details(kind)) key.row_number = rows_seen_;
    }

    // Tables of similar trades list their flows in the same order, so a row usually belongs to the
    // group after the previous row's: try that one before hashing. Identities are unique, so a
    // match there is the match the index would give.
    std::size_t position = next_guess_;
    // next_guess_ may point one past the last group; the bounds check then falls through to the
    // index.
    if (position >= groups_.size() || !key.matches(groups_[position].identity)) {
      const std::size_t hash = key.hash();
      // The predicate confirms each candidate by full identity, so rows whose hashes collide never
      // land in one group unless their identities are equal.
      const auto found = index_.find(
          hash, [&](std::size_t candidate) { return key.matches(groups_[candidate].identity); });
      if (found) {
        position = *found;
      } else {
        position = groups_.size();
        CashflowGroup group;
        // The group keeps the first row's fixing, strikes, details and accrual period; later rows
        // only add to its amount and notional.
        group.identity = key.identity();
        group.fixing = table.fixing[row];
        group.floorlet_strike = table.floorlet_strike[row];
        group.caplet_strike = table.caplet_strike[row];
        group.coupon_details = details;
        group.accrual_period = table.accrual_period[row];
        group.equivalent_rate = equivalent_rate;
        group.equivalent_spread = equivalent_spread;
        groups_.push_back(std::move(group));
        // Recorded under the same hash that later rows with this identity will compute through
        // RowKey::hash.
        index_.insert(hash, position);
      }
    }
    // Example: feeding the same table twice, the first row of the second pass misses the guess (it
    // points past the end) and is found by hash; every row after it then hits the guess.
    next_guess_ = position + 1;
    // The groups a few rows ahead are likely the next ones: start fetching them now, as they were
    // last touched a whole table cycle ago.
    if (const std::size_t ahead = position + kPrefetchDistance; ahead < groups_.size()) {
      const char* bytes = reinterpret_cast<const char*>(&groups_[ahead]);
      for (std::size_t offset = 0; offset < sizeof(CashflowGroup); offset += 64)
        __builtin_prefetch(bytes + offset);
    }
    CashflowGroup& group = groups_[position];
    // A failing add ends the call with its error, and the rows before it stay counted in their
    // groups.
    KX_CHECK(group.amount.add(table.amount[row]));
    if (details) KX_CHECK(group.notional.add(details->notional));
  }
  return {};
}

// Rvalue-qualified because kinds and details are moved out of the groups; it sorts group positions
// rather than the groups themselves.
utils::Result<CashflowsTable> CashflowCompressor::into_cashflows_table() && {
  std::vector<std::uint32_t> order(groups_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Order: payment date, currency by code text through kCodeRank, kind index, free text, then leg
  // index; stable_sort keeps first-seen order among groups equal in all of these, such as flows
  // that differ only in accrual period or direction.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const CashflowIdentity& x = groups_[a].identity;
    const CashflowIdentity& y = groups_[b].identity;
    if (x.payment_date != y.payment_date) return x.payment_date < y.payment_date;
    if (x.currency != y.currency)
      return kCodeRank[x.currency.index()] < kCodeRank[y.currency.index()];
    const std::size_t kx = x.cashflow_type.index();
    const std::size_t ky = y.cashflow_type.index();
    if (kx != ky) return kx < ky;
    // kNamedCount is the index every free-text kind shares, so only there do two kinds with equal
    // index need their texts compared.
    if (kx == CashflowKind::kNamedCount) {
      // Free texts in byte order, a text before its extensions.
      const int c = x.cashflow_type.to_string().compare(y.cashflow_type.to_string());
      if (c != 0) return c < 0;
    }
    return x.leg_index < y.leg_index;
  });

  CashflowsTable table;
  const std::size_t n = order.size();
  // Each column gets room for exactly one row per group before the fill.
  table.coupon_details.reserve(n);
  table.payment_date.reserve(n);
  table.cashflow_type.reserve(n);
  table.amount.reserve(n);
  table.fixing.reserve(n);
  table.accrual_period.reserve(n);
  table.currency.reserve(n);
  table.floorlet_strike.reserve(n);
  table.caplet_strike.reserve(n);
  table.leg_index.reserve(n);
  for (const std::uint32_t position : order) {
    CashflowGroup& group = groups_[position];
    const double amount = group.amount.total();
    std::optional<CouponDetails> details = std::move(group.coupon_details);
    if (details) {
      const double notional = group.notional.total();
      details->notional = notional;
      // A coupon whose notionals net to zero loses its details and is written as a plain flow,
      // since no rate could come from a zero interest base.
      if (notional == 0.0) {
        details.reset();
      } else if (group.equivalent_rate || group.equivalent_spread) {
        // Example: amount 250 on notional 10000 over a year fraction of 0.5 gives an interest base
        // of 5000 and a rate of 0.05; with a fixing of 0.03 the spread becomes 0.02.
        const double t =
            details->day_counter.year_fraction(details->accrual_start, details->accrual_end);
        const double interest_base = notional * t;
        const double rate = amount / interest_base;
        // !(t > 0.0) also rejects a NaN year fraction; the finiteness tests catch an infinite or
        // NaN base or rate from the division.
        if (!(t > 0.0) || !std::isfinite(interest_base) || !std::isfinite(rate)) {
          return std::unexpected(
              utils::KXError::invalid_value("Invalid equivalent coupon accrual or interest"));
        }
        if (group.equivalent_rate) details->rate = rate;
        if (group.equivalent_spread) {
          if (!group.fixing)
            return std::unexpected(utils::KXError::value_not_set("Floating coupon fixing"));
          const double spread = rate - *group.fixing;
          if (!std::isfinite(spread)) {
            return std::unexpected(
                utils::KXError::invalid_value("Nonfinite equivalent coupon spread"));
          }
          details->spread = spread;
        }
      }
    }
    table.add_cashflow(group.identity.payment_date, std::move(group.identity.cashflow_type), amount,
                       group.fixing, group.accrual_period, group.identity.currency,
                       group.floorlet_strike, group.caplet_strike, group.identity.leg_index);
    // set_last_coupon_details attaches to the row just added, so it must follow add_cashflow.
    if (details) table.set_last_coupon_details(std::move(*details));
  }
  return table;
}

}  // namespace kestrix::core
