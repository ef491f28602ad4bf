// The sweep from one result and the reading of adjoints.
#include "ad/dual.hpp"

namespace kestrix::ad {

utils::Result<void> Dual::backward_to_mark() const {
  if (node_ == nullptr) return not_indexed();
  return Tape::with_tape([&](Tape& t) -> utils::Result<void> {
    if (!t.owns(node_, stamp_)) return not_indexed();
    t.seed_adjoint(*node_, node_->index < t.mark());
    t.propagate_to_mark();
    return {};
  });
}

std::unexpected<utils::KXError> Dual::not_indexed() {
  return std::unexpected(utils::KXError::node_not_indexed());
}

}  // namespace kestrix::ad
