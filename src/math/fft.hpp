// In-place radix-2 Fourier transform of complex sequences held as (real, imaginary) pairs.
#pragma once

#include <span>
#include <utility>

#include "ad/dual.hpp"

#include "utils/errors.hpp"

namespace kestrix::math {

template <class Num>
using ComplexPair = std::pair<Num, Num>;  // (real part, imaginary part)

// forward: X_k = sum_j x_j e^(-2 pi i jk/n); otherwise the same with +i and no normalisation.
// Lengths 0 and 1 are left as they are; other lengths must be powers of two.
template <class Num>
[[nodiscard]] utils::Result<void> fft_core(std::span<ComplexPair<Num>> data, bool forward);

extern template utils::Result<void> fft_core<double>(std::span<ComplexPair<double>>, bool);
extern template utils::Result<void> fft_core<ad::Dual>(std::span<ComplexPair<ad::Dual>>, bool);

}  // namespace kestrix::math
