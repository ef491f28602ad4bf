// Which stored snapshot to rebuild a context from: a timestamp, a selection rule and the quote
// level of the rebuilt context.
//
// Record form (written only): {"timestamp": RFC 3339 text, "rule": name, "level": name}.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "quotes/quote.hpp"
#include "time/datetime.hpp"
#include "utils/record.hpp"

namespace kestrix::core {

enum class SnapshotSelectionRule : std::uint8_t {
  Exact,     // the snapshot at exactly the timestamp
  Closest,   // the nearest one, the earlier on a tie
  Previous,  // the last one at or before the timestamp
};

struct SnapshotSelector {
  time::DateTime timestamp;
  SnapshotSelectionRule rule = SnapshotSelectionRule::Previous;
  quotes::Level level = quotes::Level::Mid;

  // The record as a JSON value, whose keys are in byte order.
  [[nodiscard]] nlohmann::json to_json_value() const;
};

}  // namespace kestrix::core

namespace kestrix::utils::record {

template <>
struct EnumTraits<core::SnapshotSelectionRule> {
  using R = core::SnapshotSelectionRule;
  static constexpr std::array variants{std::pair{std::string_view("Exact"), R::Exact},
                                       std::pair{std::string_view("Closest"), R::Closest},
                                       std::pair{std::string_view("Previous"), R::Previous}};
};

template <>
struct RecordTraits<core::SnapshotSelector> {
  using S = core::SnapshotSelector;
  static constexpr std::string_view name = "SnapshotSelector";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("timestamp", &S::timestamp),
                                            field("rule", &S::rule), field("level", &S::level)};
};

}  // namespace kestrix::utils::record
