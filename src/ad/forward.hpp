// Forward-mode pair of a value and its derivative; nested once it is the four-component
// number [v, d1, d2, d12] that carries values, partials and adjoints of the AD core.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrix::ad {

template <class T>
struct Fwd {
  T val{};
  T der{};

  constexpr Fwd() = default;
  constexpr Fwd(T v, T d) : val(v), der(d) {}
  // A plain number enters as a constant: value set, every derivative zero.
  constexpr explicit Fwd(double x) requires(!std::is_same_v<T, double>) : val(x), der() {}

  constexpr Fwd& operator+=(const Fwd& b) {
    val += b.val;
    der += b.der;
    return *this;
  }
  constexpr Fwd& operator-=(const Fwd& b) {
    val -= b.val;
    der -= b.der;
    return *this;
  }
};

// The four-component number: val.val = v, val.der = d1, der.val = d2, der.der = d12.
using Fwd1 = Fwd<double>;
using Fwd2 = Fwd<Fwd1>;

// The elementary functions on the value alone: the inner rule of the nested pair, and the
// first-order path's arithmetic, whose results are the value components of the four-component
// ones to the bit.
inline double fwd_exp(double x) { return std::exp(x); }
inline double fwd_log(double x) { return std::log(x); }
inline double fwd_sqrt(double x) { return std::sqrt(x); }

// Makes a four-component number from its components in storage order.
constexpr Fwd2 make_fwd(double v, double d1 = 0.0, double d2 = 0.0, double d12 = 0.0) {
  return Fwd2(Fwd1(v, d1), Fwd1(d2, d12));
}
constexpr Fwd2 fwd_const(double v) { return make_fwd(v); }

// Writes [x, 0, 0, 0] as two 16-byte halves. Numbers and formulas are copied half by half; a
// copy that read a half written by two 8-byte stores would wait for them to reach memory.
inline void set_const(Fwd2& dst, double x) {
#if defined(__SSE2__)
  _mm_storeu_pd(&dst.val.val, _mm_set_sd(x));
  _mm_storeu_pd(&dst.der.val, _mm_setzero_pd());
#else
  dst = fwd_const(x);
#endif
}

// The constant k as a value of type V: the plain number, or [k, 0, 0, 0].
template <class V>
constexpr V lift(double k) {
  if constexpr (std::is_same_v<V, double>) {
    return k;
  } else {
    return fwd_const(k);
  }
}
// The value part of a four-component number as V: the number itself or its value component.
template <class V>
constexpr V as_value(const Fwd2& x) {
  if constexpr (std::is_same_v<V, double>) {
    return x.val.val;
  } else {
    return x;
  }
}
// Whether any derivative component is set (a NaN one counts). Every curve read asks this, so it
// is read off the bits without a branch: the components' bits less their signs, or-ed, are zero
// exactly when each is a zero of either sign.
constexpr bool has_directions(const Fwd2& x) {
  const auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  return ((bits(x.val.der) | bits(x.der.val) | bits(x.der.der)) << 1) != 0;
}

constexpr double v_of(double x) { return x; }
template <class T>
constexpr double v_of(const Fwd<T>& x) {
  return v_of(x.val);
}

template <class T>
constexpr Fwd<T> operator+(const Fwd<T>& a, const Fwd<T>& b) {
  return Fwd<T>(a.val + b.val, a.der + b.der);
}
template <class T>
constexpr Fwd<T> operator-(const Fwd<T>& a, const Fwd<T>& b) {
  return Fwd<T>(a.val - b.val, a.der - b.der);
}
template <class T>
constexpr Fwd<T> operator-(const Fwd<T>& a) {
  return Fwd<T>(-a.val, -a.der);
}
// Product rule: der = a.val·b.der + a.der·b.val, applied once per nesting level.
template <class T>
constexpr Fwd<T> operator*(const Fwd<T>& a, const Fwd<T>& b) {
  return Fwd<T>(a.val * b.val, a.val * b.der + a.der * b.val);
}
// Quotient rule: q = a.val / b.val, der = (a.der − q·b.der) / b.val.
template <class T>
constexpr Fwd<T> operator/(const Fwd<T>& a, const Fwd<T>& b) {
  T q = a.val / b.val;
  return Fwd<T>(q, (a.der - q * b.der) / b.val);
}
// Scaling every component by a plain factor (no derivative of the factor).
template <class T>
constexpr Fwd<T> operator*(const Fwd<T>& a, double k) {
  return Fwd<T>(a.val * k, a.der * k);
}
template <class T>
constexpr Fwd<T> operator*(double k, const Fwd<T>& a) {
  return Fwd<T>(k * a.val, k * a.der);
}

template <class T>
inline Fwd<T> fwd_exp(const Fwd<T>& a) {
  T e = fwd_exp(a.val);
  return Fwd<T>(e, e * a.der);
}
template <class T>
inline Fwd<T> fwd_log(const Fwd<T>& a) {
  return Fwd<T>(fwd_log(a.val), a.der / a.val);
}
// der = a.der / (2·r); the factor 2 scales r component-wise.
template <class T>
inline Fwd<T> fwd_sqrt(const Fwd<T>& a) {
  T r = fwd_sqrt(a.val);
  return Fwd<T>(r, a.der / (r * 2.0));
}

// The rules below are written once for the four-component number and for its value alone.
template <class V>
inline V fwd_recip(const V& a) {
  return lift<V>(1.0) / a;
}
// x^y = exp(y·ln x), never a library power function, so that the value and every
// derivative follow from the same rules.
template <class V>
inline V fwd_pow(const V& x, const V& y) {
  return fwd_exp(y * fwd_log(x));
}
template <class V>
inline V fwd_powf(const V& x, double p) {
  return fwd_exp(lift<V>(p) * fwd_log(x));
}

// Ordering reads the value component only.
template <class T>
constexpr bool operator==(const Fwd<T>& a, const Fwd<T>& b) {
  return v_of(a) == v_of(b);
}
template <class T>
constexpr bool operator<(const Fwd<T>& a, const Fwd<T>& b) {
  return v_of(a) < v_of(b);
}
template <class T>
constexpr bool operator>(const Fwd<T>& a, const Fwd<T>& b) {
  return v_of(a) > v_of(b);
}
template <class T>
constexpr bool operator<=(const Fwd<T>& a, const Fwd<T>& b) {
  return v_of(a) <= v_of(b);
}
template <class T>
constexpr bool operator>=(const Fwd<T>& a, const Fwd<T>& b) {
  return v_of(a) >= v_of(b);
}

// Component-wise identity, for tests and for callers that must tell derivatives apart.
inline bool same_components(const Fwd2& a, const Fwd2& b) {
  return a.val.val == b.val.val && a.val.der == b.val.der && a.der.val == b.der.val &&
         a.der.der == b.der.der;
}

}  // namespace kestrix::ad
