// The per-thread tape: creation at first use, removal of nodes and the reverse sweep.
#include "ad/tape.hpp"

#include <algorithm>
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

Tape::Tape() : nodes_(kBlockSize), id_(g_next_tape_id.fetch_add(1, std::memory_order_relaxed)) {
  live_.reserve(4);
  live_.push_back(Generation{generation_, 0});
}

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

void Tape::add_prepared_child(PreparedNode& prepared, TapeNode* child, TapeStamp s,
                              const Fwd2& partial) {
  if (!owns(child, s)) return;
  refresh_prepared(prepared);
  prepared.node.add_child(child, partial);
}

TapeNode* Tape::append(PreparedNode&& prepared) {
  TapeNode& p = prepared.node;
  if (!recording_) {
    overflow_.drop(p.overflow, p.overflow_count());
    p.overflow = nullptr;
    return nullptr;
  }
  refresh_prepared(prepared);
  TapeNode* n = open_node();
  const std::uint64_t at = n->index;
  *n = p;
  n->index = at;
  p.overflow = nullptr;
  close_node(n);
  return n;
}

std::size_t Tape::lowest_rewind_since(std::uint64_t g) const {
  // Every rewind since g left a generation starting at its position unless a later one went
  // lower still, so the first generation after g in the list starts at the lowest of them.
  const auto after =
      std::upper_bound(live_.begin(), live_.end(), g,
                       [](std::uint64_t v, const Generation& x) { return v < x.generation; });
  return after == live_.end() ? len() : after->start;
}

void Tape::refresh_prepared(PreparedNode& p) const {
  if (p.stamp == stamp()) [[likely]]
    return;
  // Every child was live when it was added; one that a rewind removed since lies at or above
  // the lowest rewind. A node prepared for another tape keeps nothing.
  const bool same_tape = p.stamp.tape == id_;
  const std::size_t limit = same_tape ? lowest_rewind_since(p.stamp.generation) : 0;
  TapeNode& n = p.node;
  std::uint32_t kept = 0;
  for (std::uint32_t k = 0; k < n.count; ++k) {
    TapeNode* const c = n.child(k);
    if (!same_tape || c->index >= limit) continue;
    const Fwd2 partial = n.partial(k);
    if (kept < 4) {
      n.children[kept] = c;
      n.partials[kept] = partial;
    } else {
      n.overflow[kept - 4] = OverflowChild{c, partial};  // moves down within the node's own run
    }
    ++kept;
  }
  n.count = kept;
  p.stamp = stamp();
}

void Tape::rewind_to(std::size_t n) {
  if (n > len()) nodes_.rewind_to(n);  // reports the violated invariant
  const bool removes = n < len();
  // The generations that started at n or above have no node left. Room for the one that
  // starts at n is made before anything changes (and exists already after set_mark).
  std::size_t keep = live_.size();
  while (removes && keep > 0 && live_[keep - 1].start >= n) --keep;
  if (removes && keep == live_.capacity()) live_.reserve(2 * keep);
  // The overflow arena goes back to the end of the last run that stays.
  while (!overflowed_.empty() && overflowed_.back().node >= n) overflowed_.pop_back();
  overflow_.rewind_to(overflowed_.empty() ? OverflowArena::Position{} : overflowed_.back().end);
  if (removes) {
    // Numbers of the removed nodes become constants; the nodes recorded from now on belong to
    // a new generation.
    live_.resize(keep);
    ++generation_;
    live_.push_back(Generation{generation_, n});
  }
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

void Tape::clear_adjoints(std::size_t lo, std::size_t hi) {
  if (hi > len()) hi = len();
  const std::size_t bs = nodes_.block_size();
  for (std::size_t i = lo; i < hi; ++i) nodes_.block(i / bs)[i % bs].adjoint = Fwd2{};
}

}  // namespace kestrix::ad
