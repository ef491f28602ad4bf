// The per-thread tape: creation at first use, removal of nodes and the reverse sweep.
#include "ad/tape.hpp"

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

Tape::~Tape() = default;

void TapeNode::add_overflow(TapeNode* child, const Fwd2& partial) {
  OverflowArena& arena = Tape::thread().overflow_arena();
  overflow = arena.extend(overflow, count - 4, OverflowChild{child, partial});
}

void Tape::Access::busy_fatal() {
  utils::fatal("the tape of this thread is already in use by another tape operation");
}

Dual Tape::new_leaf(double value) { return Dual(fwd_const(value), Tape::new_leaf()); }

std::optional<std::size_t> Tape::index_of(const TapeNode* n) const {
  const std::size_t at = nodes_.position_of(n);
  if (at == BlockList<TapeNode>::npos || at >= len()) return std::nullopt;
  return at;
}

TapeNode* Tape::append(TapeNode&& prepared) {
  if (!recording_) {
    overflow_.drop(prepared.overflow, prepared.overflow_count());
    prepared.overflow = nullptr;
    return nullptr;
  }
  TapeNode* n = open_node();
  const std::uint64_t at = n->index;
  *n = prepared;
  n->index = at;
  prepared.overflow = nullptr;
  keep_own_children(*n);
  close_node(n);
  return n;
}

void Tape::drop_foreign_children(TapeNode& n) {
  std::uint32_t kept = 0;
  for (std::uint32_t k = 0; k < n.count; ++k) {
    TapeNode* const c = n.child(k);
    if (!holds(c)) continue;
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
}

void Tape::rewind_to(std::size_t n) {
  if (n > len()) nodes_.rewind_to(n);  // reports the violated invariant
  // The overflow arena goes back to the end of the last run that stays.
  while (!overflowed_.empty() && overflowed_.back().node >= n) overflowed_.pop_back();
  overflow_.rewind_to(overflowed_.empty() ? OverflowArena::Position{} : overflowed_.back().end);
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
