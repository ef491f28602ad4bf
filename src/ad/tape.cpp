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
  KX_THREAD_LOCAL static inline constinit bool t_tape_gone = false;
};
KX_THREAD_LOCAL constinit utils::ThreadState<TapeOwner> t_owner;

}  // namespace

Tape& make_thread_tape() {
  if (TapeOwner::t_tape_gone) utils::fatal("the tape of this thread has already been destroyed");
  auto tape = std::make_unique<Tape>();
  TapeOwner& owner = t_owner.get();
  owner.tape = std::move(tape);
  t_tape = owner.tape.get();
  return *t_tape;
}

void seed_forward() {
  t_forward = true;
  if (t_tape != nullptr) t_tape->widen();
}

void end_forward() {
  t_forward = false;
  if (t_tape != nullptr) t_tape->narrow_if_empty();
}

}  // namespace detail

namespace {
// Tape ids are handed out once in the life of the process; 0 stays for "no tape".
std::atomic<std::uint64_t> g_next_tape_id{1};
}  // namespace

Tape::Tape() : nodes_(kBlockSize), id_(g_next_tape_id.fetch_add(1, std::memory_order_relaxed)) {
  live_.reserve(4);
  live_.push_back(Generation{generation_, 0});
  wide_ = detail::t_forward;
}

Tape::~Tape() = default;

TapeNode* TapeNode::child(std::uint32_t k) const { return Tape::thread().child_of(*this, k); }
Fwd2 TapeNode::partial(std::uint32_t k) const { return Tape::thread().partial_of(*this, k); }

TapeNode* Tape::child_of(const TapeNode& n, std::uint32_t k) const {
  if (wide_ && slots_[n.index].children != nullptr) return slots_[n.index].children[k].node;
  return n.first_order_child(k);
}

Fwd2 Tape::partial_of(const TapeNode& n, std::uint32_t k) const {
  if (wide_ && slots_[n.index].children != nullptr) return slots_[n.index].children[k].partial;
  return fwd_const(n.first_order_partial(k));
}

void Tape::seed_adjoint(TapeNode& n, bool add) {
  // The same operations on every component as an assignment or addition of [1, 0, 0, 0].
  if (add) {
    n.adjoint += 1.0;
  } else {
    n.adjoint = 1.0;
  }
  if (!wide_) return;
  WideSlot& s = slots_[n.index];
  if (add) {
    s.d1 += 0.0;
    s.d2 += 0.0;
    s.d12 += 0.0;
  } else {
    s.d1 = s.d2 = s.d12 = 0.0;
  }
}

void Tape::widen() {
  if (wide_) return;
  slots_.assign(len(), WideSlot{});
  wide_ = true;
}

void Tape::narrow_if_empty() {
  if (!wide_ || detail::t_forward || len() > 0) return;
  slots_.clear();
  wide_ = false;
}

void Tape::Access::busy_fatal() {
  utils::fatal("the tape of this thread is already in use by another tape operation");
}

Dual Tape::new_leaf(double value) { return Dual::new_leaf(value); }

void Tape::add_prepared_child(PreparedNode& prepared, TapeNode* child, TapeStamp s,
                              const Fwd2& partial) {
  if (!owns(child, s)) return;
  refresh_prepared(prepared);
  prepared.children.push_back(WideChild{child, partial});
}

TapeNode* Tape::append(PreparedNode&& prepared) {
  if (!recording_) return nullptr;
  refresh_prepared(prepared);
  TapeNode* n = open_node();
  if (detail::t_forward) {
    const NodeBuilder<Fwd2> builder(*n, *this);
    for (const WideChild& c : prepared.children) builder.add_live(c.node, c.partial);
    builder.close();
  } else {
    const NodeBuilder<double> builder(*n, *this);
    for (const WideChild& c : prepared.children) builder.add_live(c.node, c.partial.val.val);
    builder.close();
  }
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
  std::erase_if(p.children, [&](const WideChild& c) { return !same_tape || c.node->index >= limit; });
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
  overflow_.rewind_to(overflowed_.empty() ? OverflowArena<OverflowChild>::Position{}
                                          : overflowed_.back().overflow_end);
  wide_children_.rewind_to(overflowed_.empty() ? OverflowArena<WideChild>::Position{}
                                               : overflowed_.back().wide_end);
  if (wide_) slots_.resize(n);
  if (removes) {
    // Numbers of the removed nodes become constants; the nodes recorded from now on belong to
    // a new generation.
    live_.resize(keep);
    ++generation_;
    live_.push_back(Generation{generation_, n});
  }
  nodes_.rewind_to(n);
  if (mark_ > n) mark_ = n;
  narrow_if_empty();
}

void Tape::propagate_range(std::size_t lo, std::size_t hi) {
  if (hi <= lo) return;
  if (wide_) [[unlikely]] {
    propagate_wide(lo, hi);
  } else {
    propagate_first_order(lo, hi);
  }
}

void Tape::propagate_first_order(std::size_t lo, std::size_t hi) {
  const std::size_t bs = nodes_.block_size();
  std::size_t i = hi;
  while (i > lo) {
    // Walk one block at a time, from the last node down.
    const std::size_t b = (i - 1) / bs;
    const std::size_t first = b * bs > lo ? b * bs : lo;
    TapeNode* const base = nodes_.block(b);
    TapeNode* const stop = base + (first - b * bs);
    // What a node wrote into the adjoint of the node just below it, the next one visited, is
    // handed over in a register: a sum built term by term then does not wait on memory at
    // every term. The walk holds at least one node; the lowest hands nothing over.
    double carried = 0.0;
    bool has_carried = false;
    TapeNode* n = base + (i - b * bs) - 1;
    for (; n != stop; --n) {
      const double a = has_carried ? carried : n->adjoint;
      has_carried = n->propagate(a, n - 1, carried);
    }
    (void)n->propagate(has_carried ? carried : n->adjoint, nullptr, carried);
    i = first;
  }
}

void Tape::propagate_wide(std::size_t lo, std::size_t hi) {
  // child += a · p by the four-component rules, the value component kept in the node.
  const auto add = [&](TapeNode* c, const Fwd2& a, const Fwd2& p) {
    WideSlot& s = slots_[c->index];
    Fwd2 x = make_fwd(c->adjoint, s.d1, s.d2, s.d12);
    x += a * p;
    c->adjoint = x.val.val;
    s.d1 = x.val.der;
    s.d2 = x.der.val;
    s.d12 = x.der.der;
  };
  for (std::size_t i = hi; i-- > lo;) {
    const TapeNode& n = nodes_[i];
    const WideSlot& s = slots_[i];
    const Fwd2 a = make_fwd(n.adjoint, s.d1, s.d2, s.d12);
    if (s.children != nullptr) {
      for (std::uint32_t k = 0; k < n.count; ++k) add(s.children[k].node, a, s.children[k].partial);
    } else {
      for (std::uint32_t k = 0; k < n.count; ++k)
        add(n.first_order_child(k), a, fwd_const(n.first_order_partial(k)));
    }
  }
}

void Tape::clear_adjoints(std::size_t lo, std::size_t hi) {
  if (hi > len()) hi = len();
  const std::size_t bs = nodes_.block_size();
  for (std::size_t i = lo; i < hi; ++i) {
    nodes_.block(i / bs)[i % bs].adjoint = 0.0;
    if (wide_) slots_[i].d1 = slots_[i].d2 = slots_[i].d12 = 0.0;
  }
}

}  // namespace kestrix::ad
