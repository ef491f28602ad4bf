// Market snapshots kept by timestamp, at most one per timestamp, in time order; one is picked by
// a selector and rebuilt into a pricing context. A store only grows.
//
// Record form: a list of snapshot records in ascending timestamp order; as JSON text pretty
// printed with two blanks per level. Read back through try_from, so a repeated timestamp fails.
// Reading and writing a large archive take seconds: they ask whether the run was stopped once per
// snapshot and end with the Interrupted error, the store written from unchanged. What a reading
// built and does not keep is freed asking as well, and after a stop on a thread of its own.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/marketsnapshot.hpp"
#include "core/pricingcontext.hpp"
#include "core/snapshotselector.hpp"
#include "quotes/fixingstore.hpp"
#include "time/datetime.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::core {

class MarketSnapshotStore {
 public:
  MarketSnapshotStore() = default;
  // A copy searches its own entries.
  MarketSnapshotStore(const MarketSnapshotStore& other);
  MarketSnapshotStore& operator=(const MarketSnapshotStore& other);
  MarketSnapshotStore(MarketSnapshotStore&&) noexcept = default;
  MarketSnapshotStore& operator=(MarketSnapshotStore&&) noexcept = default;
  ~MarketSnapshotStore() = default;

  // Stores the snapshot under its timestamp; a timestamp already stored fails with "Market
  // snapshot already exists at {}" and keeps the stored snapshot.
  [[nodiscard]] utils::Result<void> insert(MarketSnapshot snapshot);
  // The snapshots in any order; the first failing insertion fails the whole list.
  [[nodiscard]] static utils::Result<MarketSnapshotStore> try_from(
      std::vector<MarketSnapshot> snapshots);

  [[nodiscard]] std::vector<time::DateTime> timestamps() const;
  // The snapshot the selector picks (a reference into the store), or "No market snapshot for {}
  // using {}".
  [[nodiscard]] utils::Result<const MarketSnapshot*> select(const SnapshotSelector& selector) const;
  // A new context from the picked snapshot with the fixings and the selector's quote level.
  [[nodiscard]] utils::Result<PricingContext> pricing_context(const SnapshotSelector& selector,
                                                              quotes::FixingStore fixings) const;

  // The list of snapshot records, each in declaration order.
  [[nodiscard]] utils::Result<utils::record::Value> to_record() const;
  // The list as indented JSON text, two blanks per level, keys in declaration order.
  [[nodiscard]] utils::Result<std::string> to_json_text() const;
  // The same text as consecutive pieces viewing the store's own texts, valid while the store
  // lives, so that a writer need not hold a copy of a large archive.
  [[nodiscard]] utils::Result<std::vector<std::string_view>> json_text_pieces() const;
  // {"snapshots": [...]} as a JSON value (keys in byte order at every level).
  [[nodiscard]] utils::Result<nlohmann::json> to_json_value() const;
  // A list of snapshot records, or a map holding that list under "snapshots". A value refused
  // for its shape is also described to `refusal` when given (its path step by step), for a
  // caller that reports what it finds there.
  [[nodiscard]] static utils::Result<MarketSnapshotStore> from_record(
      const utils::record::Value& value, utils::record::Origin origin,
      utils::record::Error* refusal = nullptr);
  [[nodiscard]] static utils::Result<MarketSnapshotStore> from_json_text(std::string_view text);
  // The JSON text of the file at `path`, read natively (an archive as `to_json_text` writes it,
  // or any other layout of the same values); a file that cannot be read is an io error with the
  // system's message, and so is a path holding a NUL.
  [[nodiscard]] static utils::Result<MarketSnapshotStore> from_json_file(const std::string& path);

  [[nodiscard]] std::size_t size() const noexcept { return snapshots_.size(); }
  [[nodiscard]] bool empty() const noexcept { return snapshots_.empty(); }

 private:
  struct Entry {
    explicit Entry(MarketSnapshot s) : snapshot(std::move(s)) {}
    // A copy makes its own text when it is first written.
    Entry(const Entry& other) : snapshot(other.snapshot) {}
    Entry& operator=(const Entry&) = delete;

    // The snapshot's JSON text as an element of the store's list (indented one level): a stored
    // snapshot never changes, so the store's text is a concatenation. Made on the first write,
    // not on insertion, so that reading an archive does not also print it.
    [[nodiscard]] const std::string& text() const;

    MarketSnapshot snapshot;

   private:
    mutable std::once_flag made_;  // stores are shared between threads
    mutable std::string text_;
  };
  // After the map has changed: the sorted timestamps and entries that selection searches.
  void insert_sorted(const time::DateTime& timestamp, const Entry& entry);
  // The sorted lists from the whole map.
  void rebuild();

  std::map<time::DateTime, Entry> snapshots_;
  // The map's keys and entries in order, contiguous so that a search touches few cache lines.
  std::vector<time::DateTime> timestamps_;
  std::vector<const Entry*> entries_;
};

}  // namespace kestrix::core
