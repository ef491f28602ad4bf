// The plain values of a list of numbers, derivatives and tape nodes dropped.
#pragma once

#include <span>
#include <vector>

#include "ad/scalar.hpp"

namespace kestrix::math {

template <class Num>
[[nodiscard]] std::vector<double> collect_values(std::span<const Num> numbers) {
  std::vector<double> values;
  values.reserve(numbers.size());
  for (const Num& x : numbers) values.push_back(ad::value(x));
  return values;
}

}  // namespace kestrix::math
