// The number interface over which numeric code is written once and used with plain doubles
// and with the AD number.
//
// How generic code uses it (`template <class Num>` with Num = double or ad::Dual):
//   #include "ad/scalar.hpp"           (brings in ad::Dual, the tape and the expressions)
//   namespace ad = kestrix::ad;
// - Value part (for every decision: branches, searches, range checks): `ad::value(x)`;
//   it accepts double, Dual and AD expressions.
// - A constant: `Num(k)` or `Num{}` for zero (a Dual constant has no node and receives no
//   sensitivity). An input whose sensitivity is wanted: `ad::new_leaf<Num>(k)` (a tape
//   leaf while the thread's tape records; the double itself for Num = double).
//   `ad::put_on_tape(x)` makes an existing number a fresh input (no-op on double).
// - Arithmetic + - * / between numbers and with plain doubles, unary minus, += -= *= /=,
//   comparisons < <= > >= == != (by value only).
// - Functions, found as `ad::f(...)` for both number types: exp, log (alias ln), sqrt,
//   pow(x, y) with a number exponent, powf(x, p) with a plain double exponent, max, min,
//   abs, lerp(a, b, w) = a + (b - a)·w with a plain weight, affine(a, w, b, v) = a + w·(b - v).
//   max/min on a tie return the first operand and pass no sensitivity to either operand;
//   with a NaN they return the second.
// - On Dual, an operator or function returns an expression, not a number: a whole formula is
//   recorded as one tape node when it is converted into a Dual, so write
//   `Num y = a * b + c;` (not `auto y = ...`), and wrap an argument in `Num(...)` where a
//   template parameter must be deduced from it.
// - Results of the AD number: `x.backward_to_mark()` sweeps from x; `x.adjoint()` gives the
//   four-component adjoint of an input (first component = sensitivity); recording and marks
//   are held by the scopes `ad::RecordingScope` and `ad::MarkScope` (ad/scope.hpp), and the
//   tape is driven inside them by `ad::Tape::rewind_to_mark_fwd()`,
//   `propagate_mark_to_start_fwd()`, `reset_mark_fwd()`.
// - A number whose node is not live on the calling thread's tape (recorded on another thread,
//   or removed by a rewind) is a constant there.
// - Operations compute the value alone and record first-order partials until the thread seeds
//   a forward direction (`x.set_fwd(...)` with a non-zero derivative component, a number made
//   from such components, or an `ad::ForwardScope`); from then on they compute and record all
//   four components. The first-order results are the same on both paths.
// - A formula may be recorded as one node whose value and partials the caller computes
//   (ad::NodeWriter, Dual::with_partials): the rules are in the file comment of ad/dual.hpp.
// - The normal distribution function on Dual lives with the numerics (math), not here.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <type_traits>

#include "ad/dual.hpp"
#include "ad/expr.hpp"
#include "ad/forward.hpp"
#include "ad/scope.hpp"
#include "ad/tape.hpp"

namespace kestrix::ad {

// The two number types of the library.
template <class T>
concept Scalar = std::same_as<T, double> || std::same_as<T, Dual>;

template <class T>
inline constexpr bool is_dual_v = std::same_as<std::remove_cvref_t<T>, Dual>;

inline double value(double x) { return x; }

inline double exp(double x) { return std::exp(x); }
inline double log(double x) { return std::log(x); }
inline double ln(double x) { return std::log(x); }
inline double sqrt(double x) { return std::sqrt(x); }
inline double pow(double x, double y) { return std::pow(x, y); }
inline double powf(double x, double p) { return std::pow(x, p); }
// The same choice as on the AD number: the first operand on a tie, the second with a NaN.
inline double max(double a, double b) { return a >= b ? a : b; }
inline double min(double a, double b) { return a <= b ? a : b; }
inline double abs(double x) { return std::fabs(x); }
inline double lerp(double a, double b, double w) { return a + (b - a) * w; }
inline double affine(double a, double w, double b, double v) { return a + w * (b - v); }

// |x|: the number itself unless its sign bit is set, so that −0 gives +0 as on doubles.
inline Dual abs(const Dual& x) { return std::signbit(x.value()) ? Dual(-x) : x; }
template <class E>
  requires is_expr_v<E> Dual abs(const E& e) { return abs(Dual(e)); }
inline Dual lerp(const Dual& a, const Dual& b, double w) { return Dual::lerp(a, b, w); }
inline Dual affine(const Dual& a, double w, const Dual& b, double v) {
  return Dual::affine(a, w, b, v);
}

// An input number: a tape leaf for Dual while recording, the plain value for double.
template <Scalar Num>
Num new_leaf(double x) {
  if constexpr (std::same_as<Num, double>) {
    return x;
  } else {
    return Dual::new_leaf(x);
  }
}

inline void put_on_tape(double&) {}
inline void put_on_tape(Dual& x) { x.put_on_tape(); }

}  // namespace kestrix::ad
