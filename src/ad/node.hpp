// One recorded operation on the tape: its children with their partials and its adjoint.
#pragma once

#include <cstdint>
#include <vector>

#include "ad/forward.hpp"

namespace kestrix::ad {

struct TapeNode;

// A child beyond the fourth, kept in the node's overflow list in recording order.
struct OverflowChild {
  TapeNode* node;
  Fwd2 partial;
};

// Children live in four inline slots; only the fifth and later ones allocate. The node is
// trivially constructible so that a fresh arena block costs no initialisation: the tape
// resets a slot when it hands it out.
struct TapeNode {
  std::vector<OverflowChild>* overflow;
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
      if (overflow == nullptr) overflow = new std::vector<OverflowChild>();
      overflow->push_back(OverflowChild{child, partial});
    }
    ++count;
  }

  void release_overflow() {
    delete overflow;
    overflow = nullptr;
  }

  // Adds adjoint · partial into every child's adjoint: inline children first, then the
  // overflow list. The node's own adjoint is left as it is.
  void propagate_into() const {
    const Fwd2 a = adjoint;
    const std::uint32_t inl = count < 4 ? count : 4;
    for (std::uint32_t k = 0; k < inl; ++k) children[k]->adjoint += a * partials[k];
    if (count > 4) [[unlikely]] {
      for (const OverflowChild& c : *overflow) c.node->adjoint += a * c.partial;
    }
  }

  [[nodiscard]] TapeNode* child(std::uint32_t k) const {
    return k < 4 ? children[k] : (*overflow)[k - 4].node;
  }
  [[nodiscard]] const Fwd2& partial(std::uint32_t k) const {
    return k < 4 ? partials[k] : (*overflow)[k - 4].partial;
  }
  [[nodiscard]] std::uint32_t overflow_count() const { return count > 4 ? count - 4 : 0; }
};

}  // namespace kestrix::ad
