// One check for every differentiable function: the same generic formula evaluated on plain
// doubles, on AD numbers carrying two seeded forward directions, and by a reverse sweep, each
// against central finite differences of the plain version; then recorded on inputs without
// directions, on the first-order path (a thread that carries no directions), whose value and
// sensitivities must be the value components of the seeded ones to the bit, and on the
// four-component path, whose results must be the first-order ones to the bit.
//
//   auto f = [](const auto& x) { using Num = ...; return Num(x[0] * exp(x[1])); };
//   test_support::expect_gradient(f, {1.1, 0.3});
//
// A node written by hand (see ad/dual.hpp) is taken on inputs without directions only, the
// operators on the seeded ones: `hand_partials`, `hand_value` and `max_nodes` say how they differ
// (see GradientTolerance).
//
// f takes a std::vector of inputs (double or ad::Dual) and returns the same number type. The
// check uses the calling thread's tape from empty and leaves it empty and not recording, and
// the thread on the path it was on.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ad/scalar.hpp"

namespace kestrix::test_support {

struct GradientTolerance {
  double step = 1e-5;   // finite-difference step, scaled by max(1, |x_i|) for an input
  double first = 1e-6;  // first derivatives and adjoints, relative to 1 + |expected|
  double mixed = 1e-5;  // the mixed second derivative of the two forward directions
  // f records a hand-written node with partials of its own where the inputs carry no directions:
  // its sensitivities there meet the differences within `first` rather than the seeded ones (the
  // operators') to the bit. Its value stays theirs to the bit unless `hand_value`: a value of a
  // computation of its own (an induction on doubles) meets theirs as the plain value does.
  bool hand_partials = false;
  bool hand_value = false;
  // The most nodes f may record beyond its inputs where they carry no directions (0: any), which
  // tells that the hand-written node was taken rather than the operators.
  std::size_t max_nodes = 0;
  // f chooses its nodes by the path, as a pricer that folds on first-order values does: the
  // four-component path may record other nodes, with the same value and sensitivities to the bit.
  bool nodes_by_path = false;
};

namespace detail {

// Directions of the two forward derivatives: distinct, nonzero, not parallel.
inline double seed1(std::size_t i) { return 0.3 + 0.2 * static_cast<double>(i); }
inline double seed2(std::size_t i) {
  return (i % 2 == 0 ? -0.5 : 0.7) + 0.1 * static_cast<double>(i);
}

inline double within(double expected, double tolerance) {
  return tolerance * (1.0 + std::abs(expected));
}

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// f recorded on inputs without directions and swept, on a fresh thread on the first-order path,
// or on the four-component path inside a ForwardScope.
struct Undirected {
  ad::Fwd2 value{};
  std::vector<ad::Fwd2> adjoints;  // none when the thread was on the other path or the sweep failed
  std::size_t nodes = 0;           // recorded by f beyond its inputs
};

template <class F>
Undirected undirected(const F& f, const std::vector<double>& x, bool four_component) {
  Undirected out;
  std::thread([&] {
    std::optional<ad::ForwardScope> directions;
    if (four_component) directions.emplace();
    if (ad::on_four_component_path() != four_component) return;
    const ad::RecordingScope recording;
    std::vector<ad::Dual> in;
    in.reserve(x.size());
    for (double v : x) in.push_back(ad::Dual::new_leaf(v));
    const std::size_t inputs = ad::Tape::len_fwd();
    const ad::Dual y = f(in);
    out.nodes = ad::Tape::len_fwd() - inputs;
    if (ad::Tape::thread().wide() != four_component || !y.backward_to_mark()) return;
    out.value = y.fwd();
    for (const ad::Dual& input : in) out.adjoints.push_back(*input.adjoint());
  }).join();
  return out;
}

// f on constants carrying the two seeded directions, off the tape.
template <class F>
ad::Fwd2 forward(const F& f, const std::vector<double>& x) {
  std::vector<ad::Dual> d;
  d.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) d.emplace_back(ad::make_fwd(x[i], seed1(i), seed2(i)));
  return ad::Dual(f(d)).fwd();
}

}  // namespace detail

template <class F>
void expect_gradient(const F& f, const std::vector<double>& x, const GradientTolerance& tol = {}) {
  using detail::seed1;
  using detail::seed2;
  using detail::within;
  const std::size_t n = x.size();
  const ad::ForwardScope directions;
  ad::Tape::stop_recording_fwd();

  // Value: the AD number and the plain double agree.
  const ad::Fwd2 fwd = detail::forward(f, x);
  const double plain = f(x);
  EXPECT_NEAR(fwd.val.val, plain, 1e-13 * (1.0 + std::abs(plain))) << "value";

  // Forward components against differences along the seeded directions.
  const double h = tol.step;
  const double h2 = 10 * tol.step;
  auto along = [&](double a, double b) {
    std::vector<double> y = x;
    for (std::size_t i = 0; i < n; ++i) y[i] += a * seed1(i) + b * seed2(i);
    return static_cast<double>(f(y));
  };
  EXPECT_NEAR(fwd.val.der, (along(h, 0) - along(-h, 0)) / (2 * h), within(fwd.val.der, tol.first))
      << "d1";
  EXPECT_NEAR(fwd.der.val, (along(0, h) - along(0, -h)) / (2 * h), within(fwd.der.val, tol.first))
      << "d2";
  const double mixed =
      (along(h2, h2) - along(h2, -h2) - along(-h2, h2) + along(-h2, -h2)) / (4 * h2 * h2);
  EXPECT_NEAR(fwd.der.der, mixed, within(mixed, tol.mixed)) << "d12";

  // Reverse sweep: each input's four adjoint components against differences in that input of
  // the forward components.
  std::vector<ad::Fwd2> expected(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double hi = h * std::max(1.0, std::abs(x[i]));
    std::vector<double> up = x;
    std::vector<double> down = x;
    up[i] += hi;
    down[i] -= hi;
    const ad::Fwd2 u = detail::forward(f, up);
    const ad::Fwd2 d = detail::forward(f, down);
    expected[i] =
        ad::make_fwd((u.val.val - d.val.val) / (2 * hi), (u.val.der - d.val.der) / (2 * hi),
                     (u.der.val - d.der.val) / (2 * hi), (u.der.der - d.der.der) / (2 * hi));
  }
  // Recording starts on an empty tape and is switched off again before any check can return.
  ad::Tape::start_recording_fwd();
  std::vector<ad::Dual> in;
  in.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    in.push_back(ad::Dual::new_leaf(x[i]));
    in.back().set_fwd(ad::make_fwd(x[i], seed1(i), seed2(i)));
  }
  const ad::Dual y = f(in);
  const bool swept = y.backward_to_mark().has_value();
  std::vector<ad::Fwd2> adjoints(n);
  bool all_indexed = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = in[i].adjoint();
    all_indexed = all_indexed && a.has_value();
    if (a) adjoints[i] = *a;
  }
  ad::Tape::stop_recording_fwd();
  ad::Tape::rewind_to_init_fwd();

  EXPECT_TRUE(ad::same_components(y.fwd(), fwd)) << "recorded and unrecorded forward values differ";
  EXPECT_TRUE(swept) << "reverse sweep failed";
  EXPECT_TRUE(all_indexed) << "an input is not on the tape";
  if (!swept || !all_indexed) return;

  const detail::Undirected first = detail::undirected(f, x, false);
  EXPECT_EQ(first.adjoints.size(), n) << "the first-order path did not record";
  if (first.adjoints.size() == n) {
    if (tol.hand_value) {
      EXPECT_NEAR(first.value.val.val, fwd.val.val, 1e-13 * (1.0 + std::abs(fwd.val.val)))
          << "first-order value";
    } else {
      EXPECT_TRUE(detail::same_bits(first.value.val.val, fwd.val.val))
          << "first-order value " << first.value.val.val;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double got = first.adjoints[i].val.val;
      if (tol.hand_partials) {
        EXPECT_NEAR(got, expected[i].val.val, within(expected[i].val.val, tol.first))
            << "first-order sensitivity of input " << i;
      } else {
        EXPECT_TRUE(detail::same_bits(got, adjoints[i].val.val))
            << "first-order sensitivity of input " << i << ": " << got << " against "
            << adjoints[i].val.val;
      }
    }
  }
  if (tol.max_nodes != 0) {
    EXPECT_LE(first.nodes, tol.max_nodes) << "the hand-written node was not taken";
  }
  // On the four-component path the inputs without directions leave every derivative component
  // zero: the value and adjoints are the first-order ones, with the same nodes.
  const detail::Undirected wide = detail::undirected(f, x, true);
  EXPECT_EQ(wide.adjoints.size(), n) << "the four-component path did not record";
  if (wide.adjoints.size() == n && first.adjoints.size() == n) {
    if (!tol.nodes_by_path) {
      EXPECT_EQ(wide.nodes, first.nodes) << "nodes on the four-component path";
    }
    EXPECT_TRUE(ad::same_components(wide.value, ad::fwd_const(first.value.val.val)) &&
                detail::same_bits(wide.value.val.val, first.value.val.val))
        << "four-component value " << wide.value.val.val;
    for (std::size_t i = 0; i < n; ++i) {
      const ad::Fwd2& a = wide.adjoints[i];
      EXPECT_TRUE(ad::same_components(a, ad::fwd_const(first.adjoints[i].val.val)) &&
                  detail::same_bits(a.val.val, first.adjoints[i].val.val))
          << "four-component adjoint of input " << i << ": " << a.val.val << " against "
          << first.adjoints[i].val.val;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const ad::Fwd2& a = adjoints[i];
    const ad::Fwd2& e = expected[i];
    EXPECT_NEAR(a.val.val, e.val.val, within(e.val.val, tol.first)) << "adjoint of input " << i;
    EXPECT_NEAR(a.val.der, e.val.der, within(e.val.der, tol.first)) << "adjoint d1 of input " << i;
    EXPECT_NEAR(a.der.val, e.der.val, within(e.der.val, tol.first)) << "adjoint d2 of input " << i;
    EXPECT_NEAR(a.der.der, e.der.der, within(e.der.der, tol.first)) << "adjoint d12 of input " << i;
  }
}

}  // namespace kestrix::test_support
