// A constant operand of an expression: a four-component number that never has a node.
#pragma once

#include "ad/forward.hpp"

namespace kestrix::ad {

class Const {
 public:
  constexpr Const() = default;
  constexpr explicit Const(double k) : v_(fwd_const(k)) {}
  constexpr explicit Const(const Fwd2& v) : v_(v) {}

  [[nodiscard]] constexpr const Fwd2& fwd() const { return v_; }
  [[nodiscard]] constexpr double value() const { return v_.val.val; }

  // A constant takes no part in the sweep.
  template <class B, class W>
  void push_adj(const B&, const W&) const {}

 private:
  Fwd2 v_{};
};

}  // namespace kestrix::ad
