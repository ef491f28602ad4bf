// The automatic-differentiation number: a four-component value and an optional node on the
// calling thread's tape. A number without a node is a constant.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "ad/constant.hpp"
#include "ad/expr.hpp"
#include "ad/forward.hpp"
#include "ad/node.hpp"
#include "ad/tape.hpp"
#include "utils/errors.hpp"

namespace kestrix::ad {

class Dual {
 public:
  constexpr Dual() = default;
  // A plain number is a constant: [x, 0, 0, 0], no node.
  constexpr Dual(double x) : v_(fwd_const(x)) {}  // NOLINT: implicit by design
  constexpr explicit Dual(const Fwd2& v, TapeNode* node = nullptr) : v_(v), node_(node) {}
  // Records the expression as one node (while the tape records) and takes its cached value.
  template <class E>
    requires is_expr_v<E>
  Dual(const E& e);  // NOLINT: implicit by design, so formulas assign to numbers

  template <class E>
    requires is_expr_v<E>
  static Dual from(const E& e) {
    return Dual(e);
  }
  // An input: a fresh leaf while the calling thread's tape records, else a constant.
  static Dual new_leaf(double x) { return Tape::new_leaf(x); }

  [[nodiscard]] double value() const { return v_.val.val; }
  [[nodiscard]] const Fwd2& fwd() const { return v_; }
  [[nodiscard]] TapeNode* node() const { return node_; }
  [[nodiscard]] bool has_node() const { return node_ != nullptr; }
  // Sets the four components, e.g. to seed the directions of the forward derivatives.
  void set_fwd(const Fwd2& v) { v_ = v; }

  // Cuts the number off from whatever computed it: a fresh leaf while recording, else a
  // constant; the value is unchanged.
  void put_on_tape() { node_ = Tape::new_leaf(); }

  // Seeds this number's node and sweeps from the last node down to the mark. A node below
  // the mark gets one added to its adjoint, so that paths ending on a shared quantity keep
  // what earlier paths accumulated there.
  [[nodiscard]] utils::Result<void> backward_to_mark() const;
  // The node's adjoint after a sweep; its value component is the first-order sensitivity.
  [[nodiscard]] utils::Result<Fwd2> adjoint() const;

  // In-place operations, one node each with the operands that have nodes as children.
  Dual& add_assign(const Dual& b);
  Dual& sub_assign(const Dual& b);
  Dual& mul_assign(const Dual& b);
  Dual& div_assign(const Dual& b);
  // Records this + e as one node: this number first with partial one, then e's leaves.
  template <class E>
    requires is_expr_v<E>
  Dual& add_assign(const E& e);

  Dual& operator+=(const Dual& b) { return add_assign(b); }
  Dual& operator-=(const Dual& b) { return sub_assign(b); }
  Dual& operator*=(const Dual& b) { return mul_assign(b); }
  Dual& operator/=(const Dual& b) { return div_assign(b); }
  Dual& operator+=(double k) { return *this = Dual(*this + Const(k)); }
  Dual& operator-=(double k) { return *this = Dual(*this - Const(k)); }
  Dual& operator*=(double k) { return *this = Dual(*this * Const(k)); }
  Dual& operator/=(double k) { return *this = Dual(*this / Const(k)); }
  template <class E>
    requires is_expr_v<E>
  Dual& operator+=(const E& e) {
    return add_assign(e);
  }
  template <class E>
    requires is_expr_v<E>
  Dual& operator-=(const E& e) {
    return *this = Dual(*this - e);
  }
  template <class E>
    requires is_expr_v<E>
  Dual& operator*=(const E& e) {
    return *this = Dual(*this * e);
  }
  template <class E>
    requires is_expr_v<E>
  Dual& operator/=(const E& e) {
    return *this = Dual(*this / e);
  }

  // One-node functions of the number.
  [[nodiscard]] Dual exp() const;
  [[nodiscard]] Dual ln() const;
  [[nodiscard]] Dual sqrt() const;
  [[nodiscard]] Dual powf(double p) const;
  [[nodiscard]] Dual pow_expr(const Dual& b) const;
  [[nodiscard]] Dual max(const Dual& b) const;
  [[nodiscard]] Dual min(const Dual& b) const;

  // a + (b − a)·w for a plain weight: one node over a and b with partials 1 − w and w.
  static Dual lerp(const Dual& a, const Dual& b, double w);
  // a + w·(b − v): one node over a and b with partials 1 and w.
  static Dual affine(const Dual& a, double w, const Dual& b, double v);

  // A number at the leaf of an expression becomes a child of the node under construction.
  template <class W>
  void push_adj(TapeNode& n, const W& w) const {
    if (node_ != nullptr) n.add_child(node_, detail::as_fwd(w));
  }

 private:
  // The result of a one- or two-operand operation; the partials are computed only while
  // the tape records.
  template <class Partials>
  static Dual record(const Fwd2& value, const Dual& a, const Dual* b, Partials&& partials);

  Fwd2 v_{};
  TapeNode* node_ = nullptr;
};

template <class E>
  requires is_expr_v<E>
[[gnu::always_inline]] inline Dual::Dual(const E& e) : v_(e.fwd()) {
  Tape& t = Tape::thread();
  if (t.recording()) {
    Tape::Access guard(t);
    TapeNode* n = t.open_node();
    e.push_adj(*n, detail::Unit{});
    t.keep_own_children(*n);
    t.close_node(n);
    node_ = n;
  }
}

template <class E>
  requires is_expr_v<E>
[[gnu::always_inline]] inline Dual& Dual::add_assign(const E& e) {
  TapeNode* const self = node_;
  v_ = v_ + e.fwd();
  Tape& t = Tape::thread();
  if (t.recording()) {
    Tape::Access guard(t);
    TapeNode* n = t.open_node();
    if (self != nullptr) n->add_child(self, fwd_const(1.0));
    e.push_adj(*n, detail::Unit{});
    t.keep_own_children(*n);
    t.close_node(n);
    node_ = n;
  } else {
    node_ = nullptr;
  }
  return *this;
}

template <class Partials>
Dual Dual::record(const Fwd2& value, const Dual& a, const Dual* b, Partials&& partials) {
  Tape& t = Tape::thread();
  if (!t.recording()) return Dual(value);
  Tape::Access guard(t);
  TapeNode* n = t.open_node();
  if (a.node_ != nullptr || (b != nullptr && b->node_ != nullptr)) {
    const auto [pa, pb] = partials();
    if (a.node_ != nullptr) n->add_child(a.node_, pa);
    if (b != nullptr && b->node_ != nullptr) n->add_child(b->node_, pb);
    t.keep_own_children(*n);
  }
  return Dual(value, n);
}

inline Dual& Dual::add_assign(const Dual& b) {
  *this = record(v_ + b.v_, *this, &b, [] {
    return std::pair{fwd_const(1.0), fwd_const(1.0)};
  });
  return *this;
}
inline Dual& Dual::sub_assign(const Dual& b) {
  *this = record(v_ - b.v_, *this, &b, [] {
    return std::pair{fwd_const(1.0), fwd_const(-1.0)};
  });
  return *this;
}
inline Dual& Dual::mul_assign(const Dual& b) {
  const Fwd2 a = v_;
  const Fwd2 bv = b.v_;
  *this = record(a * bv, *this, &b, [&] { return std::pair{bv, a}; });
  return *this;
}
inline Dual& Dual::div_assign(const Dual& b) {
  const Fwd2 a = v_;
  const Fwd2 bv = b.v_;
  *this = record(a / bv, *this, &b, [&] { return std::pair{fwd_recip(bv), -(a / (bv * bv))}; });
  return *this;
}
inline Dual Dual::exp() const {
  const Fwd2 e = fwd_exp(v_);
  return record(e, *this, nullptr, [&] { return std::pair{e, Fwd2{}}; });
}
inline Dual Dual::ln() const {
  return record(fwd_log(v_), *this, nullptr, [&] { return std::pair{fwd_recip(v_), Fwd2{}}; });
}
inline Dual Dual::sqrt() const { return Dual(ad::sqrt(*this)); }
inline Dual Dual::powf(double p) const {
  const Fwd2 pc = fwd_const(p);
  return record(fwd_powf(v_, p), *this, nullptr, [&] {
    return std::pair{pc * fwd_exp((pc - fwd_const(1.0)) * fwd_log(v_)), Fwd2{}};
  });
}
inline Dual Dual::pow_expr(const Dual& b) const {
  const Fwd2 r = fwd_pow(v_, b.v_);
  return record(r, *this, &b, [&] {
    return std::pair{b.v_ * fwd_exp((b.v_ - fwd_const(1.0)) * fwd_log(v_)), fwd_log(v_) * r};
  });
}
inline Dual Dual::max(const Dual& b) const {
  const double va = value();
  const double vb = b.value();
  return record(va >= vb ? v_ : b.v_, *this, &b, [&] {
    return std::pair{fwd_const(vb < va ? 1.0 : 0.0), fwd_const(va < vb ? 1.0 : 0.0)};
  });
}
inline Dual Dual::min(const Dual& b) const {
  const double va = value();
  const double vb = b.value();
  return record(va <= vb ? v_ : b.v_, *this, &b, [&] {
    return std::pair{fwd_const(va < vb ? 1.0 : 0.0), fwd_const(vb < va ? 1.0 : 0.0)};
  });
}
inline Dual Dual::lerp(const Dual& a, const Dual& b, double w) {
  const Fwd2 wc = fwd_const(w);
  return record(a.v_ + (b.v_ - a.v_) * wc, a, &b, [&] {
    return std::pair{fwd_const(1.0 - w), wc};
  });
}
inline Dual Dual::affine(const Dual& a, double w, const Dual& b, double v) {
  const Fwd2 wc = fwd_const(w);
  return record(a.v_ + wc * (b.v_ - fwd_const(v)), a, &b, [&] {
    return std::pair{fwd_const(1.0), wc};
  });
}

// Value part of a number or an expression.
inline double value(const Dual& x) { return x.value(); }
template <class E>
  requires is_expr_v<E>
double value(const E& e) {
  return e.value();
}
// Records an expression into a number.
template <class E>
  requires is_expr_v<E>
Dual flatten(const E& e) {
  return Dual(e);
}

}  // namespace kestrix::ad
