#include "math/fftplan.hpp"

#include <bit>
#include <cmath>

namespace kestrix::math {

utils::Result<FftPlan> FftPlan::make(std::size_t n) {
  FftPlan plan;
  plan.n_ = n;
  if (n <= 1) return plan;
  if (!std::has_single_bit(n)) {
    return std::unexpected(utils::KXError::invalid_value("FFT length must be a power of two"));
  }
  const int bits = std::countr_zero(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = 0;
    for (int b = 0; b < bits; ++b) j |= ((i >> b) & 1u) << (bits - 1 - b);
    if (i < j)
      plan.swaps_.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
  }
  // The angles as fft_core forms them, so that every twiddle is the same double.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double theta_forward = -6.283185307179586 / static_cast<double>(len);
    const double theta_backward = 6.283185307179586 / static_cast<double>(len);
    for (std::size_t k = 0; k < len / 2; ++k) {
      plan.cos_forward_.push_back(std::cos(static_cast<double>(k) * theta_forward));
      plan.sin_forward_.push_back(std::sin(static_cast<double>(k) * theta_forward));
      plan.cos_backward_.push_back(std::cos(static_cast<double>(k) * theta_backward));
      plan.sin_backward_.push_back(std::sin(static_cast<double>(k) * theta_backward));
    }
  }
  return plan;
}

void FftPlan::transform(std::span<ComplexPair<double>> data, bool forward) const {
  const std::size_t n = n_;
  if (n <= 1) return;
  for (const auto& [i, j] : swaps_) std::swap(data[i], data[j]);
  const std::vector<double>& cosines = forward ? cos_forward_ : cos_backward_;
  const std::vector<double>& sines = forward ? sin_forward_ : sin_backward_;
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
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

void FftPlan::inverse(std::span<ComplexPair<double>> data) const {
  if (n_ <= 1) return;
  transform(data, false);
  const double scale = 1.0 / static_cast<double>(n_);
  for (auto& z : data) {
    z.first *= scale;
    z.second *= scale;
  }
}

}  // namespace kestrix::math
