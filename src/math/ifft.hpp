// Inverse Fourier transform, normalised by the length.
#pragma once

#include <span>

#include "math/fft.hpp"

namespace kestrix::math {

template <class Num>
[[nodiscard]] utils::Result<void> ifft(std::span<ComplexPair<Num>> data);

extern template utils::Result<void> ifft<double>(std::span<ComplexPair<double>>);
extern template utils::Result<void> ifft<ad::Dual>(std::span<ComplexPair<ad::Dual>>);

}  // namespace kestrix::math
