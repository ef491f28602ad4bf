// The per-thread reverse-mode tape: nodes in blocks of 4096 that never move, a mark, and a
// recording flag that is off until a caller starts recording.
//
// A number knows its node by the tape's identity, never by the node's address: every tape has
// a 64-bit id that no other tape of the process ever gets, and a generation that each rewind
// which removes nodes advances. A number carries both as they were when its node was
// recorded; its node is live on the calling thread's tape when the id matches and either the
// generation is still the current one or no rewind since went down to the node's position.
// Any other number (recorded on a thread that has ended, on another thread, or before a
// rewind that removed its node) counts as a constant, and nothing reads through its pointer
// unless the id proved the node to lie in this tape's blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ad/blocklist.hpp"
#include "ad/forward.hpp"
#include "ad/node.hpp"
#include "utils/errors.hpp"

namespace kestrix::ad {

class Dual;
class Tape;

// The tape a node was recorded on and the tape's generation at that moment; the default
// stamp (tape 0) belongs to no tape.
struct TapeStamp {
  std::uint64_t tape = 0;
  std::uint64_t generation = 0;
  friend bool operator==(TapeStamp, TapeStamp) = default;
};

namespace detail {
// Plain pointer, constant-initialised, so that reaching the thread's tape is one TLS load.
inline constinit thread_local Tape* t_tape = nullptr;
Tape& make_thread_tape();
}  // namespace detail

class Tape {
 public:
  static constexpr std::size_t kBlockSize = 4096;

  Tape();
  ~Tape();
  Tape(const Tape&) = delete;
  Tape& operator=(const Tape&) = delete;

  // ---- The calling thread's tape (made on first use, destroyed at thread end).
  static Tape& thread() {
    if (Tape* t = detail::t_tape) [[likely]]
      return *t;
    return detail::make_thread_tape();
  }

  // Runs f(tape) with exclusive access to the calling thread's tape; reaching the tape again
  // from inside f is a violated invariant.
  template <class F>
  static decltype(auto) with_tape(F&& f) {
    Tape& t = thread();
    Access guard(t);
    return std::forward<F>(f)(t);
  }

  // A fresh leaf on the calling thread's tape while it records, else none.
  static TapeNode* new_leaf() {
    return with_tape([](Tape& t) { return t.push_leaf(); });
  }
  // An input number of this value: a leaf while recording, else a constant.
  static Dual new_leaf(double value);
  // The calling thread's tape's stamp now.
  static TapeStamp stamp_fwd() { return thread().stamp(); }

  static void set_mark_fwd() {
    with_tape([](Tape& t) { t.set_mark(); });
  }
  static void reset_mark_fwd() {
    with_tape([](Tape& t) { t.reset_mark(); });
  }
  static void rewind_to_init_fwd() {
    with_tape([](Tape& t) { t.rewind_to_init(); });
  }
  static void start_recording_fwd() {
    with_tape([](Tape& t) { t.start_recording(); });
  }
  static void stop_recording_fwd() {
    with_tape([](Tape& t) { t.stop_recording(); });
  }
  static void rewind_to_mark_fwd() {
    with_tape([](Tape& t) { t.rewind_to_mark(); });
  }
  static void propagate_to_mark_fwd() {
    with_tape([](Tape& t) { t.propagate_to_mark(); });
  }
  // Zeroes the adjoints of the nodes below the mark, so that a new batch of paths collects its own.
  static void clear_adjoints_below_mark_fwd() {
    with_tape([](Tape& t) { t.clear_adjoints(0, t.mark_); });
  }
  static void propagate_mark_to_start_fwd() {
    with_tape([](Tape& t) { t.propagate_mark_to_start(); });
  }
  static bool is_recording_fwd() { return thread().recording_; }
  static std::size_t len_fwd() { return thread().len(); }
  static std::size_t mark_fwd() { return thread().mark_; }

  // ---- Operations on one tape (the caller holds it).
  [[nodiscard]] bool recording() const { return recording_; }
  [[nodiscard]] std::size_t len() const { return nodes_.size(); }
  [[nodiscard]] std::size_t mark() const { return mark_; }
  [[nodiscard]] std::size_t block_count() const { return nodes_.block_count(); }
  [[nodiscard]] TapeNode& node(std::size_t i) { return nodes_[i]; }
  [[nodiscard]] const TapeNode& node(std::size_t i) const { return nodes_[i]; }
  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] TapeStamp stamp() const { return TapeStamp{id_, generation_}; }

  // Whether a node recorded under stamp s is a live node of this tape. Reads through n only
  // once the id proved n to lie in this tape's blocks, which are never freed while it lives.
  [[nodiscard]] bool owns(const TapeNode* n, TapeStamp s) const {
    if (n == nullptr || s.tape != id_) return false;
    if (s.generation == generation_) [[likely]]
      return true;  // no rewind since
    // The node lives unless a rewind since went down to it. The list holds a later generation
    // than s (the current one at least), whose start is the lowest rewind since s.
    const Generation* later = live_.data();
    while (later->generation <= s.generation) ++later;
    return n->index < later->start;
  }

  TapeNode* push_leaf() {
    if (!recording_) return nullptr;
    return open_node();
  }

  // A zeroed node appended at the end, to be filled with children by the caller while it
  // holds the tape; close_node registers the overflow run if the node grew one.
  TapeNode* open_node() {
    const std::size_t at = nodes_.size();
    TapeNode* n = nodes_.alloc();
    n->reset(at);
    return n;
  }
  void close_node(TapeNode* n) {
    if (n->count > 4) [[unlikely]] {
      overflowed_.push_back(Overflowed{n->index, overflow_.position()});
    }
  }
  [[nodiscard]] OverflowArena& overflow_arena() { return overflow_; }

  // A node to prepare off the tape, on the calling thread: it takes children through
  // Dual::push_to and enters the tape through append. It carries this tape's stamp, so that
  // children whose nodes a rewind removed in the meantime are dropped on the way.
  struct PreparedNode {
    TapeNode node;
    TapeStamp stamp;
  };
  [[nodiscard]] PreparedNode prepare() const {
    PreparedNode p{TapeNode{}, stamp()};
    p.node.reset(0);
    return p;
  }
  // Adds a child to a prepared node when it is a live node of this tape under stamp s.
  void add_prepared_child(PreparedNode& prepared, TapeNode* child, TapeStamp s,
                          const Fwd2& partial);
  // Appends a prepared node (adjoint zero), keeping the children that are still live nodes
  // of this tape. Returns none when not recording, giving back the prepared node's overflow run.
  TapeNode* append(PreparedNode&& prepared);

  // Also makes room for the generation that a rewind to this mark starts, so that a scope's
  // rewind on exit never allocates.
  void set_mark() {
    if (live_.size() == live_.capacity()) live_.reserve(2 * live_.size());
    mark_ = len();
  }
  void reset_mark() { mark_ = 0; }
  // Puts back a mark taken earlier, at most the length.
  void restore_mark(std::size_t m) { mark_ = m < len() ? m : len(); }
  void rewind_to_init() {
    rewind_to(0);
    mark_ = 0;
  }
  void start_recording() {
    rewind_to_init();
    recording_ = true;
  }
  void stop_recording() { recording_ = false; }
  // Switches recording back on, keeping the nodes and the mark (the end of a pause).
  void resume_recording() { recording_ = true; }
  void rewind_to_mark() {
    if (len() > mark_) rewind_to(mark_);
  }
  // Removes the nodes from position n on and, when it removes any, advances the generation;
  // n above the length is a violated invariant.
  void rewind_to(std::size_t n);

  // Reverse sweep over the nodes from the last one down to the mark, the mark included.
  void propagate_to_mark() { propagate_range(mark_, len()); }
  // Reverse sweep over the nodes below the mark, carrying what accumulated there to the start.
  void propagate_mark_to_start() { propagate_range(0, mark_ < len() ? mark_ : len()); }
  void propagate_range(std::size_t lo, std::size_t hi);
  void clear_adjoints(std::size_t lo, std::size_t hi);

  // Exclusive access to one tape for the guard's lifetime.
  class Access {
   public:
    explicit Access(Tape& t) : t_(t) {
      if (t_.busy_) [[unlikely]]
        busy_fatal();
      t_.busy_ = true;
    }
    ~Access() { t_.busy_ = false; }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    [[noreturn]] static void busy_fatal();
    Tape& t_;
  };

 private:
  // A node with an overflow run, and the arena's end once its run was complete.
  struct Overflowed {
    std::uint64_t node;
    OverflowArena::Position end;
  };

  // A generation that may still have live nodes and the position of its first node. Its
  // nodes live from there up to the start of the next generation in the list: a rewind to n
  // removes every generation that started at n or above and starts the next one at n.
  struct Generation {
    std::uint64_t generation;
    std::size_t start;
  };

  // The lowest position a rewind went down to since generation g was current (the length
  // when there was none).
  [[nodiscard]] std::size_t lowest_rewind_since(std::uint64_t g) const;
  // Brings a prepared node to this tape's stamp: drops the children that are no longer live
  // nodes here, keeping the others in order.
  void refresh_prepared(PreparedNode& p) const;

  BlockList<TapeNode> nodes_;
  OverflowArena overflow_;
  std::uint64_t id_;
  std::uint64_t generation_ = 1;
  // The generations with possibly live nodes, oldest first, the current one last; their
  // starts strictly increase. A Monte Carlo run rewinding to one mark per path keeps two.
  std::vector<Generation> live_;
  std::vector<Overflowed> overflowed_;  // in append order
  std::size_t mark_ = 0;
  bool recording_ = false;
  bool busy_ = false;
};

// A node being recorded and the stamp of the tape that records it: a number enters the node
// as a child only when its node is live on that tape.
class NodeBuilder {
 public:
  NodeBuilder(TapeNode& node, const Tape& tape) : node_(node), tape_(tape), now_(tape.stamp()) {}

  void add(TapeNode* child, TapeStamp s, const Fwd2& partial) const {
    if (child == nullptr) return;
    // The usual case, a number recorded since the last rewind, is decided on the copy of the
    // stamp held here, without reading the tape.
    if (s == now_ || tape_.owns(child, s)) {
      node_.add_child(child, partial);
    }
  }

 private:
  TapeNode& node_;
  const Tape& tape_;
  const TapeStamp now_;
};

// Names the per-thread tape that holds nodes of a value type; the four-component number has
// the one tape of the library.
template <class V>
struct TapeHolder;

template <>
struct TapeHolder<Fwd2> {
  template <class F>
  static decltype(auto) with_tape(F&& f) {
    return Tape::with_tape(std::forward<F>(f));
  }
};

}  // namespace kestrix::ad
