// The standard normal distribution function by Hart's double-precision rational approximation,
// on plain doubles and on AD numbers, whose derivatives are those of the approximation itself.
#pragma once

#include "ad/dual.hpp"

namespace kestrix::math {

template <class Num>
[[nodiscard]] Num norm_cdf(const Num& x);

extern template double norm_cdf<double>(const double&);
extern template ad::Dual norm_cdf<ad::Dual>(const ad::Dual&);

// norm_cdf(x) with exp(-x x / 2), which the approximation evaluates on its way and a density
// needs: the two to the bits of norm_cdf(x) and std::exp(-0.5 * x * x).
struct NormCdfWithGaussian {
  double cdf;
  double gaussian;
};
[[nodiscard]] NormCdfWithGaussian norm_cdf_with_gaussian(double x);

// A number type with a distribution function.
template <class Num>
concept NormCDF = requires(const Num& x) {
  {norm_cdf(x)};
};

}  // namespace kestrix::math
