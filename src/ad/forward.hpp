// Forward-mode pair of a value and its derivative; nested once it is the four-component
// number [v, d1, d2, d12] that carries values, partials and adjoints of the AD core.
#pragma once

#include <cmath>
#include <type_traits>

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

namespace detail {
inline double fwd_exp(double x) { return std::exp(x); }
inline double fwd_log(double x) { return std::log(x); }
inline double fwd_sqrt(double x) { return std::sqrt(x); }
}  // namespace detail

// Makes a four-component number from its components in storage order.
constexpr Fwd2 make_fwd(double v, double d1 = 0.0, double d2 = 0.0, double d12 = 0.0) {
  return Fwd2(Fwd1(v, d1), Fwd1(d2, d12));
}
constexpr Fwd2 fwd_const(double v) { return make_fwd(v); }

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
  using detail::fwd_exp;
  T e = fwd_exp(a.val);
  return Fwd<T>(e, e * a.der);
}
template <class T>
inline Fwd<T> fwd_log(const Fwd<T>& a) {
  using detail::fwd_log;
  return Fwd<T>(fwd_log(a.val), a.der / a.val);
}
// der = a.der / (2·r); the factor 2 scales r component-wise.
template <class T>
inline Fwd<T> fwd_sqrt(const Fwd<T>& a) {
  using detail::fwd_sqrt;
  T r = fwd_sqrt(a.val);
  return Fwd<T>(r, a.der / (r * 2.0));
}

inline Fwd2 fwd_recip(const Fwd2& a) { return fwd_const(1.0) / a; }
// x^y = exp(y·ln x), never a library power function, so that the value and every
// derivative follow from the same rules.
inline Fwd2 fwd_pow(const Fwd2& x, const Fwd2& y) { return fwd_exp(y * fwd_log(x)); }
inline Fwd2 fwd_powf(const Fwd2& x, double p) { return fwd_exp(fwd_const(p) * fwd_log(x)); }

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
