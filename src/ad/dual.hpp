// The automatic-differentiation number: a four-component value and an optional node on a
// tape, with the stamp of the tape it was recorded under. A number without a node, or whose
// node is not live on the calling thread's tape, is a constant.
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
  constexpr explicit Dual(const Fwd2& v) : v_(v) {}
  // A number on a node that the tape with stamp s recorded.
  constexpr Dual(const Fwd2& v, TapeNode* node, TapeStamp s) : v_(v), node_(node), stamp_(s) {}
  // A number on a node just recorded on the calling thread's tape.
  Dual(const Fwd2& v, TapeNode* node) : Dual(v, node, Tape::stamp_fwd()) {}
  // Records the expression as one node (while the tape records) and takes its cached value.
  template <class E>
    requires is_expr_v<E> Dual(
        const E& e);  // NOLINT: implicit by design, so formulas assign to numbers

  template <class E>
    requires is_expr_v<E>
  static Dual from(const E& e) { return Dual(e); }
  // An input: a fresh leaf while the calling thread's tape records, else a constant.
  static Dual new_leaf(double x) { return Tape::new_leaf(x); }

  [[nodiscard]] double value() const { return v_.val.val; }
  [[nodiscard]] const Fwd2& fwd() const { return v_; }
  [[nodiscard]] TapeNode* node() const { return node_; }
  [[nodiscard]] bool has_node() const { return node_ != nullptr; }
  [[nodiscard]] TapeStamp stamp() const { return stamp_; }
  // Whether the node is live on the calling thread's tape, so that a sweep there reaches it;
  // false for a constant, a number of another tape and one whose node a rewind removed.
  [[nodiscard]] bool on_tape() const { return Tape::thread().owns(node_, stamp_); }
  // Sets the four components, e.g. to seed the directions of the forward derivatives.
  void set_fwd(const Fwd2& v) { v_ = v; }

  // Cuts the number off from whatever computed it: a fresh leaf while recording, else a
  // constant; the value is unchanged.
  void put_on_tape() {
    const Dual leaf = Tape::new_leaf(0.0);
    node_ = leaf.node_;
    stamp_ = leaf.stamp_;
  }
  // Adds this number as a child of a node prepared off the calling thread's tape (see
  // Tape::prepare) when its node is live there.
  void push_to(Tape::PreparedNode& prepared, const Fwd2& partial) const {
    Tape::with_tape([&](Tape& t) { t.add_prepared_child(prepared, node_, stamp_, partial); });
  }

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
  requires is_expr_v<E> Dual& add_assign(const E& e);

  Dual& operator+=(const Dual& b) { return add_assign(b); }
  Dual& operator-=(const Dual& b) { return sub_assign(b); }
  Dual& operator*=(const Dual& b) { return mul_assign(b); }
  Dual& operator/=(const Dual& b) { return div_assign(b); }
  Dual& operator+=(double k) { return *this = Dual(*this + Const(k)); }
  Dual& operator-=(double k) { return *this = Dual(*this - Const(k)); }
  Dual& operator*=(double k) { return *this = Dual(*this * Const(k)); }
  Dual& operator/=(double k) { return *this = Dual(*this / Const(k)); }
  template <class E>
  requires is_expr_v<E> Dual& operator+=(const E& e) { return add_assign(e); }
  template <class E>
  requires is_expr_v<E> Dual& operator-=(const E& e) { return *this = Dual(*this - e); }
  template <class E>
  requires is_expr_v<E> Dual& operator*=(const E& e) { return *this = Dual(*this * e); }
  template <class E>
  requires is_expr_v<E> Dual& operator/=(const E& e) { return *this = Dual(*this / e); }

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
  void push_adj(const NodeBuilder& n, const W& w) const {
    n.add(node_, stamp_, detail::as_fwd(w));
  }

 private:
  // The result of a one- or two-operand operation; the partials are computed only while
  // the tape records.
  template <class Partials>
  static Dual record(const Fwd2& value, const Dual& a, const Dual* b, Partials&& partials);

  Fwd2 v_{};
  TapeNode* node_ = nullptr;
  TapeStamp stamp_{};
};

template <class E>
  requires is_expr_v<E>
[[gnu::always_inline]] inline Dual::Dual(const E& e) : v_(e.fwd()) {
  Tape& t = Tape::thread();
  if (t.recording()) {
    Tape::Access guard(t);
    TapeNode* n = t.open_node();
    e.push_adj(NodeBuilder{*n, t}, detail::Unit{});
    t.close_node(n);
    node_ = n;
    stamp_ = t.stamp();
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
    const NodeBuilder b{*n, t};
    b.add(self, stamp_, fwd_const(1.0));
    e.push_adj(b, detail::Unit{});
    t.close_node(n);
    node_ = n;
    stamp_ = t.stamp();
  } else {
    node_ = nullptr;
    stamp_ = TapeStamp{};
  }
  return *this;
}

template <class Partials>
Dual Dual::record(const Fwd2& value, const Dual& a, const Dual* b, Partials&& partials) {
  Tape& t = Tape::thread();
  if (!t.recording()) return Dual(value);
  Tape::Access guard(t);
  TapeNode* n = t.open_node();
  const bool own_a = t.owns(a.node_, a.stamp_);
  const bool own_b = b != nullptr && t.owns(b->node_, b->stamp_);
  if (own_a || own_b) {
    const auto [pa, pb] = partials();
    if (own_a) n->add_child(a.node_, pa);
    if (own_b) n->add_child(b->node_, pb);
  }
  return Dual(value, n, t.stamp());
}

inline Dual& Dual::add_assign(const Dual& b) {
  *this = record(v_ + b.v_, *this, &b, [] { return std::pair{fwd_const(1.0), fwd_const(1.0)}; });
  return *this;
}
inline Dual& Dual::sub_assign(const Dual& b) {
  *this = record(v_ - b.v_, *this, &b, [] { return std::pair{fwd_const(1.0), fwd_const(-1.0)}; });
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
double value(const E& e) { return e.value(); }
// Records an expression into a number.
template <class E>
  requires is_expr_v<E> Dual flatten(const E& e) { return Dual(e); }

}  // namespace kestrix::ad
