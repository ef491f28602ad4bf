// What the numerical routines need of a number type beyond its arithmetic: the plain value that
// every decision reads, and a way to bring a plain constant into the number type.
#pragma once

#include "ad/scalar.hpp"

namespace kestrix::math::detail {

// Searches, branches and range checks compare plain values only.
template <class X>
[[nodiscard]] inline double value_of(const X& x) {
  return ad::value(x);
}

// A constant that enters AD arithmetic as an operand: a tape input while the thread's tape
// records, the plain double itself for doubles.
template <class Num>
[[nodiscard]] inline Num new_constant(double x) {
  return ad::new_leaf<Num>(x);
}

}  // namespace kestrix::math::detail
