// One recorded operation on the tape: its children with their partials and its adjoint.
#pragma once

#include <cstdint>

#include "ad/forward.hpp"
#include "ad/overflowarena.hpp"

namespace kestrix::ad {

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

  // Adds adjoint · partial into every child's adjoint: inline children first, then the
  // overflow list. The node's own adjoint is left as it is.
  void propagate_into() const {
    const Fwd2 a = adjoint;
    const std::uint32_t inl = count < 4 ? count : 4;
    for (std::uint32_t k = 0; k < inl; ++k) children[k]->adjoint += a * partials[k];
    if (count > 4) [[unlikely]] {
      for (std::uint32_t k = 0; k < count - 4; ++k) {
        overflow[k].node->adjoint += a * overflow[k].partial;
      }
    }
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
