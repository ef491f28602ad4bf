// The per-thread reverse-mode tape: nodes in blocks of 4096 that never move, a mark, and a
// recording flag that is off until a caller starts recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ad/blocklist.hpp"
#include "ad/forward.hpp"
#include "ad/node.hpp"
#include "utils/errors.hpp"

namespace kestrix::ad {

class Dual;
class Tape;

namespace detail {
// Plain pointer, constant-initialised, so that reaching the thread's tape is one TLS load.
inline constinit thread_local Tape* t_tape = nullptr;
Tape& make_thread_tape();
}  // namespace detail

class Tape {
 public:
  static constexpr std::size_t kBlockSize = 4096;

  Tape() : nodes_(kBlockSize) {}
  ~Tape();
  Tape(const Tape&) = delete;
  Tape& operator=(const Tape&) = delete;

  // ---- The calling thread's tape (made on first use, destroyed at thread end).
  static Tape& thread() {
    if (Tape* t = detail::t_tape) [[likely]] return *t;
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

  static void set_mark_fwd() { with_tape([](Tape& t) { t.set_mark(); }); }
  static void reset_mark_fwd() { with_tape([](Tape& t) { t.reset_mark(); }); }
  static void rewind_to_init_fwd() { with_tape([](Tape& t) { t.rewind_to_init(); }); }
  static void start_recording_fwd() { with_tape([](Tape& t) { t.start_recording(); }); }
  static void stop_recording_fwd() { with_tape([](Tape& t) { t.stop_recording(); }); }
  static void rewind_to_mark_fwd() { with_tape([](Tape& t) { t.rewind_to_mark(); }); }
  static void propagate_to_mark_fwd() { with_tape([](Tape& t) { t.propagate_to_mark(); }); }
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
  // The position of a node on this tape, or none when the reference is not a live node
  // here (removed by a rewind, or from another tape). Never reads through the reference.
  [[nodiscard]] std::optional<std::size_t> index_of(const TapeNode* n) const;
  // Whether a node reference points into this tape's arena. A number recorded on another
  // thread's tape fails this test and is taken as a constant here, so that no sweep on this
  // thread ever writes into (or through) another thread's nodes.
  [[nodiscard]] bool holds(const TapeNode* n) const { return nodes_.holds(n); }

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
  // Drops the children of a node being built whose nodes are not on this tape (numbers
  // recorded on another thread count as constants here), keeping the others in order.
  void keep_own_children(TapeNode& n) {
    const std::uint32_t inl = n.count < 4 ? n.count : 4;
    bool own = n.count <= 4;
    for (std::uint32_t k = 0; k < inl; ++k) own &= nodes_.holds_quick(n.children[k]);
    if (!own) [[unlikely]] drop_foreign_children(n);
  }
  void close_node(TapeNode* n) {
    if (n->count > 4) [[unlikely]] {
      overflowed_.push_back(Overflowed{n->index, overflow_.position()});
    }
  }
  [[nodiscard]] OverflowArena& overflow_arena() { return overflow_; }

  // Appends a node prepared off the tape (children, partials and count set; adjoint zero).
  // Returns none when not recording, giving back the prepared node's overflow run.
  TapeNode* append(TapeNode&& prepared);

  void set_mark() { mark_ = len(); }
  void reset_mark() { mark_ = 0; }
  void rewind_to_init() {
    rewind_to(0);
    mark_ = 0;
  }
  void start_recording() {
    rewind_to_init();
    recording_ = true;
  }
  void stop_recording() { recording_ = false; }
  void rewind_to_mark() {
    if (len() > mark_) rewind_to(mark_);
  }
  // The exact form of keep_own_children, for nodes with many children or a child that is not
  // in the blocks tried first.
  void drop_foreign_children(TapeNode& n);
  // Removes the nodes from position n on; n above the length is a violated invariant.
  void rewind_to(std::size_t n);

  // Reverse sweep over the nodes from the last one down to the mark, the mark included.
  void propagate_to_mark() { propagate_range(mark_, len()); }
  // Reverse sweep over the nodes below the mark, carrying what accumulated there to the start.
  void propagate_mark_to_start() { propagate_range(0, mark_ < len() ? mark_ : len()); }
  void propagate_range(std::size_t lo, std::size_t hi);

  // Exclusive access to one tape for the guard's lifetime.
  class Access {
   public:
    explicit Access(Tape& t) : t_(t) {
      if (t_.busy_) [[unlikely]] busy_fatal();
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

  BlockList<TapeNode> nodes_;
  OverflowArena overflow_;
  std::vector<Overflowed> overflowed_;  // in append order
  std::size_t mark_ = 0;
  bool recording_ = false;
  bool busy_ = false;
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
