// One recorded operation on the tape: its children with their first-order partials and the
// value component of its adjoint, in one cache line.
#pragma once

#include <cstdint>

#include "ad/overflowarena.hpp"

namespace kestrix::ad {

// Up to three children (the arity of most recorded formulas) sit inline; a node with more keeps
// all of them, in recording order, in one run of the tape's overflow arena. While the tape
// carries forward directions, the four-component partials and the other adjoint components of
// a node live beside it on the tape (Tape::WideSlot). The node is trivially constructible so
// that a fresh arena block costs no initialisation: the tape resets a slot when it hands it out.
struct alignas(64) TapeNode {
  static constexpr std::uint32_t kInline = 3;
  struct Inline {
    TapeNode* node[kInline];
    double partial[kInline];
  };

  std::uint32_t index;  // position on the tape; a tape of 2^32 nodes would not fit in memory
  std::uint32_t count;  // children, inline or in the run
  double adjoint;       // value component of the adjoint
  union {
    Inline inl;               // count <= kInline
    OverflowChild* overflow;  // count > kInline
  };

  void reset(std::uint32_t at) {
    index = at;
    count = 0;
    adjoint = 0.0;
  }

  [[gnu::always_inline]] void add_child(TapeNode* child, double partial,
                                        OverflowArena<OverflowChild>& arena) {
    if (count < kInline) [[likely]] {
      inl.node[count] = child;
      inl.partial[count] = partial;
    } else {
      add_overflow(child, partial, arena);
    }
    ++count;
  }

  // Adds adjoint · partial into every child's adjoint, in recording order; the node's own
  // adjoint is left as it is.
  void propagate_into() const {
    double unused = 0.0;
    (void)propagate(adjoint, nullptr, unused);
  }

  // The same with the node's adjoint given as a. When `below` is among the children, returns
  // true with its new adjoint in below_adjoint (the last one written, if it occurs twice).
  bool propagate(double a, const TapeNode* below, double& below_adjoint) const {
    bool found = false;
    auto step = [&](TapeNode* c, double p) {
      const double sum = c->adjoint + a * p;
      c->adjoint = sum;
      if (c == below) {
        below_adjoint = sum;
        found = true;
      }
    };
    // One dispatch on the count, not a test per inline child.
    static_assert(kInline == 3, "the cases list every inline count");
    switch (count) {
      case 0: break;
      case 1: step(inl.node[0], inl.partial[0]); break;
      case 2:
        step(inl.node[0], inl.partial[0]);
        step(inl.node[1], inl.partial[1]);
        break;
      case 3:
        step(inl.node[0], inl.partial[0]);
        step(inl.node[1], inl.partial[1]);
        step(inl.node[2], inl.partial[2]);
        break;
      default:
        for (std::uint32_t k = 0; k < count; ++k) step(overflow[k].node, overflow[k].partial);
    }
    return found;
  }

  // The first-order children of the node (what the node itself holds).
  [[nodiscard]] TapeNode* first_order_child(std::uint32_t k) const {
    return count <= kInline ? inl.node[k] : overflow[k].node;
  }
  [[nodiscard]] double first_order_partial(std::uint32_t k) const {
    return count <= kInline ? inl.partial[k] : overflow[k].partial;
  }
  // Child k and its partial as the sweep sees them, four-component partials included (defined
  // with the tape, whose node this is).
  [[nodiscard]] TapeNode* child(std::uint32_t k) const;
  [[nodiscard]] Fwd2 partial(std::uint32_t k) const;
  [[nodiscard]] std::uint32_t overflow_count() const { return count > kInline ? count : 0; }

 private:
  // The fourth child moves the three inline ones into a run of their own.
  [[gnu::noinline]] void add_overflow(TapeNode* child, double partial, OverflowArena<OverflowChild>& arena) {
    if (count == kInline) {
      const OverflowChild moved[kInline] = {{inl.node[0], inl.partial[0]},
                                            {inl.node[1], inl.partial[1]},
                                            {inl.node[2], inl.partial[2]}};
      overflow = arena.relocate(moved, kInline, OverflowChild{child, partial});
    } else {
      overflow = arena.extend(overflow, count, OverflowChild{child, partial});
    }
  }
};

static_assert(sizeof(TapeNode) == 64);

}  // namespace kestrix::ad
