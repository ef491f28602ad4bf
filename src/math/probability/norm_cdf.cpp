// Hart's approximation of the normal distribution function, written once for doubles and AD
// numbers.
#include "math/probability/norm_cdf.hpp"

#include <cmath>

#include "ad/scalar.hpp"

namespace kestrix::math {

namespace {

// Sets *gaussian to exp(-x x / 2) when given: (0 - a a) / 2 for a = |x| rounds as -x x / 2 does,
// scaling by a half being exact, so the factor the approximation takes serves.
template <class Num>
Num norm_cdf_of(const Num& x, double* gaussian) {
  using std::exp;
  const double v = ad::value(x);
  // The operand constants of the continued fraction and of 1 - r share one input.
  const Num one = ad::new_leaf<Num>(1.0);
  // The same strict test as the final branch, so that at 0 the derivative is the formula's.
  const Num a = v > 0.0 ? Num(x * 1.0) : Num(-x);
  const double av = ad::value(a);
  if (av > 37.0) {
    if (gaussian != nullptr) *gaussian = std::exp(-0.5 * v * v);
    return ad::new_leaf<Num>(v > 0.0 ? 1.0 : 0.0);
  }
  const Num e = exp((0.0 - a * a) * 0.5);
  if (gaussian != nullptr) *gaussian = ad::value(e);
  Num r;
  if (av < 7.071067811865475) {  // 10 / sqrt(2)
    // Horner steps, one recorded step each; a loop keeps one copy of the step's code.
    static constexpr double kP[] = {6.37396220353165, 33.912866078383, 112.079291497871,
                                    221.213596169931, 220.206867912376};
    static constexpr double kQ[] = {16.064177579207,  86.7807322029461, 296.564248779674,
                                    637.333633378831, 793.826512519948, 440.413735824752};
    Num p = a * 0.0352624965998911 + 0.700383064443688;
    for (const double c : kP) p = p * a + c;
    Num q = a * 0.0883883476483184 + 1.75566716318264;
    for (const double c : kQ) q = q * a + c;
    r = e * p / q;
  } else {
    Num b = a + 0.65;
    for (const double k : {4.0, 3.0, 2.0, 1.0}) b = a + one * k / b;
    // This constant, not the correctly rounded sqrt(2 pi), and one division by the product.
    r = e / (b * 2.5066282746310007);
  }
  if (v > 0.0) return Num(one - r);
  return r;
}

}  // namespace

template <class Num>
Num norm_cdf(const Num& x) {
  return norm_cdf_of(x, nullptr);
}

NormCdfWithGaussian norm_cdf_with_gaussian(double x) {
  double gaussian = 0.0;
  const double cdf = norm_cdf_of(x, &gaussian);
  return {cdf, gaussian};
}

template double norm_cdf<double>(const double&);
template ad::Dual norm_cdf<ad::Dual>(const ad::Dual&);

}  // namespace kestrix::math
