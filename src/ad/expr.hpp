// Expression templates: a formula over AD numbers is built as a typed tree that holds the
// operands' values; converting it into a number records one node whose children are the
// numbers at its leaves, each with the derivative of the whole formula with respect to it.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "ad/constant.hpp"
#include "ad/forward.hpp"
#include "ad/node.hpp"
#include "ad/tape.hpp"

namespace kestrix::ad {

class Dual;
template <class V>
class NodeBuilder;

// Base of every expression node; lets the operators recognise expressions.
struct ExprBase {};

template <class T>
inline constexpr bool is_expr_v = std::is_base_of_v<ExprBase, std::remove_cvref_t<T>>;

// Anything that can stand in an expression: a number, a constant or an expression.
template <class T>
concept AdOperand = std::same_as<std::remove_cvref_t<T>, Dual> ||
    std::same_as<std::remove_cvref_t<T>, Const> || is_expr_v<T>;

template <class T>
concept PlainNumber = std::is_arithmetic_v<std::remove_cvref_t<T>>;

namespace detail {
// The weight one of the root: partial · one is the partial itself.
struct Unit {};
}  // namespace detail

// What every expression, number and constant provides: its four-component value and the
// passing of a weight to the numbers at its leaves.
template <class T>
concept Expr = requires(const T& e, const NodeBuilder<double>& n, const NodeBuilder<Fwd2>& w) {
  { e.fwd() } -> std::convertible_to<const Fwd2&>;
  e.push_adj(n, detail::Unit{});
  e.push_adj(w, detail::Unit{});
};

// A pair of operands of which at least one is an AD operand.
template <class L, class R>
concept AdPair = (AdOperand<L> && (AdOperand<R> || PlainNumber<R>)) ||
                 (PlainNumber<L> && AdOperand<R>);

namespace detail {
template <class T>
struct operand {
  using type = std::remove_cvref_t<T>;
};
template <PlainNumber T>
struct operand<T> {
  using type = Const;
};
template <class T>
using operand_t = typename operand<T>::type;

// What an operand's slot is built from: a plain number becomes a constant, anything else is
// passed on as it is, so that the slot is built once from the caller's object.
template <class T>
constexpr decltype(auto) as_operand(T&& x) {
  if constexpr (PlainNumber<T>) {
    return Const(static_cast<double>(x));
  } else {
    return std::forward<T>(x);
  }
}

template <class T>
inline constexpr bool is_const_v = std::same_as<std::remove_cvref_t<T>, Const>;

// The rules below are written once for both paths: V is double (values and first-order
// partials) or Fwd2 (all four components); on doubles they give the value components of the
// four-component results to the bit.

// x · [k, 0, 0, 0] and x / [k, 0, 0, 0] by the four-component rules: the terms with the zero
// components are kept, so a non-finite component turns the derivatives into NaN (∞·0) exactly
// as a product with a number holding k would.
template <class V>
V scale(const V& x, double k) {
  return x * lift<V>(k);
}
template <class V>
V divide(const V& x, double k) {
  return x / lift<V>(k);
}

template <class V>
const V& weigh(const V& partial, Unit) {
  return partial;
}
template <class V>
V weigh(const V& partial, const V& w) {
  return partial * w;
}
// A constant partial [k, 0, 0, 0] times the weight.
template <class V>
V weigh_k(double k, Unit) {
  return lift<V>(k);
}
template <class V>
V weigh_k(double k, const V& w) {
  return scale(w, k);
}
template <class V>
V negate(Unit) {
  return lift<V>(-1.0);
}
template <class V>
V negate(const V& w) {
  return lift<V>(-1.0) * w;
}
// The weight as the partial of a leaf.
template <class V>
V as_partial(Unit) {
  return lift<V>(1.0);
}
template <class V>
const V& as_partial(const V& w) {
  return w;
}
}  // namespace detail

// An operand's value on the path V (double: the value component, Fwd2: all four): a number's or
// constant's own, an expression's by evaluating it, to the bit what converting it into a number
// gives. The evaluation keeps what the expression's push_adj then passes on to its leaves (see
// dual.hpp on hand-written nodes).
template <class V, class T>
V settle(const T& x) {
  if constexpr (is_expr_v<T>) {
    return x.template settle<V>();
  } else {
    return as_value<V>(x.fwd());
  }
}

namespace detail {
// An operand's value on the path V as its evaluation kept it.
template <class V, class T>
V settled(const T& x) {
  if constexpr (is_expr_v<T>) {
    return x.template settled<V>();
  } else {
    return as_value<V>(x.fwd());
  }
}
// Keeps a value in an expression's cache: the value component alone, or all four.
inline void keep(Fwd2& cache, double v) { cache.val.val = v; }
inline void keep(Fwd2& cache, const Fwd2& v) { cache = v; }
}  // namespace detail

// Binary operators: the cached value from the operands' values.
struct AddOp {
  template <class V>
  static V eval(const V& l, const V& r) {
    return l + r;
  }
};
struct SubOp {
  template <class V>
  static V eval(const V& l, const V& r) {
    return l - r;
  }
};
struct MulOp {
  template <class V>
  static V eval(const V& l, const V& r) {
    return l * r;
  }
};
struct DivOp {
  template <class V>
  static V eval(const V& l, const V& r) {
    return l / r;
  }
};
struct PowOp {
  template <class V>
  static V eval(const V& l, const V& r) {
    return fwd_pow(l, r);
  }
};
// The left operand on a tie; the right one when the values do not compare (NaN).
struct MaxOp {
  template <class V>
  static V eval(const V& l, const V& r) {
    return v_of(l) >= v_of(r) ? l : r;
  }
};
struct MinOp {
  template <class V>
  static V eval(const V& l, const V& r) {
    return v_of(l) <= v_of(r) ? l : r;
  }
};

struct ExpOp {
  template <class V>
  static V eval(const V& x) {
    return fwd_exp(x);
  }
};
struct LogOp {
  template <class V>
  static V eval(const V& x) {
    return fwd_log(x);
  }
};
struct SqrtOp {
  template <class V>
  static V eval(const V& x) {
    return fwd_sqrt(x);
  }
};
struct NegOp {
  template <class V>
  static V eval(const V& x) {
    return -x;
  }
};

struct Empty {};

// An expression holds its operands by value and computes nothing while it is built: the
// conversion into a number evaluates it once, bottom-up, on the path of the moment (values
// alone, or all four components), caching each node's value for the partials that follow;
// value() and fwd() asked before that evaluate it on the spot.
class SettledValue {
 public:
  // The value kept by settle.
  template <class V>
  [[nodiscard]] V settled() const {
    return as_value<V>(v_);
  }

 protected:
  template <class V>
  V keep(const V& v) const {
    detail::keep(v_, v);
    return v;
  }

 private:
  mutable Fwd2 v_;
};

template <class Op, class L, class R>
class BinExpr : public ExprBase, public SettledValue {
 public:
  template <class LA, class RA>
  BinExpr(LA&& l, RA&& r) : l_(std::forward<LA>(l)), r_(std::forward<RA>(r)) {}

  [[nodiscard]] Fwd2 fwd() const { return compute(l_.fwd(), r_.fwd(), nullptr); }
  [[nodiscard]] double value() const { return compute(l_.value(), r_.value(), nullptr); }

  // Evaluates the tree on path V, keeping every node's value; returns the root's.
  template <class V>
  V settle() const {
    return keep(compute(ad::settle<V>(l_), ad::settle<V>(r_), &aux_));
  }

  // Passes (∂/∂L)·W to the left operand completely, then (∂/∂R)·W to the right one; the tree
  // is settled on the builder's path.
  template <class B, class W>
  void push_adj(const B& n, const W& w) const {
    using V = typename B::Value;
    using detail::weigh;
    const V lv = detail::settled<V>(l_);
    const V rv = detail::settled<V>(r_);
    constexpr bool lc = detail::is_const_v<L>;
    constexpr bool rc = detail::is_const_v<R>;
    if constexpr (std::same_as<Op, AddOp>) {
      if constexpr (!lc) l_.push_adj(n, w);
      if constexpr (!rc) r_.push_adj(n, w);
    } else if constexpr (std::same_as<Op, SubOp>) {
      if constexpr (!lc) l_.push_adj(n, w);
      if constexpr (!rc) r_.push_adj(n, detail::negate<V>(w));
    } else if constexpr (std::same_as<Op, MulOp>) {
      if constexpr (rc) {
        l_.push_adj(n, detail::weigh_k<V>(v_of(rv), w));
      } else if constexpr (!lc) {
        l_.push_adj(n, weigh(rv, w));
      }
      if constexpr (lc) {
        r_.push_adj(n, detail::weigh_k<V>(v_of(lv), w));
      } else if constexpr (!rc) {
        r_.push_adj(n, weigh(lv, w));
      }
    } else if constexpr (std::same_as<Op, DivOp>) {
      if constexpr (!lc) l_.push_adj(n, weigh(fwd_recip(rv), w));
      if constexpr (!rc) r_.push_adj(n, weigh(V(-(lv / (rv * rv))), w));
    } else if constexpr (std::same_as<Op, PowOp>) {
      const V aux = as_value<V>(aux_);
      if constexpr (rc) {
        const double p = v_of(rv);
        l_.push_adj(n, weigh(detail::scale(fwd_exp(detail::scale(aux, p - 1.0)), p), w));
      } else if constexpr (!lc) {
        l_.push_adj(n, weigh(V(rv * fwd_exp((rv - lift<V>(1.0)) * aux)), w));
      }
      if constexpr (!rc) r_.push_adj(n, weigh(V(aux * settled<V>()), w));
    } else if constexpr (std::same_as<Op, MaxOp>) {
      if constexpr (!lc) l_.push_adj(n, weigh(lift<V>(v_of(rv) < v_of(lv) ? 1.0 : 0.0), w));
      if constexpr (!rc) r_.push_adj(n, weigh(lift<V>(v_of(lv) < v_of(rv) ? 1.0 : 0.0), w));
    } else {
      static_assert(std::same_as<Op, MinOp>);
      if constexpr (!lc) l_.push_adj(n, weigh(lift<V>(v_of(lv) < v_of(rv) ? 1.0 : 0.0), w));
      if constexpr (!rc) r_.push_adj(n, weigh(lift<V>(v_of(rv) < v_of(lv) ? 1.0 : 0.0), w));
    }
  }

  [[nodiscard]] const L& left() const { return l_; }
  [[nodiscard]] const R& right() const { return r_; }

 private:
  using Aux = std::conditional_t<std::same_as<Op, PowOp>, Fwd2, Empty>;

  // The value from the operands' values; a power keeps ln of its base in *aux when given.
  template <class V>
  static V compute(const V& l, const V& r, Aux* aux) {
    if constexpr (std::same_as<Op, PowOp>) {
      // x^y = exp(y·ln x).
      const V ln = fwd_log(l);
      if (aux != nullptr) detail::keep(*aux, ln);
      return fwd_exp(r * ln);
    } else if constexpr (std::same_as<Op, MulOp> && detail::is_const_v<R>) {
      // A product or quotient with a constant [k, 0, 0, 0].
      return detail::scale(l, v_of(r));
    } else if constexpr (std::same_as<Op, MulOp> && detail::is_const_v<L>) {
      return detail::scale(r, v_of(l));
    } else if constexpr (std::same_as<Op, DivOp> && detail::is_const_v<R>) {
      return detail::divide(l, v_of(r));
    } else {
      return Op::eval(l, r);
    }
  }

  L l_;
  R r_;
  [[no_unique_address]] mutable Aux aux_;  // written by settle, read by push_adj
};

template <class Op, class X>
class UnExpr : public ExprBase, public SettledValue {
 public:
  template <class XA>
    requires(!std::same_as<std::remove_cvref_t<XA>, UnExpr>)
  explicit UnExpr(XA&& x) : x_(std::forward<XA>(x)) {}

  [[nodiscard]] Fwd2 fwd() const { return Op::eval(x_.fwd()); }
  [[nodiscard]] double value() const { return Op::eval(x_.value()); }

  template <class V>
  V settle() const {
    return keep(Op::eval(ad::settle<V>(x_)));
  }

  template <class B, class W>
  void push_adj(const B& n, const W& w) const {
    using V = typename B::Value;
    using detail::weigh;
    if constexpr (detail::is_const_v<X>) {
      return;
    } else if constexpr (std::same_as<Op, ExpOp>) {
      x_.push_adj(n, weigh(settled<V>(), w));
    } else if constexpr (std::same_as<Op, LogOp>) {
      x_.push_adj(n, weigh(fwd_recip(detail::settled<V>(x_)), w));
    } else if constexpr (std::same_as<Op, SqrtOp>) {
      x_.push_adj(n, weigh(V(lift<V>(0.5) / settled<V>()), w));
    } else {
      static_assert(std::same_as<Op, NegOp>);
      x_.push_adj(n, detail::negate<V>(w));
    }
  }

  [[nodiscard]] const X& operand() const { return x_; }

 private:
  X x_;
};

namespace detail {
template <class Op, class L, class R>
auto make_bin(L&& l, R&& r) {
  return BinExpr<Op, operand_t<L>, operand_t<R>>(as_operand(std::forward<L>(l)),
                                                 as_operand(std::forward<R>(r)));
}
template <class Op, class X>
auto make_un(X&& x) {
  return UnExpr<Op, operand_t<X>>(as_operand(std::forward<X>(x)));
}
}  // namespace detail

// The operators build expressions; nothing is recorded until the conversion into a number.
template <class L, class R>
  requires AdPair<L, R>
auto operator+(L&& l, R&& r) {
  return detail::make_bin<AddOp>(std::forward<L>(l), std::forward<R>(r));
}
template <class L, class R>
  requires AdPair<L, R>
auto operator-(L&& l, R&& r) {
  return detail::make_bin<SubOp>(std::forward<L>(l), std::forward<R>(r));
}
template <class L, class R>
  requires AdPair<L, R>
auto operator*(L&& l, R&& r) {
  return detail::make_bin<MulOp>(std::forward<L>(l), std::forward<R>(r));
}
template <class L, class R>
  requires AdPair<L, R>
auto operator/(L&& l, R&& r) {
  return detail::make_bin<DivOp>(std::forward<L>(l), std::forward<R>(r));
}
template <class X>
  requires AdOperand<X>
auto operator-(X&& x) { return detail::make_un<NegOp>(std::forward<X>(x)); }
template <class X>
  requires AdOperand<X>
decltype(auto) operator+(X&& x) { return std::forward<X>(x); }

template <class X>
  requires AdOperand<X>
auto exp(X&& x) { return detail::make_un<ExpOp>(std::forward<X>(x)); }
template <class X>
  requires AdOperand<X>
auto log(X&& x) { return detail::make_un<LogOp>(std::forward<X>(x)); }
template <class X>
  requires AdOperand<X>
auto ln(X&& x) { return detail::make_un<LogOp>(std::forward<X>(x)); }
template <class X>
  requires AdOperand<X>
auto sqrt(X&& x) { return detail::make_un<SqrtOp>(std::forward<X>(x)); }
// x^y = exp(y·ln x) for an AD or plain exponent.
template <class L, class R>
  requires AdPair<L, R>
auto pow(L&& x, R&& y) { return detail::make_bin<PowOp>(std::forward<L>(x), std::forward<R>(y)); }
template <class X>
  requires AdOperand<X>
auto powf(X&& x, double p) { return detail::make_bin<PowOp>(std::forward<X>(x), p); }
template <class L, class R>
  requires AdPair<L, R>
auto max(L&& a, R&& b) { return detail::make_bin<MaxOp>(std::forward<L>(a), std::forward<R>(b)); }
template <class L, class R>
  requires AdPair<L, R>
auto min(L&& a, R&& b) { return detail::make_bin<MinOp>(std::forward<L>(a), std::forward<R>(b)); }

// Ordering and equality read the value component only.
namespace detail {
template <class T>
constexpr double value_of(const T& x) {
  if constexpr (PlainNumber<T>) {
    return static_cast<double>(x);
  } else {
    return x.value();
  }
}
}  // namespace detail

template <class L, class R>
  requires AdPair<L, R>
bool operator<(const L& a, const R& b) { return detail::value_of(a) < detail::value_of(b); }
template <class L, class R>
  requires AdPair<L, R>
bool operator>(const L& a, const R& b) { return detail::value_of(a) > detail::value_of(b); }
template <class L, class R>
  requires AdPair<L, R>
bool operator<=(const L& a, const R& b) { return detail::value_of(a) <= detail::value_of(b); }
template <class L, class R>
  requires AdPair<L, R>
bool operator>=(const L& a, const R& b) { return detail::value_of(a) >= detail::value_of(b); }
template <class L, class R>
  requires AdPair<L, R>
bool operator==(const L& a, const R& b) { return detail::value_of(a) == detail::value_of(b); }
template <class L, class R>
  requires AdPair<L, R>
bool operator!=(const L& a, const R& b) { return detail::value_of(a) != detail::value_of(b); }

}  // namespace kestrix::ad
