// The automatic-differentiation number: a four-component value and an optional node on a
// tape, with the stamp of the tape it was recorded under. A number without a node, or whose
// node is not live on the calling thread's tape, is a constant.
//
// While the thread carries no forward directions (see tape.hpp) operations compute the value
// alone and record first-order partials; the number then holds [v, 0, 0, 0].
//
// Hand-written nodes. Where the operators would record many nodes for one formula (a curve read,
// a closed-form option value, a leg, a backward induction run on doubles), the caller computes
// the value and its partials itself and records one node: Dual::with_partials (two children),
// NodeWriter (any number) or SumNode (a sum of formulas). Such a node keeps these rules.
// - What it records: a value, its children (the numbers it read, each with its partial) and
//   nothing else; a child may come twice, the sweep then adds both. On the first-order path the
//   partials are plain numbers; on the four-component path (on_four_component_path()) the tape
//   keeps four-component partials, and a plain one is kept as [p, 0, 0, 0].
// - When plain partials may be written: only when no number the node reads carries a forward
//   direction (has_directions), constants included, as a number made from four components may
//   carry one without a node. The inputs then do not move along the directions, so the value's
//   and the partials' derivative components are zero indeed, and the same node serves both paths.
//   Where one does, the caller takes the operators, which carry the second order. A caller that
//   computes its value and partials on the path of the moment (V = double or Fwd2 as
//   on_four_component_path() says, an operand's value by settle<V>, a formula's leaves by its
//   push_adj after settle<V>) may write them on either path.
// - Constants: a number whose node is not live on the calling thread's tape (none, another
//   thread's, one a rewind removed) adds nothing, so a caller may pass every number it read and
//   test has_node() first only to save work. A node that got no child still carries its value
//   (NodeWriter::finish_if_any gives a constant then; with_partials records it while the tape
//   records). Nothing is recorded while the tape does not record: the value alone is returned.
// - Bits: the value is the one the same computation gives on doubles where a value is asked
//   without sensitivities, so that no value depends on whether the tape records or which path is
//   on. Where the operators record the same formula (for inputs with directions), it is their
//   value too, by their operations in their order, unfused; a value that a computation of its
//   own gives (an induction on doubles) meets theirs within rounding only. Partials by a closed
//   form may differ from the operators' in the last bits. A node that stands in for recorded
//   formulas whose sensitivities must stay the same to the bit lists its children in the order
//   the formula passes its leaves (left operand first), forms each partial by the formula's own
//   products, and for a chain of nodes forms a child's partial as the sweep would: the upper
//   node's adjoint times the partial, summed from the last node back and, within a node, in its
//   order.
// - One node, both paths: its first-order value and partials are the value components of its
//   four-component ones, to the bit.
// - A writer holds the tape: no other number may be recorded on the thread while one is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "ad/constant.hpp"
#include "ad/expr.hpp"
#include "ad/forward.hpp"
#include "ad/node.hpp"
#include "ad/tape.hpp"
#include "utils/errors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrix::ad {

// Formulas copy their numbers in 16-byte halves, and a copy reads back at full speed only the
// halves that were written whole: the number is 16-byte aligned, its value is written as two
// halves and its node with the stamp as two more.
class alignas(16) Dual {
 public:
  constexpr Dual() = default;
  // A plain number is a constant: [x, 0, 0, 0], no node.
  constexpr Dual(double x) : v_(fwd_const(x)) {  // NOLINT: implicit by design
    // At run time written as whole halves, so that a formula's copy reads it back at full speed.
    if !consteval {
      set_const(v_, x);
      attach(nullptr, TapeStamp{});
    }
  }
  // A constant of these four components; non-zero derivative components seed forward
  // directions on the calling thread.
  constexpr explicit Dual(const Fwd2& v) : v_(v) {
    if !consteval {
      note_directions(v_);
    }
  }
  // A number on a node that the tape with stamp s recorded.
  Dual(const Fwd2& v, TapeNode* node, TapeStamp s) : v_(v) {
    attach(node, s);
    note_directions(v_);
  }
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
  static Dual new_leaf(double x) {
    Dual r;
    set_const(r.v_, x);
    if (Tape* const t = Tape::recording_thread()) {
      const Tape::Access guard(*t);
      r.attach(t->open_node(), t->stamp());
    }
    return r;
  }

  [[nodiscard]] double value() const { return v_.val.val; }
  [[nodiscard]] const Fwd2& fwd() const { return v_; }
  [[nodiscard]] TapeNode* node() const { return node_; }
  [[nodiscard]] bool has_node() const { return node_ != nullptr; }
  [[nodiscard]] TapeStamp stamp() const { return stamp_; }
  // Whether the node is live on the calling thread's tape, so that a sweep there reaches it;
  // false for a constant, a number of another tape and one whose node a rewind removed.
  [[nodiscard]] bool on_tape() const { return Tape::thread().owns(node_, stamp_); }
  // Sets the four components, e.g. to seed the directions of the forward derivatives (which
  // puts the calling thread on the four-component path).
  void set_fwd(const Fwd2& v) {
    v_ = v;
    note_directions(v_);
  }

  // Cuts the number off from whatever computed it: a fresh leaf while recording, else a
  // constant; the value is unchanged.
  void put_on_tape() {
    const Dual leaf = new_leaf(0.0);
    attach(leaf.node_, leaf.stamp_);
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
  [[nodiscard]] utils::Result<Fwd2> adjoint() const {
    Tape& t = Tape::thread();
    const Tape::Access guard(t);
    if (!t.owns(node_, stamp_)) [[unlikely]]
      return not_indexed();
    return t.adjoint_of(*node_);
  }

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
  // A value the caller computed with its partials da and db to a and b: one node over a and b
  // (a formula differentiated by hand, such as a curve's interpolation; see the file comment).
  static Dual with_partials(double value, const Dual& a, double da, const Dual& b, double db);

  // A number at the leaf of an expression becomes a child of the node under construction.
  template <class B, class W>
  void push_adj(const B& n, const W& w) const {
    n.add(node_, stamp_, detail::as_partial<typename B::Value>(w));
  }

 private:
  template <class V>
  using Tag = std::type_identity<V>;

  [[nodiscard]] static std::unexpected<utils::KXError> not_indexed();

  static void note_directions(const Fwd2& v) {
    if (has_directions(v) && !on_four_component_path()) [[unlikely]]
      detail::seed_forward();
  }

  // Records the leaves of e, settled on path V, into this number's fresh node while the tape
  // records (after `self`, this number's own earlier node, for a += e).
  template <class V, class E>
  void record_expr(const E& e, TapeNode* self, TapeStamp self_stamp);

  // The result of a one- or two-operand operation: value(Tag<V>) gives it on the path of the
  // moment, partials(Tag<V>, result) its partials, computed only while the tape records.
  template <class Value, class Partials>
  static Dual record(const Dual& a, const Dual* b, const Value& value, const Partials& partials);
  template <class V, class Value, class Partials>
  static Dual record_as(const Dual& a, const Dual* b, const Value& value,
                        const Partials& partials);

  // Sets the node and its stamp, as two 16-byte halves (see the class comment).
  void attach(TapeNode* n, TapeStamp s) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&node_),
                     _mm_set_epi64x(static_cast<long long>(s.tape), reinterpret_cast<long long>(n)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&stamp_.generation),
                     _mm_set_epi64x(0, static_cast<long long>(s.generation)));
#else
    node_ = n;
    stamp_ = s;
#endif
  }

  Fwd2 v_{};
  TapeNode* node_ = nullptr;
  TapeStamp stamp_{};
  std::uint64_t unused_ = 0;  // the rest of the last half
};

static_assert(sizeof(Dual) == 64);

template <class V, class E>
[[gnu::always_inline]] inline void Dual::record_expr(const E& e, TapeNode* self,
                                                     TapeStamp self_stamp) {
  Tape* const tape = Tape::recording_thread();
  if (tape == nullptr) {
    attach(nullptr, TapeStamp{});
    return;
  }
  Tape& t = *tape;
  Tape::Access guard(t);
  TapeNode* n = t.open_node();
  const NodeBuilder<V> b{*n, t};
  if (self != nullptr) b.add(self, self_stamp, lift<V>(1.0));
  e.push_adj(b, detail::Unit{});
  b.close();
  attach(n, t.stamp());
}

template <class E>
  requires is_expr_v<E>
[[gnu::always_inline]] inline Dual::Dual(const E& e) {
  if (!on_four_component_path()) [[likely]] {
    set_const(v_, e.template settle<double>());
    record_expr<double>(e, nullptr, TapeStamp{});
  } else {
    v_ = e.template settle<Fwd2>();
    record_expr<Fwd2>(e, nullptr, TapeStamp{});
  }
}

template <class E>
  requires is_expr_v<E>
[[gnu::always_inline]] inline Dual& Dual::add_assign(const E& e) {
  TapeNode* const self = node_;
  const TapeStamp self_stamp = stamp_;
  if (!on_four_component_path()) [[likely]] {
    set_const(v_, v_.val.val + e.template settle<double>());
    record_expr<double>(e, self, self_stamp);
  } else {
    v_ = v_ + e.template settle<Fwd2>();
    record_expr<Fwd2>(e, self, self_stamp);
  }
  return *this;
}

template <class Value, class Partials>
inline Dual Dual::record(const Dual& a, const Dual* b, const Value& value,
                         const Partials& partials) {
  if (!on_four_component_path()) [[likely]]
    return record_as<double>(a, b, value, partials);
  return record_as<Fwd2>(a, b, value, partials);
}

template <class V, class Value, class Partials>
inline Dual Dual::record_as(const Dual& a, const Dual* b, const Value& value,
                            const Partials& partials) {
  const V result = value(Tag<V>{});
  Dual r;
  if constexpr (std::is_same_v<V, double>) {
    set_const(r.v_, result);
  } else {
    r.v_ = result;
  }
  Tape* const tape = Tape::recording_thread();
  if (tape == nullptr) return r;
  Tape& t = *tape;
  Tape::Access guard(t);
  TapeNode* n = t.open_node();
  const TapeStamp now = t.stamp();
  const NodeBuilder<V> builder{*n, t};
  const bool own_a = t.owns(a.node_, a.stamp_, now);
  const bool own_b = b != nullptr && t.owns(b->node_, b->stamp_, now);
  if (own_a || own_b) {
    const auto [pa, pb] = partials(Tag<V>{}, result);
    if (own_a) builder.add_live(a.node_, pa);
    if (own_b) builder.add_live(b->node_, pb);
  }
  builder.close();
  r.attach(n, now);
  return r;
}

// The operations below give their value and partials once, for both paths: T is
// Tag<double> or Tag<Fwd2>, and as<T>(x) the operand's value on that path.
namespace detail {
template <class T>
using path_t = typename T::type;
template <class T>
decltype(auto) as(const Dual& x) {
  return as_value<path_t<T>>(x.fwd());
}
template <class T>
path_t<T> k(double c) {
  return lift<path_t<T>>(c);
}
}  // namespace detail

inline Dual& Dual::add_assign(const Dual& b) {
  using detail::as, detail::k;
  *this = record(
      *this, &b, [&](auto t) { return as<decltype(t)>(*this) + as<decltype(t)>(b); },
      [](auto t, const auto&) { return std::pair{k<decltype(t)>(1.0), k<decltype(t)>(1.0)}; });
  return *this;
}
inline Dual& Dual::sub_assign(const Dual& b) {
  using detail::as, detail::k;
  *this = record(
      *this, &b, [&](auto t) { return as<decltype(t)>(*this) - as<decltype(t)>(b); },
      [](auto t, const auto&) { return std::pair{k<decltype(t)>(1.0), k<decltype(t)>(-1.0)}; });
  return *this;
}
inline Dual& Dual::mul_assign(const Dual& b) {
  using detail::as;
  *this = record(
      *this, &b, [&](auto t) { return as<decltype(t)>(*this) * as<decltype(t)>(b); },
      [&](auto t, const auto&) {
        using V = detail::path_t<decltype(t)>;
        return std::pair<V, V>{as<decltype(t)>(b), as<decltype(t)>(*this)};
      });
  return *this;
}
inline Dual& Dual::div_assign(const Dual& b) {
  using detail::as;
  *this = record(
      *this, &b, [&](auto t) { return as<decltype(t)>(*this) / as<decltype(t)>(b); },
      [&](auto t, const auto&) {
        const auto& x = as<decltype(t)>(*this);
        const auto& y = as<decltype(t)>(b);
        return std::pair{fwd_recip(y), -(x / (y * y))};
      });
  return *this;
}
inline Dual Dual::exp() const {
  using detail::as;
  return record(
      *this, nullptr, [&](auto t) { return fwd_exp(as<decltype(t)>(*this)); },
      [](auto t, const auto& e) {
        using V = detail::path_t<decltype(t)>;
        return std::pair<V, V>{e, V{}};
      });
}
inline Dual Dual::ln() const {
  using detail::as;
  return record(
      *this, nullptr, [&](auto t) { return fwd_log(as<decltype(t)>(*this)); },
      [&](auto t, const auto&) {
        using V = detail::path_t<decltype(t)>;
        return std::pair<V, V>{fwd_recip(as<decltype(t)>(*this)), V{}};
      });
}
inline Dual Dual::sqrt() const { return Dual(ad::sqrt(*this)); }
inline Dual Dual::powf(double p) const {
  using detail::as, detail::k;
  return record(
      *this, nullptr, [&](auto t) { return fwd_powf(as<decltype(t)>(*this), p); },
      [&](auto t, const auto&) {
        using T = decltype(t);
        using V = detail::path_t<T>;
        const V pc = k<T>(p);
        return std::pair<V, V>{pc * fwd_exp((pc - k<T>(1.0)) * fwd_log(as<T>(*this))), V{}};
      });
}
inline Dual Dual::pow_expr(const Dual& b) const {
  using detail::as, detail::k;
  return record(
      *this, &b, [&](auto t) { return fwd_pow(as<decltype(t)>(*this), as<decltype(t)>(b)); },
      [&](auto t, const auto& r) {
        using T = decltype(t);
        const auto& x = as<T>(*this);
        const auto& y = as<T>(b);
        return std::pair{y * fwd_exp((y - k<T>(1.0)) * fwd_log(x)), fwd_log(x) * r};
      });
}
inline Dual Dual::max(const Dual& b) const {
  using detail::as, detail::k;
  const double va = value();
  const double vb = b.value();
  return record(
      *this, &b,
      [&](auto t) -> detail::path_t<decltype(t)> {
        return va >= vb ? as<decltype(t)>(*this) : as<decltype(t)>(b);
      },
      [&](auto t, const auto&) {
        return std::pair{k<decltype(t)>(vb < va ? 1.0 : 0.0), k<decltype(t)>(va < vb ? 1.0 : 0.0)};
      });
}
inline Dual Dual::min(const Dual& b) const {
  using detail::as, detail::k;
  const double va = value();
  const double vb = b.value();
  return record(
      *this, &b,
      [&](auto t) -> detail::path_t<decltype(t)> {
        return va <= vb ? as<decltype(t)>(*this) : as<decltype(t)>(b);
      },
      [&](auto t, const auto&) {
        return std::pair{k<decltype(t)>(va < vb ? 1.0 : 0.0), k<decltype(t)>(vb < va ? 1.0 : 0.0)};
      });
}
inline Dual Dual::lerp(const Dual& a, const Dual& b, double w) {
  using detail::as, detail::k;
  return record(
      a, &b,
      [&](auto t) {
        using T = decltype(t);
        return as<T>(a) + (as<T>(b) - as<T>(a)) * k<T>(w);
      },
      [&](auto t, const auto&) { return std::pair{k<decltype(t)>(1.0 - w), k<decltype(t)>(w)}; });
}
inline Dual Dual::affine(const Dual& a, double w, const Dual& b, double v) {
  using detail::as, detail::k;
  return record(
      a, &b,
      [&](auto t) {
        using T = decltype(t);
        return as<T>(a) + k<T>(w) * (as<T>(b) - k<T>(v));
      },
      [&](auto t, const auto&) { return std::pair{k<decltype(t)>(1.0), k<decltype(t)>(w)}; });
}
inline Dual Dual::with_partials(double value, const Dual& a, double da, const Dual& b,
                                double db) {
  using detail::k;
  return record(
      a, &b, [&](auto t) { return k<decltype(t)>(value); },
      [&](auto t, const auto&) { return std::pair{k<decltype(t)>(da), k<decltype(t)>(db)}; });
}

// One node recorded by hand (see the file comment): the caller gives the numbers it depends on
// with their partials and then the result's value. A number whose node is not live on the
// calling thread's tape adds nothing; nothing is recorded while the tape does not record. No
// other number may be recorded on the thread while a writer is open.
//
// A writer is made for nearly every curve read and cashflow, so it looks the tape up once,
// holds it by a guard without an engaged flag and takes the tape's stamp at the start: no
// rewind can happen while it holds the tape, and a child recorded since the last rewind is
// then told live by that stamp alone.
class NodeWriter {
 public:
  [[gnu::always_inline]] NodeWriter() : guard_(Tape::recording_thread()) {
    if (recording()) now_ = tape()->stamp();
  }
  NodeWriter(const NodeWriter&) = delete;
  NodeWriter& operator=(const NodeWriter&) = delete;

  [[nodiscard]] bool recording() const { return tape() != nullptr; }
  [[gnu::always_inline]] void add(const Dual& x, double partial) {
    add(x.node(), x.stamp(), partial);
  }
  [[gnu::always_inline]] void add(const Dual& x, const Fwd2& partial) {
    add(x.node(), x.stamp(), partial);
  }
  // The same for the node of a number recorded under stamp s.
  [[gnu::always_inline]] void add(TapeNode* child, TapeStamp s, double partial) {
    if (!live(child, s)) return;
    if (wide_) [[unlikely]]
      return add_wide(child, fwd_const(partial));
    add_first_order(child, partial);
  }
  [[gnu::always_inline]] void add(TapeNode* child, TapeStamp s, const Fwd2& partial) {
    if (!live(child, s)) return;
    if (wide_) {
      add_wide(child, partial);
    } else {
      add_first_order(child, partial.val.val);
    }
  }
  // The result on a node of the children given (a node without children when none came).
  [[gnu::always_inline]] Dual finish(const Fwd2& value) {
    if (recording() && node_ == nullptr) open();
    return close(value);
  }
  // The result on a node only when a child came, a constant otherwise.
  [[gnu::always_inline]] Dual finish_if_any(const Fwd2& value) { return close(value); }
  // The same two for a value without derivative components, written as two 16-byte halves.
  [[gnu::always_inline]] Dual finish(double value) { return finish(plain(value)); }
  [[gnu::always_inline]] Dual finish_if_any(double value) { return close(plain(value)); }

 private:
  // Whether the child is a live node of the recording tape; the stamp of the moment is the
  // cheapest test and the usual answer.
  [[nodiscard, gnu::always_inline]] bool live(TapeNode* child, TapeStamp s) const {
    return recording() && tape()->owns(child, s, now_);
  }
  [[gnu::always_inline]] static Fwd2 plain(double value) {
    Fwd2 v;
    set_const(v, value);
    return v;
  }
  [[gnu::always_inline]] void open() { node_ = tape()->open_node(); }
  [[gnu::always_inline]] void add_first_order(TapeNode* child, double partial) {
    if (node_ == nullptr) open();
    node_->add_child(child, partial, tape()->overflow_arena());
  }
  // Kept out of line, so that the first-order add stays small enough to inline.
  [[gnu::noinline]] void add_wide(TapeNode* child, const Fwd2& partial) {
    if (node_ == nullptr) open();
    run_ = tape()->add_wide_child(*node_, run_, child, partial);
  }
  [[gnu::always_inline]] Dual close(const Fwd2& value) {
    if (node_ == nullptr) return Dual(value);
    if (wide_) {
      tape()->close_wide(node_, run_);
    } else {
      tape()->close_node(node_);
    }
    return Dual(value, node_, now_);
  }

  [[nodiscard]] Tape* tape() const { return guard_.tape(); }

  const Tape::Access guard_;  // of no tape while the thread's tape does not record
  TapeStamp now_{};
  const bool wide_ = on_four_component_path();
  TapeNode* node_ = nullptr;
  WideChild* run_ = nullptr;  // the four-component children so far
};

// A sum of numbers and formulas, added in the given order and recorded as one node whose
// children are the leaves of every term in that order. The same rule as for a NodeWriter: no
// other number may be recorded on the thread while the sum is open.
class SumNode {
 public:
  explicit SumNode(const Dual& first) : sum_(first.fwd()) {
    if (!wide_) sum_ = fwd_const(first.value());
    if (writer_.recording()) add_leaves(first);
  }

  template <class E>
  void add(const E& term) {
    if (wide_) {
      sum_ = sum_ + settle<Fwd2>(term);
    } else {
      sum_.val.val = sum_.val.val + settle<double>(term);
    }
    if (writer_.recording()) add_leaves(term);
  }
  [[nodiscard]] Dual finish() { return writer_.finish(sum_); }

 private:
  // The term's leaves with the derivative of the term to each, as a formula passes them.
  template <class E>
  void add_leaves(const E& term) {
    if (wide_) {
      term.push_adj(Into<Fwd2>{writer_}, detail::Unit{});
    } else {
      term.push_adj(Into<double>{writer_}, detail::Unit{});
    }
  }

  template <class V>
  struct Into {
    using Value = V;
    NodeWriter& writer;
    void add(TapeNode* child, TapeStamp s, const V& partial) const {
      writer.add(child, s, partial);
    }
  };

  const bool wide_ = on_four_component_path();
  Fwd2 sum_;
  NodeWriter writer_;
};

// Whether the number carries a forward direction (see has_directions on Fwd2).
inline bool has_directions(const Dual& x) { return has_directions(x.fwd()); }

// Value part of a number or an expression.
inline double value(const Dual& x) { return x.value(); }
template <class E>
  requires is_expr_v<E>
double value(const E& e) { return e.value(); }
// Records an expression into a number.
template <class E>
  requires is_expr_v<E> Dual flatten(const E& e) { return Dual(e); }

}  // namespace kestrix::ad
