// What the numerical routines need of a number type beyond its arithmetic: the plain value that
// every decision reads, and a way to bring a plain constant into the number type.
#pragma once

namespace kestrix::math::detail {

// Searches, branches and range checks compare plain values only.
[[nodiscard]] inline double value_of(double x) noexcept { return x; }

// A constant that enters the arithmetic as an operand: a plain double stays what it is.
template <class Num>
[[nodiscard]] Num new_constant(double x);

template <>
[[nodiscard]] inline double new_constant<double>(double x) {
  return x;
}

}  // namespace kestrix::math::detail
