// The sweep from one result and the reading of adjoints.
#include "ad/dual.hpp"

namespace kestrix::ad {

utils::Result<void> Dual::backward_to_mark() const {
  if (node_ == nullptr) return std::unexpected(utils::KXError::node_not_indexed());
  return Tape::with_tape([&](Tape& t) -> utils::Result<void> {
    if (!t.owns(node_, stamp_)) return std::unexpected(utils::KXError::node_not_indexed());
    if (node_->index < t.mark()) {
      node_->adjoint += fwd_const(1.0);
    } else {
      node_->adjoint = fwd_const(1.0);
    }
    t.propagate_to_mark();
    return {};
  });
}

utils::Result<Fwd2> Dual::adjoint() const {
  if (node_ == nullptr) return std::unexpected(utils::KXError::node_not_indexed());
  return Tape::with_tape([&](Tape& t) -> utils::Result<Fwd2> {
    if (!t.owns(node_, stamp_)) return std::unexpected(utils::KXError::node_not_indexed());
    return node_->adjoint;
  });
}

}  // namespace kestrix::ad
