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
//
// Two paths share the tape. As long as no number of the thread carries a forward direction,
// operations compute values alone, nodes hold first-order partials and a sweep carries one
// double per node: the first-order sensitivities are those of the four-component rules, to
// the bit. Once a direction is seeded (a number gets non-zero derivative components, or a
// ForwardScope opens), operations compute all four components and record four-component
// partials, and the tape keeps the other adjoint components of every node beside it, so that
// sweeps carry all four. A seeded direction keeps the thread on that path (the number may live
// on in any cache); a ForwardScope ends it on exit, and the tape drops its four-component
// storage once it is empty again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ad/blocklist.hpp"
#include "ad/forward.hpp"
#include "ad/node.hpp"
#include "utils/errors.hpp"
#include "utils/threadlocal.hpp"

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
KX_THREAD_LOCAL inline constinit Tape* t_tape = nullptr;
// Whether the thread's numbers carry forward directions: operations then compute and record
// all four components.
KX_THREAD_LOCAL inline constinit bool t_forward = false;
Tape& make_thread_tape();
// Puts the thread on the four-component path, or ends it (see the file comment).
void seed_forward();
void end_forward();
}  // namespace detail

// Whether the calling thread is on the four-component path (see the file comment); a node
// written by hand picks the type of its value and partials by it (see dual.hpp).
[[nodiscard]] inline bool on_four_component_path() { return detail::t_forward; }

class Tape {
 public:
  static constexpr std::size_t kBlockSize = 4096;

  // The derivative components of a node's adjoint and, for a node recorded with
  // four-component partials, its children: kept for every node while the tape carries
  // forward directions.
  struct WideSlot {
    double d1 = 0.0;
    double d2 = 0.0;
    double d12 = 0.0;
    const WideChild* children = nullptr;  // none: the node's own first-order children
  };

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

  // The calling thread's tape while it records, else none; a thread without a tape records
  // nothing, so none is made.
  static Tape* recording_thread() {
    Tape* t = detail::t_tape;
    return t != nullptr && t->recording_ ? t : nullptr;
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
  // Whether the tape keeps four-component partials and adjoints.
  [[nodiscard]] bool wide() const { return wide_; }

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
  // The same for a caller that holds the tape and took its stamp `now` since: a node recorded
  // after the last rewind, the usual child, is told live by that copy without reading the tape.
  [[nodiscard, gnu::always_inline]] bool owns(const TapeNode* n, TapeStamp s, TapeStamp now) const {
    return n != nullptr && (s == now || owns(n, s));
  }

  TapeNode* push_leaf() {
    if (!recording_) return nullptr;
    return open_node();
  }

  // A zeroed node appended at the end, to be filled with children by the caller while it
  // holds the tape: first-order children through TapeNode::add_child and close_node, or
  // four-component ones gathered in a run of wide_arena() and handed over by close_wide.
  [[gnu::always_inline]] TapeNode* open_node() {
    const std::size_t at = nodes_.size();
    TapeNode* n = nodes_.alloc();
    n->reset(static_cast<std::uint32_t>(at));
    if (wide_) [[unlikely]]
      add_slot();
    return n;
  }
  [[gnu::always_inline]] void close_node(const TapeNode* n) {
    if (n->count > TapeNode::kInline) [[unlikely]]
      note_run(n->index);
  }
  // Adds a four-component child to an open node whose children so far are `run`; returns the
  // run with it.
  WideChild* add_wide_child(TapeNode& n, WideChild* run, TapeNode* child, const Fwd2& partial) {
    run = wide_children_.extend(run, n.count, WideChild{child, partial});
    ++n.count;
    return run;
  }
  void close_wide(const TapeNode* n, const WideChild* children) {
    if (n->count == 0) return;
    slots_[n->index].children = children;
    note_run(n->index);
  }
  // A closed node whose first-order children are already known to be live nodes of this tape
  // (the caller holds it and it records): child k with its partial is fill(k), as an
  // OverflowChild. Children beyond the inline ones go into one run taken at once, so a node with
  // many children costs no growing of its run.
  template <class Fill>
  TapeNode* append_first_order(std::uint32_t count, Fill&& fill) {
    TapeNode* n = open_node();
    if (count <= TapeNode::kInline) {
      for (std::uint32_t k = 0; k < count; ++k) {
        const OverflowChild c = fill(k);
        n->inl.node[k] = c.node;
        n->inl.partial[k] = c.partial;
      }
    } else {
      OverflowChild* run = overflow_.reserve(count);
      for (std::uint32_t k = 0; k < count; ++k) run[k] = fill(k);
      n->overflow = run;
    }
    n->count = count;
    close_node(n);
    return n;
  }
  [[nodiscard]] OverflowArena<OverflowChild>& overflow_arena() { return overflow_; }
  [[nodiscard]] OverflowArena<WideChild>& wide_arena() { return wide_children_; }

  // Child k of a node of this tape and its partial as the sweep sees them.
  [[nodiscard]] TapeNode* child_of(const TapeNode& n, std::uint32_t k) const;
  [[nodiscard]] Fwd2 partial_of(const TapeNode& n, std::uint32_t k) const;
  // A node's four-component adjoint ([a, 0, 0, 0] while the tape keeps first order only).
  [[nodiscard]] Fwd2 adjoint_of(const TapeNode& n) const {
    if (!wide_) [[likely]]
      return fwd_const(n.adjoint);
    const WideSlot& s = slots_[n.index];
    return make_fwd(n.adjoint, s.d1, s.d2, s.d12);
  }
  // Sets a node's adjoint to [1, 0, 0, 0], or adds [1, 0, 0, 0] to it.
  void seed_adjoint(TapeNode& n, bool add);

  // A node to prepare off the tape, on the calling thread: it takes children through
  // Dual::push_to and enters the tape through append. It carries this tape's stamp, so that
  // children whose nodes a rewind removed in the meantime are dropped on the way.
  struct PreparedNode {
    TapeStamp stamp;
    std::vector<WideChild> children;
    [[nodiscard]] TapeNode* child(std::uint32_t k) const { return children[k].node; }
    [[nodiscard]] const Fwd2& partial(std::uint32_t k) const { return children[k].partial; }
  };
  [[nodiscard]] PreparedNode prepare() const { return PreparedNode{stamp(), {}}; }
  // Adds a child to a prepared node when it is a live node of this tape under stamp s.
  void add_prepared_child(PreparedNode& prepared, TapeNode* child, TapeStamp s,
                          const Fwd2& partial);
  // Appends a prepared node (adjoint zero), keeping the children that are still live nodes
  // of this tape. Returns none when not recording.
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

  // Starts keeping four-component partials and adjoints (zero components for the nodes so far).
  void widen();
  // Stops keeping them when the tape is empty and the thread carries no forward directions.
  void narrow_if_empty();

  // Reverse sweep over the nodes from the last one down to the mark, the mark included.
  void propagate_to_mark() { propagate_range(mark_, len()); }
  // Reverse sweep over the nodes below the mark, carrying what accumulated there to the start.
  void propagate_mark_to_start() { propagate_range(0, mark_ < len() ? mark_ : len()); }
  void propagate_range(std::size_t lo, std::size_t hi);
  void clear_adjoints(std::size_t lo, std::size_t hi);

  // Exclusive access to one tape for the guard's lifetime; a guard of no tape holds nothing.
  class Access {
   public:
    explicit Access(Tape& t) : Access(&t) {}
    explicit Access(Tape* t) : t_(t) {
      if (t_ == nullptr) return;
      if (t_->busy_) [[unlikely]]
        busy_fatal();
      t_->busy_ = true;
    }
    ~Access() {
      if (t_ != nullptr) t_->busy_ = false;
    }
    [[nodiscard]] Tape* tape() const { return t_; }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    [[noreturn]] static void busy_fatal();
    Tape* const t_;
  };

 private:
  // A node with a run in one of the arenas, and both arenas' ends once its run was complete.
  struct Overflowed {
    std::uint64_t node;
    OverflowArena<OverflowChild>::Position overflow_end;
    OverflowArena<WideChild>::Position wide_end;
  };

  // A generation that may still have live nodes and the position of its first node. Its
  // nodes live from there up to the start of the next generation in the list: a rewind to n
  // removes every generation that started at n or above and starts the next one at n.
  struct Generation {
    std::uint64_t generation;
    std::size_t start;
  };

  [[gnu::noinline]] void add_slot() { slots_.emplace_back(); }
  void note_run(std::uint64_t node) {
    overflowed_.push_back(Overflowed{node, overflow_.position(), wide_children_.position()});
  }
  // The lowest position a rewind went down to since generation g was current (the length
  // when there was none).
  [[nodiscard]] std::size_t lowest_rewind_since(std::uint64_t g) const;
  // Brings a prepared node to this tape's stamp: drops the children that are no longer live
  // nodes here, keeping the others in order.
  void refresh_prepared(PreparedNode& p) const;
  void propagate_first_order(std::size_t lo, std::size_t hi);
  void propagate_wide(std::size_t lo, std::size_t hi);

  BlockList<TapeNode> nodes_;
  OverflowArena<OverflowChild> overflow_;
  OverflowArena<WideChild> wide_children_;
  std::vector<WideSlot> slots_;  // one per node while wide_
  std::uint64_t id_;
  std::uint64_t generation_ = 1;
  // The generations with possibly live nodes, oldest first, the current one last; their
  // starts strictly increase. A Monte Carlo run rewinding to one mark per path keeps two.
  std::vector<Generation> live_;
  std::vector<Overflowed> overflowed_;  // in append order
  std::size_t mark_ = 0;
  bool recording_ = false;
  bool busy_ = false;
  bool wide_ = false;
};

// The children of a node being recorded, with partials of type V: plain numbers on the
// first-order path, four-component numbers while forward directions are carried. A number
// enters the node as a child only when its node is live on the recording tape.
template <class V>
class NodeBuilder;

template <>
class NodeBuilder<double> {
 public:
  using Value = double;
  NodeBuilder(TapeNode& node, Tape& tape) : node_(node), tape_(tape), now_(tape.stamp()) {}

  [[gnu::always_inline]] void add(TapeNode* child, TapeStamp s, double partial) const {
    if (tape_.owns(child, s, now_)) add_live(child, partial);
  }
  // A child already known to be a live node of the tape.
  [[gnu::always_inline]] void add_live(TapeNode* child, double partial) const {
    node_.add_child(child, partial, tape_.overflow_arena());
  }
  void close() const { tape_.close_node(&node_); }

 private:
  TapeNode& node_;
  Tape& tape_;
  const TapeStamp now_;
};

template <>
class NodeBuilder<Fwd2> {
 public:
  using Value = Fwd2;
  NodeBuilder(TapeNode& node, Tape& tape) : node_(node), tape_(tape), now_(tape.stamp()) {}

  void add(TapeNode* child, TapeStamp s, const Fwd2& partial) const {
    if (tape_.owns(child, s, now_)) add_live(child, partial);
  }
  void add_live(TapeNode* child, const Fwd2& partial) const {
    run_ = tape_.add_wide_child(node_, run_, child, partial);
  }
  void close() const { tape_.close_wide(&node_, run_); }

 private:
  TapeNode& node_;
  Tape& tape_;
  const TapeStamp now_;
  mutable WideChild* run_ = nullptr;  // the children so far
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
