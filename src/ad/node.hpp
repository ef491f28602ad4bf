// One recorded operation on the tape: its children with their partials and its adjoint.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ad/forward.hpp"
#include "ad/overflowarena.hpp"

namespace kestrix::ad {

namespace detail {

#if defined(__SSE2__)
// A four-component adjoint as two pairs of lanes, [v, d1] and [d2, d12].
struct Lanes {
  __m128d lo;
  __m128d hi;
};
inline Lanes load_lanes(const Fwd2& x) {
  return Lanes{_mm_loadu_pd(&x.val.val), _mm_loadu_pd(&x.der.val)};
}

// The sweep's step child += a · p on pairs of lanes. Every lane performs the very operations
// of the four-component product and sum in the same order, so the result is the same to the
// bit; adding −0 is the identity that leaves a lone product as it is.
class AdjointLanes {
 public:
  explicit AdjointLanes(const Lanes& a)
      : a0_(_mm_unpacklo_pd(a.lo, a.lo)),
        a1_(_mm_unpackhi_pd(a.lo, a.lo)),
        a2_(_mm_unpacklo_pd(a.hi, a.hi)),
        a3_(_mm_unpackhi_pd(a.hi, a.hi)) {}

  // child += [a0·p0, a0·p1 + a1·p0, a0·p2 + a2·p0, (a0·p3 + a1·p2) + (a2·p1 + a3·p0)];
  // returns the child's new adjoint.
  Lanes add_times(Fwd2& child, const Fwd2& p) const {
    const __m128d nz = _mm_set1_pd(-0.0);
    const __m128d p01 = _mm_loadu_pd(&p.val.val);
    const __m128d p23 = _mm_loadu_pd(&p.der.val);
    const __m128d r01 = _mm_add_pd(_mm_mul_pd(a0_, p01), _mm_unpacklo_pd(nz, _mm_mul_pd(a1_, p01)));
    const __m128d u = _mm_add_pd(_mm_mul_pd(a0_, p23), _mm_unpacklo_pd(nz, _mm_mul_pd(a1_, p23)));
    const __m128d v = _mm_add_pd(_mm_mul_pd(a2_, p01), _mm_unpacklo_pd(nz, _mm_mul_pd(a3_, p01)));
    const Lanes sum{_mm_add_pd(_mm_loadu_pd(&child.val.val), r01),
                    _mm_add_pd(_mm_loadu_pd(&child.der.val), _mm_add_pd(u, v))};
    _mm_storeu_pd(&child.val.val, sum.lo);
    _mm_storeu_pd(&child.der.val, sum.hi);
    return sum;
  }

 private:
  __m128d a0_, a1_, a2_, a3_;
};
#else
using Lanes = Fwd2;
inline Lanes load_lanes(const Fwd2& x) { return x; }

class AdjointLanes {
 public:
  explicit AdjointLanes(const Lanes& a) : a_(a) {}
  Lanes add_times(Fwd2& child, const Fwd2& p) const {
    child += a_ * p;
    return child;
  }

 private:
  Fwd2 a_;
};
#endif

}  // namespace detail

// Children live in four inline slots; the fifth and later ones form one contiguous run in the
// tape's overflow arena. The node is trivially constructible so that a fresh arena block costs
// no initialisation: the tape resets a slot when it hands it out.
struct TapeNode {
  OverflowChild* overflow;
  TapeNode* children[4];
  Fwd2 partials[4];
  Fwd2 adjoint;
  std::uint64_t index;
  std::uint32_t count;

  void reset(std::uint64_t at) {
    overflow = nullptr;
    adjoint = Fwd2{};
    index = at;
    count = 0;
  }

  void add_child(TapeNode* child, const Fwd2& partial) {
    if (count < 4) [[likely]] {
      children[count] = child;
      partials[count] = partial;
    } else {
      add_overflow(child, partial);
    }
    ++count;
  }
  // Appends to the run in the calling thread's tape arena (defined with the tape).
  void add_overflow(TapeNode* child, const Fwd2& partial);
  // add_child with the tape's arena given, for callers that hold the tape while they add many
  // children: no lookup of the thread's tape per child.
  void add_child(TapeNode* child, const Fwd2& partial, OverflowArena& arena) {
    if (count < 4) [[likely]] {
      children[count] = child;
      partials[count] = partial;
    } else {
      overflow = arena.extend(overflow, count - 4, OverflowChild{child, partial});
    }
    ++count;
  }

  // Adds adjoint · partial into every child's adjoint: inline children first, then the
  // overflow list. The node's own adjoint is left as it is.
  void propagate_into() const {
    detail::Lanes unused{};
    (void)propagate(detail::load_lanes(adjoint), nullptr, unused);
  }

  // The same with the node's adjoint given as a. When `below` is among the children, returns
  // true with its new adjoint in below_adjoint (the last one written, if it occurs twice).
  bool propagate(const detail::Lanes& a, const TapeNode* below,
                 detail::Lanes& below_adjoint) const {
    const detail::AdjointLanes lanes(a);
    bool found = false;
    const std::uint32_t inl = count < 4 ? count : 4;
    for (std::uint32_t k = 0; k < inl; ++k) {
      const detail::Lanes sum = lanes.add_times(children[k]->adjoint, partials[k]);
      if (children[k] == below) {
        below_adjoint = sum;
        found = true;
      }
    }
    if (count > 4) [[unlikely]] {
      for (std::uint32_t k = 0; k < count - 4; ++k) {
        const detail::Lanes sum = lanes.add_times(overflow[k].node->adjoint, overflow[k].partial);
        if (overflow[k].node == below) {
          below_adjoint = sum;
          found = true;
        }
      }
    }
    return found;
  }

  [[nodiscard]] TapeNode* child(std::uint32_t k) const {
    return k < 4 ? children[k] : overflow[k - 4].node;
  }
  [[nodiscard]] const Fwd2& partial(std::uint32_t k) const {
    return k < 4 ? partials[k] : overflow[k - 4].partial;
  }
  [[nodiscard]] std::uint32_t overflow_count() const { return count > 4 ? count - 4 : 0; }
};

}  // namespace kestrix::ad
