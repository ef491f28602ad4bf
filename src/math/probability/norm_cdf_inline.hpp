// Hart's normal distribution function on plain doubles, defined in the header so that closed
// forms evaluating it many times per call keep it inline.
#pragma once

#include <cmath>

namespace kestrix::math {

// Hart's double-precision normal distribution function, inline on doubles. The Horner steps are
// fused multiply-adds; the AD distribution function evaluates the same approximation, so the two
// agree to rounding.
inline double norm_cdf_inline(double x) {
  const double a = std::fabs(x);
  double c = 0.0;
  if (a <= 37.0) {
    const double e = std::exp(-(a * a) * 0.5);
    if (a < 7.071067811865475) {  // 10 / sqrt(2)
      double p = std::fma(a, 0.0352624965998911, 0.700383064443688);
      p = std::fma(p, a, 6.37396220353165);
      p = std::fma(p, a, 33.912866078383);
      p = std::fma(p, a, 112.079291497871);
      p = std::fma(p, a, 221.213596169931);
      p = std::fma(p, a, 220.206867912376);
      double q = std::fma(a, 0.0883883476483184, 1.75566716318264);
      q = std::fma(q, a, 16.064177579207);
      q = std::fma(q, a, 86.7807322029461);
      q = std::fma(q, a, 296.564248779674);
      q = std::fma(q, a, 637.333633378831);
      q = std::fma(q, a, 793.826512519948);
      q = std::fma(q, a, 440.413735824752);
      c = e * p / q;
    } else {
      const double b = a + 1.0 / (a + 2.0 / (a + 3.0 / (a + 4.0 / (a + 0.65))));
      c = e / (2.5066282746310007 * b);
    }
  }
  return x > 0.0 ? 1.0 - c : c;
}

}  // namespace kestrix::math
