// The snapshot store: insertion, selection and the record form.
#include "core/marketsnapshotstore.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/files.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::core {
namespace {

// Nanoseconds since the epoch; 128 bits, as dates far from the epoch overflow 64.
__int128 nanoseconds(const time::DateTime& t) {
  const __int128 seconds =
      static_cast<__int128>(t.date().days_since_epoch()) * 86400 + t.second_of_day();
  return seconds * 1000000000 + t.nanosecond();
}

// From about this size, freeing a text read from a file (unmapping its pages) takes a
// millisecond or more.
constexpr std::size_t kFreedApart = std::size_t{32} << 20;

// A file opened for reading, closed when done with.
struct OpenFile {
  explicit OpenFile(int file) noexcept : descriptor(file) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(descriptor); }
  const int descriptor;
};

// The snapshot's text as the store's list writes it, "  {" to "  }": the text of a one-element
// list without its brackets.
std::string element_text(const MarketSnapshot& snapshot) {
  utils::record::Value list = utils::record::Value::array();
  list.items.push_back(snapshot.to_record());
  std::string text = utils::record::to_json_text(list);
  return text.substr(2, text.size() - 4);
}

}  // namespace

const std::string& MarketSnapshotStore::Entry::text() const {
  std::call_once(made_, [this] { text_ = element_text(snapshot); });
  return text_;
}

MarketSnapshotStore::MarketSnapshotStore(const MarketSnapshotStore& other)
    : snapshots_(other.snapshots_) {
  rebuild();
}

MarketSnapshotStore& MarketSnapshotStore::operator=(const MarketSnapshotStore& other) {
  if (this != &other) {
    snapshots_ = other.snapshots_;
    rebuild();
  }
  return *this;
}

void MarketSnapshotStore::rebuild() {
  timestamps_.clear();
  entries_.clear();
  timestamps_.reserve(snapshots_.size());
  entries_.reserve(snapshots_.size());
  for (const auto& [timestamp, entry] : snapshots_) {
    timestamps_.push_back(timestamp);
    entries_.push_back(&entry);
  }
}

void MarketSnapshotStore::insert_sorted(const time::DateTime& timestamp, const Entry& entry) {
  const auto at = std::lower_bound(timestamps_.begin(), timestamps_.end(), timestamp);
  const auto offset = at - timestamps_.begin();
  timestamps_.insert(at, timestamp);
  entries_.insert(entries_.begin() + offset, &entry);
}

utils::Result<void> MarketSnapshotStore::insert(MarketSnapshot snapshot) {
  const time::DateTime timestamp = snapshot.timestamp;
  if (snapshots_.contains(timestamp)) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Market snapshot already exists at {}", timestamp.to_string())));
  }
  const auto it = snapshots_.try_emplace(timestamp, std::move(snapshot)).first;
  insert_sorted(timestamp, it->second);
  return {};
}

utils::Result<MarketSnapshotStore> MarketSnapshotStore::try_from(
    std::vector<MarketSnapshot> snapshots) {
  // Repeats are found before anything is stored, so that a refused list is freed as it came.
  std::set<time::DateTime> seen;
  for (const MarketSnapshot& snapshot : snapshots) {
    if (!seen.insert(snapshot.timestamp).second) {
      auto refused = utils::KXError::invalid_value(
          fmt::format("Market snapshot already exists at {}", snapshot.timestamp.to_string()));
      utils::release_polled(std::move(snapshots));
      return std::unexpected(utils::unless_stopped(std::move(refused)));
    }
  }
  MarketSnapshotStore store;
  for (MarketSnapshot& snapshot : snapshots) {
    const time::DateTime timestamp = snapshot.timestamp;
    store.snapshots_.try_emplace(timestamp, std::move(snapshot));
  }
  // One pass over the map rather than a sorted insertion per snapshot.
  store.rebuild();
  return store;
}

std::vector<time::DateTime> MarketSnapshotStore::timestamps() const { return timestamps_; }

utils::Result<const MarketSnapshot*> MarketSnapshotStore::select(
    const SnapshotSelector& selector) const {
  const time::DateTime& t = selector.timestamp;
  // `next`: the first at or after t; `previous`: the last at or before t (the same one at t).
  const std::size_t n = timestamps_.size();
  const std::size_t next = static_cast<std::size_t>(
      std::lower_bound(timestamps_.begin(), timestamps_.end(), t) - timestamps_.begin());
  std::size_t previous = n;
  if (next < n && timestamps_[next] == t) {
    previous = next;
  } else if (next > 0) {
    previous = next - 1;
  }
  const MarketSnapshot* chosen = nullptr;
  const auto at = [&](std::size_t i) { return &entries_[i]->snapshot; };
  switch (selector.rule) {
    case SnapshotSelectionRule::Exact:
      if (previous < n && timestamps_[previous] == t) chosen = at(previous);
      break;
    case SnapshotSelectionRule::Previous:
      if (previous < n) chosen = at(previous);
      break;
    case SnapshotSelectionRule::Closest:
      if (previous == n) {
        if (next < n) chosen = at(next);
      } else if (next == n) {
        chosen = at(previous);
      } else {
        // A tie goes to the earlier snapshot.
        const __int128 before = nanoseconds(t) - nanoseconds(timestamps_[previous]);
        const __int128 after = nanoseconds(timestamps_[next]) - nanoseconds(t);
        chosen = before <= after ? at(previous) : at(next);
      }
      break;
  }
  if (chosen == nullptr) {
    return std::unexpected(
        utils::KXError::not_found(fmt::format("No market snapshot for {} using {}", t.to_string(),
                                              utils::record::variant_name(selector.rule))));
  }
  return chosen;
}

utils::Result<PricingContext> MarketSnapshotStore::pricing_context(
    const SnapshotSelector& selector, quotes::FixingStore fixings) const {
  KX_TRY(snapshot, select(selector));
  return snapshot->pricing_context(std::move(fixings), selector.level);
}

utils::Result<utils::record::Value> MarketSnapshotStore::to_record() const {
  utils::record::Value list = utils::record::Value::array();
  list.items.reserve(snapshots_.size());
  for (const Entry* entry : entries_) {
    KX_CHECK(utils::check_interrupt());
    list.items.push_back(entry->snapshot.to_record());
  }
  return list;
}

utils::Result<std::string> MarketSnapshotStore::to_json_text() const {
  KX_TRY(pieces, json_text_pieces());
  std::size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  std::string out;
  out.reserve(length);
  for (std::string_view piece : pieces) out += piece;
  return out;
}

utils::Result<std::vector<std::string_view>> MarketSnapshotStore::json_text_pieces() const {
  // The layout of the record writer's indented text for a list, from the stored element texts.
  if (entries_.empty()) return std::vector<std::string_view>{"[]"};
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * entries_.size() + 1);
  pieces.emplace_back("[\n");
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Making a snapshot's text, on its first write, is the long step.
    KX_CHECK(utils::check_interrupt());
    pieces.emplace_back(entries_[i]->text());
    pieces.emplace_back(i + 1 < entries_.size() ? ",\n" : "\n]");
  }
  return pieces;
}

utils::Result<nlohmann::json> MarketSnapshotStore::to_json_value() const {
  KX_TRY(list, to_record());
  utils::record::Value out = utils::record::Value::object();
  out.add("snapshots", std::move(list));
  return utils::record::to_sorted_json(out);
}

utils::Result<MarketSnapshotStore> MarketSnapshotStore::from_record(
    const utils::record::Value& value, utils::record::Origin origin,
    utils::record::Error* refusal) {
  namespace record = utils::record;
  record::Reader reader(origin);
  std::vector<MarketSnapshot> snapshots;
  bool ok = false;
  utils::Result<void> running;
  const auto proceed = [&running] {
    running = utils::check_interrupt();
    return running.has_value();
  };
  const record::Value* list = &value;
  if (value.kind == record::Kind::Object) {
    for (const record::Member& m : value.members) {
      if (m.key_is_text && m.key == "snapshots") {
        list = &m.value;
        break;
      }
    }
  }
  {
    // A list under "snapshots" reports its failures at that key.
    std::optional<record::PathScope> scope;
    if (list != &value) scope.emplace(reader, "snapshots");
    ok = record::read_list(reader, *list, snapshots, proceed);
  }
  if (!running || !ok) {
    utils::release_polled(std::move(snapshots));
    if (!running) return std::unexpected(std::move(running).error());
    record::Error error = reader.take_error();
    utils::KXError refused = record::to_kx_error(error);
    if (refusal != nullptr) *refusal = std::move(error);
    return std::unexpected(utils::unless_stopped(std::move(refused)));
  }
  return try_from(std::move(snapshots));
}

utils::Result<MarketSnapshotStore> MarketSnapshotStore::from_json_file(const std::string& path) {
  const auto failure = [](int code) {
    return std::unexpected(utils::KXError::io(std::error_code(code, std::generic_category())));
  };
  KX_CHECK(utils::check_path(path));
  // The system's own calls rather than the C library's streams, whose read gives up at a signal
  // with its error set: a signal whose handler lets the run go on must not end the reading.
  KX_TRY(opened,
         utils::retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (opened < 0) return failure(errno);
  const OpenFile file{opened};
  // Read straight into the text, in pieces so that a stop is seen while a large archive is read,
  // and never filled first: the pages are touched once, by the read. The size is only a first
  // guess, as the file may change; room for one more piece lets the read that meets the end
  // find it without moving the text.
  constexpr std::size_t kPiece = std::size_t{1} << 22;
  struct ::stat status {};
  const bool sized = ::fstat(file.descriptor, &status) == 0 && S_ISREG(status.st_mode);
  std::string text;
  text.reserve((sized ? static_cast<std::size_t>(status.st_size) : std::size_t{0}) + kPiece);
  for (std::size_t n = kPiece; n != 0;) {
    KX_CHECK(utils::check_interrupt());
    // The size handed to the operation may be the grown capacity rather than the size asked for
    // (when the text has to move, as a pipe or a growing file makes it): the piece goes right
    // after the bytes read so far, and the text keeps exactly the bytes the source gave.
    const std::size_t kept = text.size();
    utils::Result<::ssize_t> got = 0;
    int error = 0;
    text.resize_and_overwrite(kept + kPiece, [&](char* data, std::size_t) {
      got = utils::retry_interrupted([&] { return ::read(file.descriptor, data + kept, kPiece); });
      if (got && *got < 0) error = errno;
      n = got && *got > 0 ? static_cast<std::size_t>(*got) : 0;
      return kept + n;
    });
    if (!got) return std::unexpected(std::move(got).error());
    if (*got < 0) return failure(error);
  }
  auto store = from_json_text(text);
  // Unmapping a large text's pages is one step of milliseconds that no question splits: such a
  // text is freed apart. A smaller one is freed here, as a thread would cost more than it saves.
  if (text.capacity() >= kFreedApart) utils::release_apart(std::move(text));
  return store;
}

utils::Result<MarketSnapshotStore> MarketSnapshotStore::from_json_text(std::string_view text) {
  // An archive as written is a list: each snapshot is read from its own tree, released before
  // the next is parsed, which keeps a large archive's memory and time in proportion to one
  // snapshot's tree. On a failure to read it, the text is read again the general way for its
  // exact error; a list read whole that is refused (a repeated timestamp) is refused the general
  // way alike, so that refusal stands; a stopped run is no failure and ends the reading at once.
  std::vector<MarketSnapshot> snapshots;
  utils::Result<void> running;
  const bool listed = utils::record::read_json_items(text, [&](const utils::record::Value& item) {
    running = utils::check_interrupt();
    if (!running) return false;
    auto snapshot = utils::record::read<MarketSnapshot>(item, utils::record::Origin::Json);
    if (!snapshot) return false;
    snapshots.push_back(std::move(*snapshot));
    return true;
  });
  // The reader asks too, between an item's values: a stop it saw ends the reading here.
  if (running && !listed) running = utils::check_interrupt();
  if (listed && running) return try_from(std::move(snapshots));
  // Given way or stopped: what the item reader made is not needed.
  utils::release_polled(std::move(snapshots));
  if (!running) return std::unexpected(std::move(running).error());
  auto tree = utils::record::parse_json(text);
  if (!tree) return std::unexpected(utils::record::to_kx_error(tree.error()));
  auto store = from_record(*tree, utils::record::Origin::Json);
  // Read or refused, the records are done with the tree, the last long thing to free.
  utils::record::release_polled(std::move(*tree));
  if (!store) return std::unexpected(utils::unless_stopped(std::move(store).error()));
  return store;
}

}  // namespace kestrix::core
