// The radix-2 transform on doubles and AD numbers, with each stage's twiddles made once, and the
// inverse scaled by 1/n.
#include "math/fft.hpp"

#include <bit>
#include <cmath>

#include "ad/scalar.hpp"
#include "math/ifft.hpp"

namespace kestrix::math {

template <class Num>
utils::Result<void> fft_core(std::span<ComplexPair<Num>> data, bool forward) {
  const std::size_t n = data.size();
  if (n <= 1) return {};
  if (!std::has_single_bit(n)) {
    return std::unexpected(utils::KXError::invalid_value("FFT length must be a power of two"));
  }
  const double c = forward ? -6.283185307179586 : 6.283185307179586;
  const int bits = std::countr_zero(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = 0;
    for (int b = 0; b < bits; ++b) j |= ((i >> b) & 1u) << (bits - 1 - b);
    if (i < j) std::swap(data[i], data[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double theta = c / static_cast<double>(len);
    const std::size_t half = len / 2;
    if constexpr (std::is_same_v<Num, double>) {
      // The butterflies of one stage are independent, so each twiddle is computed once and
      // applied to every block: the same values as block by block, with far fewer sin/cos.
      for (std::size_t k = 0; k < half; ++k) {
        // Each twiddle directly from its angle: no recurrence, so no drift along a long block.
        const double angle = static_cast<double>(k) * theta;
        const double cs = std::cos(angle);
        const double sn = std::sin(angle);
        for (std::size_t s = 0; s < n; s += len) {
          ComplexPair<double>& u = data[s + k];
          ComplexPair<double>& v = data[s + k + half];
          const double t_re = v.first * cs - v.second * sn;
          const double t_im = v.first * sn + v.second * cs;
          v.first = u.first - t_re;
          v.second = u.second - t_im;
          u.first = u.first + t_re;
          u.second = u.second + t_im;
        }
      }
    } else {
      for (std::size_t s = 0; s < n; s += len) {
        for (std::size_t k = 0; k < half; ++k) {
          const double angle = static_cast<double>(k) * theta;
          // Twiddles enter as tape inputs, two per butterfly.
          const Num cos_k = ad::new_leaf<Num>(std::cos(angle));
          const Num sin_k = ad::new_leaf<Num>(std::sin(angle));
          ComplexPair<Num>& u = data[s + k];
          ComplexPair<Num>& v = data[s + k + half];
          const Num re_cos = v.first * cos_k;
          const Num im_sin = v.second * sin_k;
          const Num im_cos = v.second * cos_k;
          const Num re_sin = v.first * sin_k;
          const Num t_re = re_cos - im_sin;
          const Num t_im = im_cos + re_sin;
          const Num a_re = u.first + t_re;
          const Num a_im = u.second + t_im;
          const Num b_re = u.first - t_re;
          const Num b_im = u.second - t_im;
          u.first = a_re;
          u.second = a_im;
          v.first = b_re;
          v.second = b_im;
        }
      }
    }
  }
  return {};
}

template <class Num>
utils::Result<void> ifft(std::span<ComplexPair<Num>> data) {
  const std::size_t n = data.size();
  if (n <= 1) return {};
  if (!std::has_single_bit(n)) {
    return std::unexpected(utils::KXError::invalid_value("IFFT length must be a power of two"));
  }
  if (auto done = fft_core<Num>(data, false); !done) return done;
  const Num scale = ad::new_leaf<Num>(1.0 / static_cast<double>(n));
  for (auto& z : data) {
    z.first *= scale;
    z.second *= scale;
  }
  return {};
}

template utils::Result<void> fft_core<double>(std::span<ComplexPair<double>>, bool);
template utils::Result<void> ifft<double>(std::span<ComplexPair<double>>);
template utils::Result<void> fft_core<ad::Dual>(std::span<ComplexPair<ad::Dual>>, bool);
template utils::Result<void> ifft<ad::Dual>(std::span<ComplexPair<ad::Dual>>);

}  // namespace kestrix::math
