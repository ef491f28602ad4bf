// Putting fixed input links on the tape.
#include "ad/inputlinks.hpp"

#include <algorithm>
#include <cmath>

namespace kestrix::ad {

InputLinks::InputLinks(std::span<const std::vector<double>> rows, std::size_t inputs)
    : inputs_(inputs) {
  starts_.reserve(rows.size() + 1);
  for (const std::vector<double>& r : rows) {
    const std::size_t m = std::min(r.size(), inputs);
    for (std::size_t i = 0; i < m; ++i) {
      if (std::fabs(r[i]) > kNegligible) links_.push_back(Link{static_cast<std::uint32_t>(i), r[i]});
    }
    starts_.push_back(links_.size());
  }
}

bool InputLinks::tie(std::span<Dual> numbers, std::span<const Dual> inputs) const {
  if (inputs.size() < inputs_) utils::fatal("input links need more inputs than were given");
  const std::size_t n = std::min(numbers.size(), rows());
  numbers = numbers.first(n);
  inputs = inputs.first(inputs_);
  const bool directions = std::any_of(inputs.begin(), inputs.end(),
                                      [](const Dual& x) { return has_directions(x); });
  Tape& tape = Tape::thread();
  // The usual case, fresh leaves on a first-order recording, writes the nodes directly: the same
  // children and partials in the same order as one at a time.
  const bool direct = tape.recording() && !directions && !on_four_component_path() &&
                      std::all_of(inputs.begin(), inputs.end(), [&](const Dual& x) {
                        return tape.owns(x.node(), x.stamp());
                      });
  if (!direct) {
    tie_each(numbers, inputs, directions);
    return directions;
  }
  const Tape::Access guard(tape);
  const TapeStamp stamp = tape.stamp();
  // The lists read through locals: writing the tape's nodes could otherwise change them as far
  // as the compiler knows, and it would load them again for every row and child.
  const std::size_t* const starts = starts_.data();
  const Link* const all_links = links_.data();
  const Dual* const input = inputs.data();
  for (std::size_t j = 0; j < n; ++j) {
    const Link* const links = all_links + starts[j];
    const auto count = static_cast<std::uint32_t>(starts[j + 1] - starts[j]);
    const double value = numbers[j].value();
    if (count == 0) {
      numbers[j] = Dual(fwd_const(value));
      continue;
    }
    TapeNode* node = tape.append_first_order(count, [&](std::uint32_t k) {
      return OverflowChild{input[links[k].input].node(), links[k].partial};
    });
    numbers[j] = Dual(fwd_const(value), node, stamp);
  }
  return false;
}

void InputLinks::tie_each(std::span<Dual> numbers, std::span<const Dual> inputs,
                          bool directions) const {
  for (std::size_t j = 0; j < numbers.size(); ++j) {
    Fwd2 f = fwd_const(numbers[j].value());
    NodeWriter node;
    for (const Link& l : row(j)) {
      const Dual& x = inputs[l.input];
      if (directions) f = f + fwd_const(l.partial) * (x.fwd() - fwd_const(x.value()));
      node.add(x, l.partial);
    }
    numbers[j] = node.finish_if_any(f);
  }
}

}  // namespace kestrix::ad
