// The per-thread tape: creation at first use, removal of nodes and the reverse sweep.
#include "ad/tape.hpp"

#include <atomic>
#include <memory>

#include "ad/dual.hpp"

namespace kestrix::ad {

namespace detail {
namespace {

// Owns the thread's tape; its destructor runs at thread end and leaves the slot unusable.
struct TapeOwner {
  std::unique_ptr<Tape> tape;
  ~TapeOwner() {
    t_tape = nullptr;
    t_tape_gone = true;
  }
  static thread_local bool t_tape_gone;
};
thread_local bool TapeOwner::t_tape_gone = false;
thread_local TapeOwner t_owner;

}  // namespace

Tape& make_thread_tape() {
  if (TapeOwner::t_tape_gone) utils::fatal("the tape of this thread has already been destroyed");
  t_owner.tape = std::make_unique<Tape>();
  t_tape = t_owner.tape.get();
  return *t_tape;
}

}  // namespace detail

namespace {
// Tape ids are handed out once in the life of the process; 0 stays for "no tape".
std::atomic<std::uint64_t> g_next_tape_id{1};
}  // namespace

Tape::Tape() : nodes_(kBlockSize), id_(g_next_tape_id.fetch_add(1, std::memory_order_relaxed)) {}

Tape::~Tape() = default;

void TapeNode::add_overflow(TapeNode* child, const Fwd2& partial) {
  OverflowArena& arena = Tape::thread().overflow_arena();
  overflow = arena.extend(overflow, count - 4, OverflowChild{child, partial});
}

void Tape::Access::busy_fatal() {
  utils::fatal("the tape of this thread is already in use by another tape operation");
}

Dual Tape::new_leaf(double value) {
  return with_tape([&](Tape& t) { return Dual(fwd_const(value), t.push_leaf(), t.stamp()); });
}

void Tape::add_prepared_child(TapeNode& prepared, TapeNode* child, TapeStamp s,
                              const Fwd2& partial) {
  if (!owns(child, s)) return;
  refresh_prepared(prepared);
  prepared.add_child(child, partial);
}

TapeNode* Tape::append(TapeNode&& prepared) {
  if (!recording_) {
    overflow_.drop(prepared.overflow, prepared.overflow_count());
    prepared.overflow = nullptr;
    return nullptr;
  }
  refresh_prepared(prepared);
  TapeNode* n = open_node();
  const std::uint64_t at = n->index;
  *n = prepared;
  n->index = at;
  n->generation = generation_;
  prepared.overflow = nullptr;
  close_node(n);
  return n;
}

void Tape::refresh_prepared(TapeNode& n) const {
  if (n.index == id_ && n.generation == generation_) [[likely]] return;
  // Every child was live when it was added, at the prepared generation or before; one that
  // a rewind removed since lies beyond the length or its slot holds a later generation.
  // A node prepared for another tape keeps nothing.
  const bool same_tape = n.index == id_;
  std::uint32_t kept = 0;
  for (std::uint32_t k = 0; k < n.count; ++k) {
    TapeNode* const c = n.child(k);
    // A slot recorded again after the preparation holds a later generation.
    if (!same_tape || c->index >= len() || c->generation > n.generation) continue;
    const Fwd2 p = n.partial(k);
    if (kept < 4) {
      n.children[kept] = c;
      n.partials[kept] = p;
    } else {
      n.overflow[kept - 4] = OverflowChild{c, p};  // moves down within the node's own run
    }
    ++kept;
  }
  n.count = kept;
  n.index = id_;
  n.generation = generation_;
}

void Tape::rewind_to(std::size_t n) {
  if (n > len()) nodes_.rewind_to(n);  // reports the violated invariant
  // The overflow arena goes back to the end of the last run that stays.
  while (!overflowed_.empty() && overflowed_.back().node >= n) overflowed_.pop_back();
  overflow_.rewind_to(overflowed_.empty() ? OverflowArena::Position{} : overflowed_.back().end);
  if (n < len()) ++generation_;  // numbers of the removed nodes become constants
  nodes_.rewind_to(n);
  if (mark_ > n) mark_ = n;
}

void Tape::propagate_range(std::size_t lo, std::size_t hi) {
  if (hi <= lo) return;
  const std::size_t bs = nodes_.block_size();
  std::size_t i = hi;
  while (i > lo) {
    // Walk one block at a time, from the last node down.
    const std::size_t b = (i - 1) / bs;
    const std::size_t first = b * bs > lo ? b * bs : lo;
    TapeNode* const base = nodes_.block(b);
    TapeNode* const stop = base + (first - b * bs);
    // What a node wrote into the adjoint of the node just below it, the next one visited, is
    // handed over in registers: a sum built term by term then does not wait on memory at
    // every term.
    detail::Lanes carried{};
    bool has_carried = false;
    for (TapeNode* n = base + (i - b * bs); n-- != stop;) {
      const detail::Lanes a = has_carried ? carried : detail::load_lanes(n->adjoint);
      has_carried = n->propagate(a, n == stop ? nullptr : n - 1, carried);
    }
    i = first;
  }
}

}  // namespace kestrix::ad
