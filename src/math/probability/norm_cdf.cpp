// Hart's approximation of the normal distribution function, written once for doubles and AD
// numbers.
#include "math/probability/norm_cdf.hpp"

#include <cmath>

#include "ad/scalar.hpp"

namespace kestrix::math {

template <class Num>
Num norm_cdf(const Num& x) {
  using std::exp;
  const double v = ad::value(x);
  // The operand constants of the continued fraction and of 1 - r share one input.
  const Num one = ad::new_leaf<Num>(1.0);
  // The same strict test as the final branch, so that at 0 the derivative is the formula's.
  const Num a = v > 0.0 ? Num(x * 1.0) : Num(-x);
  const double av = ad::value(a);
  if (av > 37.0) return ad::new_leaf<Num>(v > 0.0 ? 1.0 : 0.0);
  const Num e = exp((0.0 - a * a) * 0.5);
  Num r;
  if (av < 7.071067811865475) {  // 10 / sqrt(2)
    Num p = a * 0.0352624965998911 + 0.700383064443688;
    p = p * a + 6.37396220353165;
    p = p * a + 33.912866078383;
    p = p * a + 112.079291497871;
    p = p * a + 221.213596169931;
    p = p * a + 220.206867912376;
    Num q = a * 0.0883883476483184 + 1.75566716318264;
    q = q * a + 16.064177579207;
    q = q * a + 86.7807322029461;
    q = q * a + 296.564248779674;
    q = q * a + 637.333633378831;
    q = q * a + 793.826512519948;
    q = q * a + 440.413735824752;
    r = e * p / q;
  } else {
    Num b = a + 0.65;
    b = a + one * 4.0 / b;
    b = a + one * 3.0 / b;
    b = a + one * 2.0 / b;
    b = a + one * 1.0 / b;
    // This constant, not the correctly rounded sqrt(2 pi), and one division by the product.
    r = e / (b * 2.5066282746310007);
  }
  if (v > 0.0) return Num(one - r);
  return r;
}

template double norm_cdf<double>(const double&);
template ad::Dual norm_cdf<ad::Dual>(const ad::Dual&);

}  // namespace kestrix::math
