// The standard normal distribution function by Hart's double-precision rational approximation,
// on plain doubles and on AD numbers, whose derivatives are those of the approximation itself.
#pragma once

#include "ad/dual.hpp"

namespace kestrix::math {

template <class Num>
[[nodiscard]] Num norm_cdf(const Num& x);

extern template double norm_cdf<double>(const double&);
extern template ad::Dual norm_cdf<ad::Dual>(const ad::Dual&);

// A number type with a distribution function.
template <class Num>
concept NormCDF = requires(const Num& x) {
  {norm_cdf(x)};
};

}  // namespace kestrix::math
