// Fourier plans: one length's twiddles and bit-reversal swaps made once, and the complex, real
// and inverse transforms that reuse them.
#include "math/fftplan.hpp"

#include <bit>
#include <cmath>

namespace kestrix::math {

// For n of 0 or 1 the plan keeps only its length, with empty swap and twiddle tables, so transform
// and inverse return at once. A length that is not a power of two gives no plan at all.
utils::Result<FftPlan> FftPlan::make(std::size_t n) {
  FftPlan plan;
  plan.n_ = n;
  if (n <= 1) return plan;
  if (!std::has_single_bit(n)) {
    return std::unexpected(utils::KXError::invalid_value("FFT length must be a power of two"));
  }
  // Lists each bit-reversal pair once, with i < j, so applying the pairs in order permutes without
  // undoing itself. For m = 8 the pairs are (1,4) and (3,6).
  auto swaps_of = [](std::size_t m) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const int bits = std::countr_zero(m);
    for (std::size_t i = 0; i < m; ++i) {
      std::size_t j = 0;
      for (int b = 0; b < bits; ++b) j |= ((i >> b) & 1u) << (bits - 1 - b);
      if (i < j) out.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
    }
    return out;
  };
  plan.swaps_ = swaps_of(n);
  // The half-length swaps serve real_transform and real_inverse. For n = 2, m = 1 has zero bits,
  // so the list is empty.
  plan.half_swaps_ = swaps_of(n / 2);
  // The angles as fft_core forms them, so that every twiddle is the same double.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double theta_forward = -6.283185307179586 / static_cast<double>(len);
    const double theta_backward = 6.283185307179586 / static_cast<double>(len);
    // Stages are appended from short to long, so the stage with half h starts at 1 + 2 + … + h/2 =
    // h − 1. For n = 8: len 2 at entry 0, len 4 at 1..2, len 8 at 3..6.
    for (std::size_t k = 0; k < len / 2; ++k) {
      plan.cos_forward_.push_back(std::cos(static_cast<double>(k) * theta_forward));
      plan.sin_forward_.push_back(std::sin(static_cast<double>(k) * theta_forward));
      plan.cos_backward_.push_back(std::cos(static_cast<double>(k) * theta_backward));
      plan.sin_backward_.push_back(std::sin(static_cast<double>(k) * theta_backward));
    }
  }
  return plan;
}

// The length of data is not checked. It must hold n_ entries.
void FftPlan::transform(std::span<ComplexPair<double>> data, bool forward) const {
  if (n_ <= 1) return;
  run(data, n_, swaps_, forward);
}

void FftPlan::run(std::span<ComplexPair<double>> data, std::size_t n,
                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& swaps,
                  bool forward) const {
  // The permutation must come before the stages, because the butterflies assume bit-reversed input
  // order.
  for (const auto& [i, j] : swaps) std::swap(data[i], data[j]);
  const std::vector<double>& cosines = forward ? cos_forward_ : cos_backward_;
  const std::vector<double>& sines = forward ? sin_forward_ : sin_backward_;
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    // A stage's offset depends only on its half, not on n. So tables built for n also serve a run
    // of length m = n/2, which reads just the lower stages.
    const double* cs = cosines.data() + (half - 1);
    const double* sn = sines.data() + (half - 1);
    for (std::size_t s = 0; s < n; s += len) {
      ComplexPair<double>* u = data.data() + s;
      ComplexPair<double>* v = u + half;
      for (std::size_t k = 0; k < half; ++k) {
        const double t_re = v[k].first * cs[k] - v[k].second * sn[k];
        const double t_im = v[k].first * sn[k] + v[k].second * cs[k];
        v[k].first = u[k].first - t_re;
        v[k].second = u[k].second - t_im;
        u[k].first = u[k].first + t_re;
        u[k].second = u[k].second + t_im;
      }
    }
  }
}

// With z_m = x_(2m) + i·x_(2m+1) and Z its transform of length M = N/2, the even and odd
// halves' transforms are E_k = (Z_k + conj Z_(M−k)) / 2 and O_k = (Z_k − conj Z_(M−k)) / 2i,
// and X_k = E_k + w^k·O_k with w = exp(−2πi/N).
void FftPlan::real_transform(std::span<const double> x,
                             std::span<ComplexPair<double>> spectrum) const {
  const std::size_t m = n_ / 2;
  std::vector<ComplexPair<double>> z(m);
  for (std::size_t j = 0; j < m; ++j) z[j] = {x[2 * j], x[2 * j + 1]};
  run(z, m, half_swaps_, true);
  // E_0 = Re Z_0 and O_0 = Im Z_0, both real for real input, so X_0 = E_0 + O_0 and X_M = E_0 −
  // O_0.
  spectrum[0] = {z[0].first + z[0].second, 0.0};
  spectrum[m] = {z[0].first - z[0].second, 0.0};
  // Offset m − 1 selects the stage of length n = 2m, whose entries k < m are w^k.
  const double* cs = cos_forward_.data() + (m - 1);
  const double* sn = sin_forward_.data() + (m - 1);
  for (std::size_t k = 1; k < m; ++k) {
    const ComplexPair<double>& a = z[k];
    // For k in 1 … m−1, m − k stays in 1 … m−1. This pairs each bin with its mirror.
    const ComplexPair<double>& b = z[m - k];
    const double e_re = 0.5 * (a.first + b.first), e_im = 0.5 * (a.second - b.second);
    const double o_re = 0.5 * (a.second + b.second), o_im = -0.5 * (a.first - b.first);
    spectrum[k] = {e_re + (cs[k] * o_re - sn[k] * o_im), e_im + (cs[k] * o_im + sn[k] * o_re)};
  }
}

// The steps of real_transform undone: E_k = (X_k + conj X_(M−k)) / 2,
// O_k = (X_k − conj X_(M−k))·w^(−k) / 2, Z_k = E_k + i·O_k, then the inverse of length M.
void FftPlan::real_inverse(std::span<ComplexPair<double>> spectrum, std::span<double> x) const {
  const std::size_t m = n_ / 2;
  std::vector<ComplexPair<double>> z(m);
  // The backward table holds w^(−k), which undoes the forward combination.
  const double* cs = cos_backward_.data() + (m - 1);
  const double* sn = sin_backward_.data() + (m - 1);
  for (std::size_t k = 0; k < m; ++k) {
    const ComplexPair<double>& a = spectrum[k];
    // At k = 0 this reads spectrum[m], the Nyquist entry, so spectrum needs m + 1 entries.
    const ComplexPair<double>& b = spectrum[m - k];
    const double e_re = 0.5 * (a.first + b.first), e_im = 0.5 * (a.second - b.second);
    const double t_re = 0.5 * (a.first - b.first), t_im = 0.5 * (a.second + b.second);
    const double o_re = cs[k] * t_re - sn[k] * t_im, o_im = cs[k] * t_im + sn[k] * t_re;
    z[k] = {e_re - o_im, e_im + o_re};
  }
  run(z, m, half_swaps_, false);
  // Z is the length-m transform of z, so scaling by 1/m recovers z exactly. The result is then the
  // length-n inverse.
  const double scale = 1.0 / static_cast<double>(m);
  for (std::size_t j = 0; j < m; ++j) {
    x[2 * j] = z[j].first * scale;
    x[2 * j + 1] = z[j].second * scale;
  }
}

void FftPlan::inverse(std::span<ComplexPair<double>> data) const {
  if (n_ <= 1) return;
  // This is the same backward pass and 1/n scale as ifft on doubles, so the values agree.
  transform(data, false);
  const double scale = 1.0 / static_cast<double>(n_);
  for (auto& z : data) {
    z.first *= scale;
    z.second *= scale;
  }
}

}  // namespace kestrix::math
