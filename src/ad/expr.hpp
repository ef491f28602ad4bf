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

namespace kestrix::ad {

class Dual;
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

// What every expression, number and constant provides: its four-component value and the
// passing of a weight to the numbers at its leaves.
template <class T>
concept Expr = requires(const T& e, const NodeBuilder& n, const Fwd2& w) {
  { e.fwd() } -> std::convertible_to<const Fwd2&>;
  e.push_adj(n, w);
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

// The weight one of the root: partial · one is the partial itself.
struct Unit {};

// x · [k, 0, 0, 0] and x / [k, 0, 0, 0] by the four-component rules: the terms with the zero
// components are kept, so a non-finite component turns the derivatives into NaN (∞·0) exactly
// as a product with a number holding k would.
inline Fwd2 scale(const Fwd2& x, double k) { return x * fwd_const(k); }
inline Fwd2 divide(const Fwd2& x, double k) { return x / fwd_const(k); }

inline const Fwd2& weigh(const Fwd2& partial, Unit) { return partial; }
inline Fwd2 weigh(const Fwd2& partial, const Fwd2& w) { return partial * w; }
// A constant partial [k, 0, 0, 0] times the weight.
inline Fwd2 weigh_k(double k, Unit) { return fwd_const(k); }
inline Fwd2 weigh_k(double k, const Fwd2& w) { return scale(w, k); }
inline Fwd2 negate(Unit) { return fwd_const(-1.0); }
inline Fwd2 negate(const Fwd2& w) { return fwd_const(-1.0) * w; }
inline Fwd2 as_fwd(Unit) { return fwd_const(1.0); }
inline const Fwd2& as_fwd(const Fwd2& w) { return w; }
}  // namespace detail

// Binary operators: the cached value and the local partials with respect to both operands.
struct AddOp {
  static Fwd2 eval(const Fwd2& l, const Fwd2& r) { return l + r; }
};
struct SubOp {
  static Fwd2 eval(const Fwd2& l, const Fwd2& r) { return l - r; }
};
struct MulOp {
  static Fwd2 eval(const Fwd2& l, const Fwd2& r) { return l * r; }
};
struct DivOp {
  static Fwd2 eval(const Fwd2& l, const Fwd2& r) { return l / r; }
};
struct PowOp {
  static Fwd2 eval(const Fwd2& l, const Fwd2& r) { return fwd_pow(l, r); }
};
// The left operand on a tie; the right one when the values do not compare (NaN).
struct MaxOp {
  static Fwd2 eval(const Fwd2& l, const Fwd2& r) { return v_of(l) >= v_of(r) ? l : r; }
};
struct MinOp {
  static Fwd2 eval(const Fwd2& l, const Fwd2& r) { return v_of(l) <= v_of(r) ? l : r; }
};

struct ExpOp {
  static Fwd2 eval(const Fwd2& x) { return fwd_exp(x); }
};
struct LogOp {
  static Fwd2 eval(const Fwd2& x) { return fwd_log(x); }
};
struct SqrtOp {
  static Fwd2 eval(const Fwd2& x) { return fwd_sqrt(x); }
};
struct NegOp {
  static Fwd2 eval(const Fwd2& x) { return -x; }
};

struct Empty {};

template <class Op, class L, class R>
class BinExpr : public ExprBase {
 public:
  template <class LA, class RA>
  BinExpr(LA&& l, RA&& r) : l_(std::forward<LA>(l)), r_(std::forward<RA>(r)) {
    if constexpr (std::same_as<Op, PowOp>) {
      // ln of the base is kept for the partials: x^y = exp(y·ln x).
      aux_ = fwd_log(l_.fwd());
      v_ = fwd_exp(r_.fwd() * aux_);
    } else if constexpr (std::same_as<Op, MulOp> && detail::is_const_v<R>) {
      // A product or quotient with a constant [k, 0, 0, 0].
      v_ = detail::scale(l_.fwd(), r_.fwd().val.val);
    } else if constexpr (std::same_as<Op, MulOp> && detail::is_const_v<L>) {
      v_ = detail::scale(r_.fwd(), l_.fwd().val.val);
    } else if constexpr (std::same_as<Op, DivOp> && detail::is_const_v<R>) {
      v_ = detail::divide(l_.fwd(), r_.fwd().val.val);
    } else {
      v_ = Op::eval(l_.fwd(), r_.fwd());
    }
  }

  [[nodiscard]] const Fwd2& fwd() const { return v_; }
  [[nodiscard]] double value() const { return v_.val.val; }

  // Passes (∂/∂L)·W to the left operand completely, then (∂/∂R)·W to the right one.
  template <class W>
  void push_adj(const NodeBuilder& n, const W& w) const {
    using detail::weigh;
    const Fwd2& lv = l_.fwd();
    const Fwd2& rv = r_.fwd();
    constexpr bool lc = detail::is_const_v<L>;
    constexpr bool rc = detail::is_const_v<R>;
    if constexpr (std::same_as<Op, AddOp>) {
      if constexpr (!lc) l_.push_adj(n, w);
      if constexpr (!rc) r_.push_adj(n, w);
    } else if constexpr (std::same_as<Op, SubOp>) {
      if constexpr (!lc) l_.push_adj(n, w);
      if constexpr (!rc) r_.push_adj(n, detail::negate(w));
    } else if constexpr (std::same_as<Op, MulOp>) {
      if constexpr (rc) {
        l_.push_adj(n, detail::weigh_k(rv.val.val, w));
      } else if constexpr (!lc) {
        l_.push_adj(n, weigh(rv, w));
      }
      if constexpr (lc) {
        r_.push_adj(n, detail::weigh_k(lv.val.val, w));
      } else if constexpr (!rc) {
        r_.push_adj(n, weigh(lv, w));
      }
    } else if constexpr (std::same_as<Op, DivOp>) {
      if constexpr (!lc) l_.push_adj(n, weigh(fwd_recip(rv), w));
      if constexpr (!rc) r_.push_adj(n, weigh(-(lv / (rv * rv)), w));
    } else if constexpr (std::same_as<Op, PowOp>) {
      if constexpr (rc) {
        const double p = rv.val.val;
        l_.push_adj(n, weigh(detail::scale(fwd_exp(detail::scale(aux_, p - 1.0)), p), w));
      } else if constexpr (!lc) {
        l_.push_adj(n, weigh(rv * fwd_exp((rv - fwd_const(1.0)) * aux_), w));
      }
      if constexpr (!rc) r_.push_adj(n, weigh(aux_ * v_, w));
    } else if constexpr (std::same_as<Op, MaxOp>) {
      if constexpr (!lc) l_.push_adj(n, weigh(fwd_const(v_of(rv) < v_of(lv) ? 1.0 : 0.0), w));
      if constexpr (!rc) r_.push_adj(n, weigh(fwd_const(v_of(lv) < v_of(rv) ? 1.0 : 0.0), w));
    } else {
      static_assert(std::same_as<Op, MinOp>);
      if constexpr (!lc) l_.push_adj(n, weigh(fwd_const(v_of(lv) < v_of(rv) ? 1.0 : 0.0), w));
      if constexpr (!rc) r_.push_adj(n, weigh(fwd_const(v_of(rv) < v_of(lv) ? 1.0 : 0.0), w));
    }
  }

  [[nodiscard]] const L& left() const { return l_; }
  [[nodiscard]] const R& right() const { return r_; }

 private:
  Fwd2 v_;
  L l_;
  R r_;
  [[no_unique_address]] std::conditional_t<std::same_as<Op, PowOp>, Fwd2, Empty> aux_{};
};

template <class Op, class X>
class UnExpr : public ExprBase {
 public:
  template <class XA>
    requires(!std::same_as<std::remove_cvref_t<XA>, UnExpr>)
  explicit UnExpr(XA&& x) : v_(Op::eval(x.fwd())), x_(std::forward<XA>(x)) {}

  [[nodiscard]] const Fwd2& fwd() const { return v_; }
  [[nodiscard]] double value() const { return v_.val.val; }

  template <class W>
  void push_adj(const NodeBuilder& n, const W& w) const {
    using detail::weigh;
    if constexpr (detail::is_const_v<X>) {
      return;
    } else if constexpr (std::same_as<Op, ExpOp>) {
      x_.push_adj(n, weigh(v_, w));
    } else if constexpr (std::same_as<Op, LogOp>) {
      x_.push_adj(n, weigh(fwd_recip(x_.fwd()), w));
    } else if constexpr (std::same_as<Op, SqrtOp>) {
      x_.push_adj(n, weigh(fwd_const(0.5) / v_, w));
    } else {
      static_assert(std::same_as<Op, NegOp>);
      x_.push_adj(n, detail::negate(w));
    }
  }

  [[nodiscard]] const X& operand() const { return x_; }

 private:
  Fwd2 v_;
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
    return x.fwd().val.val;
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
