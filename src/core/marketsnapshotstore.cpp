// The snapshot store: insertion, selection and the record form.
#include "core/marketsnapshotstore.hpp"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrix::core {
namespace {

// Nanoseconds since the epoch; 128 bits, as dates far from the epoch overflow 64.
__int128 nanoseconds(const time::DateTime& t) {
  const __int128 seconds = static_cast<__int128>(t.date().days_since_epoch()) * 86400 + t.second_of_day();
  return seconds * 1000000000 + t.nanosecond();
}

}  // namespace

utils::Result<void> MarketSnapshotStore::insert(MarketSnapshot snapshot) {
  const time::DateTime timestamp = snapshot.timestamp;
  const auto [it, inserted] = snapshots_.try_emplace(timestamp, std::move(snapshot));
  if (!inserted) {
    return std::unexpected(
        utils::KXError::invalid_value(fmt::format("Market snapshot already exists at {}", timestamp.to_string())));
  }
  return {};
}

utils::Result<MarketSnapshotStore> MarketSnapshotStore::try_from(std::vector<MarketSnapshot> snapshots) {
  MarketSnapshotStore store;
  for (MarketSnapshot& snapshot : snapshots) KX_CHECK(store.insert(std::move(snapshot)));
  return store;
}

std::vector<time::DateTime> MarketSnapshotStore::timestamps() const {
  std::vector<time::DateTime> out;
  out.reserve(snapshots_.size());
  for (const auto& entry : snapshots_) out.push_back(entry.first);
  return out;
}

utils::Result<const MarketSnapshot*> MarketSnapshotStore::select(const SnapshotSelector& selector) const {
  const time::DateTime& t = selector.timestamp;
  // `next`: the first at or after t; `previous`: the last at or before t (the same one at t).
  const auto next = snapshots_.lower_bound(t);
  auto previous = snapshots_.end();
  if (next != snapshots_.end() && next->first == t) {
    previous = next;
  } else if (next != snapshots_.begin()) {
    previous = std::prev(next);
  }
  const MarketSnapshot* chosen = nullptr;
  switch (selector.rule) {
    case SnapshotSelectionRule::Exact:
      if (previous != snapshots_.end() && previous->first == t) chosen = &previous->second;
      break;
    case SnapshotSelectionRule::Previous:
      if (previous != snapshots_.end()) chosen = &previous->second;
      break;
    case SnapshotSelectionRule::Closest:
      if (previous == snapshots_.end()) {
        if (next != snapshots_.end()) chosen = &next->second;
      } else if (next == snapshots_.end()) {
        chosen = &previous->second;
      } else {
        // A tie goes to the earlier snapshot.
        const __int128 before = nanoseconds(t) - nanoseconds(previous->first);
        const __int128 after = nanoseconds(next->first) - nanoseconds(t);
        chosen = before <= after ? &previous->second : &next->second;
      }
      break;
  }
  if (chosen == nullptr) {
    return std::unexpected(utils::KXError::not_found(fmt::format(
        "No market snapshot for {} using {}", t.to_string(), utils::record::variant_name(selector.rule))));
  }
  return chosen;
}

utils::Result<PricingContext> MarketSnapshotStore::pricing_context(const SnapshotSelector& selector,
                                                                   quotes::FixingStore fixings) const {
  KX_TRY(snapshot, select(selector));
  return snapshot->pricing_context(std::move(fixings), selector.level);
}

utils::record::Value MarketSnapshotStore::to_record() const {
  utils::record::Value list = utils::record::Value::array();
  list.items.reserve(snapshots_.size());
  for (const auto& entry : snapshots_) list.items.push_back(entry.second.to_record());
  return list;
}

std::string MarketSnapshotStore::to_json_text() const { return utils::record::to_json_text(to_record()); }

nlohmann::json MarketSnapshotStore::to_json_value() const {
  utils::record::Value out = utils::record::Value::object();
  out.add("snapshots", to_record());
  return utils::record::to_sorted_json(out);
}

utils::Result<MarketSnapshotStore> MarketSnapshotStore::from_record(const utils::record::Value& value,
                                                                    utils::record::Origin origin) {
  namespace record = utils::record;
  record::Reader reader(origin);
  std::vector<MarketSnapshot> snapshots;
  bool ok = false;
  const record::Value* list = &value;
  if (value.kind == record::Kind::Object) {
    for (const record::Member& m : value.members) {
      if (m.key_is_text && m.key == "snapshots") {
        list = &m.value;
        break;
      }
    }
  }
  if (list != &value) {
    record::PathScope scope(reader, "snapshots");
    ok = record::Codec<std::vector<MarketSnapshot>>::read(reader, *list, snapshots);
  } else {
    ok = record::Codec<std::vector<MarketSnapshot>>::read(reader, *list, snapshots);
  }
  if (!ok) return std::unexpected(record::to_kx_error(reader.take_error()));
  return try_from(std::move(snapshots));
}

utils::Result<MarketSnapshotStore> MarketSnapshotStore::from_json_text(std::string_view text) {
  auto tree = utils::record::parse_json(text);
  if (!tree) return std::unexpected(utils::record::to_kx_error(tree.error()));
  return from_record(*tree, utils::record::Origin::Json);
}

}  // namespace kestrix::core
