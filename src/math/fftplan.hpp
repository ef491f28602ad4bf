// A radix-2 Fourier transform of one length with its twiddle factors and bit-reversal swaps
// computed once: repeated transforms of that length skip the sines and cosines, and give the
// very values of fft_core and ifft on doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "math/fft.hpp"
#include "utils/errors.hpp"

namespace kestrix::math {

class FftPlan {
 public:
  // Lengths 0 and 1 are kept as they are; other lengths must be powers of two, else fails with
  // "FFT length must be a power of two".
  [[nodiscard]] static utils::Result<FftPlan> make(std::size_t n);

  [[nodiscard]] std::size_t size() const { return n_; }
  // fft_core(data, forward) for data of the plan's length.
  void transform(std::span<ComplexPair<double>> data, bool forward) const;
  // ifft(data) for data of the plan's length: the backward transform divided by the length.
  void inverse(std::span<ComplexPair<double>> data) const;

  // The forward transform of a real sequence of the plan's length N ≥ 2, by a transform of half
  // the length: entries 0 … N/2 into `spectrum` (the others are their conjugates). Equal to
  // fft_core up to rounding.
  void real_transform(std::span<const double> x, std::span<ComplexPair<double>> spectrum) const;
  // The real sequence whose forward transform has entries 0 … N/2 `spectrum` (and their
  // conjugates above), divided by the length like inverse. `spectrum` is overwritten.
  void real_inverse(std::span<ComplexPair<double>> spectrum, std::span<double> x) const;

 private:
  // The stages of a transform of length m (a power of two up to n), swaps given.
  void run(std::span<ComplexPair<double>> data, std::size_t m,
           const std::vector<std::pair<std::uint32_t, std::uint32_t>>& swaps, bool forward) const;

  std::size_t n_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps_, half_swaps_;
  // Per stage of length 2·h, entries h − 1 … 2·h − 2: the twiddles k = 0 … h − 1 of that stage,
  // for the forward (negative exponent) and the backward transform.
  std::vector<double> cos_forward_, sin_forward_, cos_backward_, sin_backward_;
};

}  // namespace kestrix::math
