// Portfolio accumulation and cashflow summaries.
#include "core/portfolio.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace kestrix::core {
namespace {

using Kind = Request::Kind;

// The kind's underlying value picks the bit, so one uint32 holds a flag for each kind, both in the
// constructor's `kept` mask and in `unavailable_`.
std::uint32_t bit(Kind kind) { return 1U << static_cast<unsigned>(kind); }

enum class KindClass : std::uint8_t { Interest, Capital, Other };

// A kind with no named value, such as a free text, is classed as Other. The return after the
// switch covers any value outside the listed enumerators.
KindClass kind_class(const CashflowKind& kind) {
  const CashflowKind::Named* named = kind.named();
  if (named == nullptr) return KindClass::Other;
  switch (*named) {
    case CashflowKind::Named::FixedRateCoupon:
    case CashflowKind::Named::FloatingRateCoupon:
    case CashflowKind::Named::OptionEmbeddedCoupon:
    case CashflowKind::Named::Interest: return KindClass::Interest;
    case CashflowKind::Named::Redemption:
    case CashflowKind::Named::Disbursement:
    case CashflowKind::Named::Capital: return KindClass::Capital;
    case CashflowKind::Named::ConstantAmount:
    case CashflowKind::Named::OptionEmbeddedCashflow: return KindClass::Other;
  }
  return KindClass::Other;
}

}  // namespace

PortfolioAccumulator::PortfolioAccumulator(std::span<const Request> requests,
                                           GrossCashflowAggregator aggregator)
    : aggregator_(std::move(aggregator)) {
  // Each bit marks a kind already kept, so repeats are dropped. For example, [Value, FairRate,
  // Value, Cashflows] keeps [Value, Cashflows].
  std::uint32_t kept = 0;
  for (const Request& request : requests) {
    const Kind kind = request.kind();
    if (kind != Kind::Value && kind != Kind::Sensitivities && kind != Kind::Cashflows) continue;
    if ((kept & bit(kind)) != 0) continue;
    kept |= bit(kind);
    requests_.emplace_back(kind);
  }
}

// This is a linear scan, and `requests_` holds at most three entries.
bool PortfolioAccumulator::wanted(Kind kind) const noexcept {
  return std::ranges::any_of(requests_, [kind](const Request& r) { return r.kind() == kind; });
}

bool PortfolioAccumulator::unavailable(Kind kind) const noexcept {
  return (unavailable_ & bit(kind)) != 0;
}

void PortfolioAccumulator::make_unavailable(Kind kind) {
  unavailable_ |= bit(kind);
  // What was gathered for the request is never reported: release it now.
  if (kind == Kind::Sensitivities) {
    label_slot_ = {};
    labels_ = {};
    sensitivity_sums_ = {};
  } else if (kind == Kind::Cashflows) {
    // A default aggregator replaces the one given to the constructor. The cashflows request is
    // never answered after this, so nothing reads its settings again.
    aggregator_ = GrossCashflowAggregator{};
  }
}

std::size_t PortfolioAccumulator::slot_of(const std::string& label) {
  // The transparent TextHash and std::equal_to<> let the lookup take a string_view without
  // building a key string.
  if (const auto it = label_slot_.find(std::string_view(label)); it != label_slot_.end())
    return it->second;
  // A new label is appended to `labels_` and `sensitivity_sums_` at the same index. This keeps
  // both aligned with the slot stored in `label_slot_`.
  const std::size_t slot = labels_.size();
  label_slot_.emplace(label, slot);
  labels_.push_back(label);
  sensitivity_sums_.emplace_back();
  return slot;
}

utils::Result<void> PortfolioAccumulator::add_sensitivities(const SensitivityMap& map) {
  // The sizes are checked before any row is added, so a mismatched map leaves every total
  // unchanged.
  if (map.instrument_keys.size() != map.exposure.size()) {
    return std::unexpected(utils::KXError::invalid_value("Mismatched sensitivity keys and values"));
  }
  // Members of one book list their labels in much the same order, so a row's label is usually the
  // one after the previous row's: compare that one before hashing.
  std::size_t guess = 0;
  for (std::size_t i = 0; i < map.instrument_keys.size(); ++i) {
    const std::string& label = map.instrument_keys[i];
    // With labels_ = [A, B, C] and rows [A, B, D], A and B match slots 0 and 1 without hashing. D
    // differs from C, so slot_of appends slot 3 and the guess becomes 4. Any following row then
    // falls back to the lookup.
    const std::size_t slot =
        guess < labels_.size() && labels_[guess] == label ? guess : slot_of(label);
    guess = slot + 1;
    KX_CHECK(sensitivity_sums_[slot].add(map.exposure[i]));
  }
  return {};
}

utils::Result<void> PortfolioAccumulator::accumulate(const EvaluationResults& member) {
  // The first member fixes the date. A later member with another date is refused before any of its
  // totals are touched.
  if (evaluation_date_ && *evaluation_date_ != member.evaluation_date) {
    return std::unexpected(
        utils::KXError::invalid_value("Portfolio members have different evaluation dates"));
  }
  evaluation_date_ = member.evaluation_date;
  for (const Request& request : requests_) {
    const Kind kind = request.kind();
    // Once a kind is unavailable, later members' answers for it are ignored. The result will omit
    // that kind anyway.
    if (unavailable(kind)) continue;
    switch (kind) {
      case Kind::Value:
        if (member.price) {
          KX_CHECK(value_.add(*member.price));
        } else {
          make_unavailable(kind);
        }
        break;
      case Kind::Sensitivities:
        if (member.sensitivities) {
          KX_CHECK(add_sensitivities(*member.sensitivities));
        } else {
          make_unavailable(kind);
        }
        break;
      case Kind::Cashflows:
        if (member.cashflows) {
          KX_CHECK(aggregator_.accumulate_cashflows(*member.cashflows));
        } else {
          make_unavailable(kind);
        }
        break;
      // Not reached, because the constructor keeps only the three kinds handled above.
      default: break;
    }
  }
  return {};
}

utils::Result<EvaluationResults> PortfolioAccumulator::into_evaluation_results(
    std::string identifier) && {
  // The date is set only by accumulate, so an accumulator that folded no member has no result.
  if (!evaluation_date_)
    return std::unexpected(utils::KXError::value_not_set("Portfolio evaluation date"));
  EvaluationResults result;
  result.evaluation_date = *evaluation_date_;
  result.identifier = std::move(identifier);
  if (wanted(Kind::Value) && !unavailable(Kind::Value)) result.price = value_.total();
  if (wanted(Kind::Sensitivities) && !unavailable(Kind::Sensitivities)) {
    // Indices are sorted instead of labels so that each label stays paired with its sum. For
    // example, labels_ ["b", "a"] give the order [1, 0].
    std::vector<std::size_t> order(labels_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Byte order of the label texts, whatever order the members brought them in.
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return labels_[a] < labels_[b]; });
    SensitivityMap map;
    map.instrument_keys.reserve(order.size());
    map.exposure.reserve(order.size());
    for (const std::size_t slot : order) {
      // The method is rvalue-qualified and consumes the accumulator, so the labels can be moved
      // out.
      map.instrument_keys.push_back(std::move(labels_[slot]));
      map.exposure.push_back(sensitivity_sums_[slot].total());
    }
    result = std::move(result).with_sensitivities(std::move(map));
  }
  if (wanted(Kind::Cashflows) && !unavailable(Kind::Cashflows)) {
    KX_TRY(table, std::move(aggregator_).into_cashflows_table());
    result = std::move(result).with_cashflows(std::move(table));
  }
  return result;
}

utils::Result<std::vector<PortfolioCashflowForecast>> summarize_cashflows(
    const CashflowsTable& table) {
  // The columns are checked first, so every column can be indexed by the same row.
  KX_CHECK(detail::check_columns(table));
  std::vector<CashflowSums> sums;
  std::vector<time::Date> dates;
  // (days since the epoch, currency) packed into one key.
  std::unordered_map<std::uint64_t, std::size_t> group_of;
  // The days fill the high bits and the currency index fills the low eight. For example, day 19000
  // with index 3 gives 19000 × 256 + 3 = 4864003.
  const auto key_of = [](time::Date date, currencies::Currency currency) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(date.days_since_epoch())) << 8) |
           currency.index();
  };
  std::uint64_t last_key = 0;
  // SIZE_MAX marks that no group has been seen yet. The first row therefore always does the
  // lookup, even if its key happens to be 0.
  std::size_t last_group = SIZE_MAX;
  for (std::size_t row = 0; row < table.size(); ++row) {
    const time::Date date = table.payment_date[row];
    const currencies::Currency currency = table.currency[row];
    const std::uint64_t key = key_of(date, currency);
    std::size_t group = last_group;
    // Rows of one date and currency usually come together: skip the lookup for them.
    if (group == SIZE_MAX || key != last_key) {
      // A new key gets the next index, sums.size(). `sums` and `dates` grow together, so one group
      // index addresses both.
      const auto [it, inserted] = group_of.try_emplace(key, sums.size());
      if (inserted) {
        sums.push_back(CashflowSums{{}, {}, {}, currency});
        dates.push_back(date);
      }
      group = it->second;
      last_key = key;
      last_group = group;
    }
    CashflowSums& s = sums[group];
    switch (kind_class(table.cashflow_type[row])) {
      case KindClass::Interest: KX_CHECK(s.interest.add(table.amount[row])); break;
      case KindClass::Capital: KX_CHECK(s.capital.add(table.amount[row])); break;
      case KindClass::Other: KX_CHECK(s.other.add(table.amount[row])); break;
    }
  }
  std::vector<std::size_t> order(sums.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Each key appears in only one group, so groups are ordered by payment date, then by currency
  // code as text.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    if (dates[a] != dates[b]) return dates[a] < dates[b];
    return sums[a].currency.as_str() < sums[b].currency.as_str();
  });
  std::vector<PortfolioCashflowForecast> out;
  out.reserve(order.size());
  for (const std::size_t g : order) {
    const CashflowSums& s = sums[g];
    out.push_back({dates[g], s.currency, s.interest.total(), s.capital.total(), s.other.total()});
  }
  return out;
}

}  // namespace kestrix::core
