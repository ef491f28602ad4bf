// Fixed partials that tie derived numbers to a list of inputs (a solved curve's factors to its
// quotes), kept as each row's significant entries so that putting them on a fresh tape writes a
// row's children in one go rather than testing and appending every entry of the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ad/dual.hpp"

namespace kestrix::ad {

class InputLinks {
 public:
  // Entries of this magnitude or below are structural zeros: they would only lengthen the tape.
  static constexpr double kNegligible = 1e-16;

  InputLinks() = default;
  // Row j ties number j to the first `inputs` entries of rows[j] (fewer when the row is shorter)
  // whose magnitude exceeds kNegligible, in input order.
  InputLinks(std::span<const std::vector<double>> rows, std::size_t inputs);

  [[nodiscard]] std::size_t rows() const { return starts_.size() - 1; }

  // Each numbers[j] (j below rows()) keeps its value and becomes a function of `inputs` through
  // row j: one node whose children are the linked inputs that are live on the calling thread's
  // tape, a constant when there is none or the tape does not record. Forward parts are summed
  // along the links when some input carries directions. `inputs` holds at least the count given
  // at construction. Returns whether some input carries directions: when none does, no tied
  // number does either.
  bool tie(std::span<Dual> numbers, std::span<const Dual> inputs) const;

 private:
  struct Link {
    std::uint32_t input;
    double partial;
  };

  [[nodiscard]] std::span<const Link> row(std::size_t j) const {
    return std::span(links_).subspan(starts_[j], starts_[j + 1] - starts_[j]);
  }
  // The general way, one child at a time through a NodeWriter.
  void tie_each(std::span<Dual> numbers, std::span<const Dual> inputs, bool directions) const;

  std::vector<std::size_t> starts_{0};  // row j's links are [starts_[j], starts_[j + 1])
  std::vector<Link> links_;
  std::size_t inputs_ = 0;
};

}  // namespace kestrix::ad
