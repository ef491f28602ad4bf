// Every operation and expression shape checked by the shared gradient check: plain double, the
// AD number (forward components and reverse sweep) and central finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "support/gradient.hpp"

namespace kestrix::ad {
namespace {

using Vec = std::vector<double>;

// Each row is one parameterised test: a display name, the point at which to differentiate, and the
// same formula built once for plain doubles and once for Dual.
struct Row {
  std::string name;
  Vec x;
  std::function<double(const std::vector<double>&)> plain;
  std::function<Dual(const std::vector<Dual>&)> dual;
};

// One generic formula, instantiated for both number types.
template <class F>
Row row(std::string name, Vec x, F f) {
  // Both lambdas capture f by value and call it, so one generic lambda is instantiated for
  // std::vector<double> and for std::vector<Dual>. The length of x sets how many inputs the
  // gradient check covers.
  return Row{std::move(name), std::move(x), [f](const std::vector<double>& v) { return f(v); },
             [f](const std::vector<Dual>& v) { return f(v); }};
}

// The in-place member operations exist only on the AD number; these give their plain twins.
template <class Num>
Num m_exp(const Num& x) {
  // if constexpr discards the unused branch, so the member call is never instantiated for double
  // and the std function is never instantiated for Dual.
  if constexpr (is_dual_v<Num>)
    return x.exp();
  else
    return std::exp(x);
}
template <class Num>
Num m_ln(const Num& x) {
  if constexpr (is_dual_v<Num>)
    return x.ln();
  else
    return std::log(x);
}
template <class Num>
Num m_powf(const Num& x, double p) {
  if constexpr (is_dual_v<Num>)
    return x.powf(p);
  else
    return std::pow(x, p);
}
template <class Num>
Num m_pow(const Num& x, const Num& y) {
  if constexpr (is_dual_v<Num>)
    return x.pow_expr(y);
  else
    return std::pow(x, y);
}
template <class Num>
Num m_max(const Num& x, const Num& y) {
  // The plain branch calls unqualified max and min, the same names the generic formulas below use.
  if constexpr (is_dual_v<Num>)
    return x.max(y);
  else
    return max(x, y);
}
template <class Num>
Num m_min(const Num& x, const Num& y) {
  if constexpr (is_dual_v<Num>)
    return x.min(y);
  else
    return min(x, y);
}

// x is a const std::vector<Num>&, so remove_cvref_t yields the vector type and its value_type
// yields double or Dual. This lets each generic lambda name its own number type.
#define NUM using Num = typename std::remove_cvref_t<decltype(x)>::value_type

std::vector<Row> rows() {
  // These plain double constants are captured by the [=] lambdas and mixed with AD numbers, which
  // exercises the overloads that take one constant operand.
  const double k1 = 0.7, k2 = 1.3, k3 = 2.1, k4 = 0.4;
  return {
      row("add_assign", {1.2, 0.7},
          [](const auto& x) {
            NUM;
            Num r = x[0];
            r += x[1];
            return r;
          }),
      row("sub_assign", {1.2, 0.7},
          [](const auto& x) {
            NUM;
            Num r = x[0];
            r -= x[1];
            return r;
          }),
      row("mul_assign", {1.2, 0.7},
          [](const auto& x) {
            NUM;
            Num r = x[0];
            r *= x[1];
            return r;
          }),
      row("div_assign", {1.2, 0.7},
          [](const auto& x) {
            NUM;
            Num r = x[0];
            r /= x[1];
            return r;
          }),
      row("square_in_place", {1.2},
          [](const auto& x) {
            NUM;
            Num r = x[0];
            // Both operands are the same object, so the update has to read the old value before it
            // writes. The derivative is 2x = 2.4.
            r *= r;
            return r;
          }),
      row("member_exp", {0.3}, [](const auto& x) { return m_exp(x[0]); }),
      row("member_ln", {1.7}, [](const auto& x) { return m_ln(x[0]); }),
      row("member_powf", {1.7}, [](const auto& x) { return m_powf(x[0], 2.5); }),
      row("member_pow_expr", {1.7, 0.8}, [](const auto& x) { return m_pow(x[0], x[1]); }),
      row("member_max", {1.7, 0.8}, [](const auto& x) { return m_max(x[0], x[1]); }),
      row("member_max_second", {0.7, 0.8}, [](const auto& x) { return m_max(x[0], x[1]); }),
      row("member_min", {1.7, 0.8}, [](const auto& x) { return m_min(x[0], x[1]); }),
      row("member_min_first", {0.7, 0.8}, [](const auto& x) { return m_min(x[0], x[1]); }),
      row("in_place_with_constants", {1.7},
          [](const auto& x) {
            NUM;
            Num r = x[0];
            // Each step uses a constant, so the gradient is (3/4) = 0.75 and the value is ((1.7 +
            // 2)·3 − 0.5)/4.
            r += 2.0;
            r *= 3.0;
            r -= 0.5;
            r /= 4.0;
            return r;
          }),
      row("exp", {0.3},
          [](const auto& x) {
            NUM;
            // Num(...) converts whatever type the expression yields to the row's number type.
            return Num(exp(x[0]));
          }),
      row("log", {1.9},
          [](const auto& x) {
            NUM;
            return Num(log(x[0]));
          }),
      row("sqrt", {1.9},
          [](const auto& x) {
            NUM;
            return Num(sqrt(x[0]));
          }),
      row("pow", {1.9, 0.6},
          [](const auto& x) {
            NUM;
            return Num(pow(x[0], x[1]));
          }),
      row("powf", {1.9},
          [=](const auto& x) {
            NUM;
            return Num(powf(x[0], k1));
          }),
      row("pow_ratio_of_constants", {1.9},
          [=](const auto& x) {
            NUM;
            // Num(k1)/k2 makes the exponent an AD number computed from constants, about 0.538, so
            // this calls the two-number pow rather than powf.
            return Num(pow(x[0], Num(k1) / k2));
          }),
      row("max_min", {1.9, 0.6},
          [](const auto& x) {
            NUM;
            // At (1.9, 0.6), max picks x0 and min picks x1, so the result is x0·x1 with gradient
            // (0.6, 1.9). The point stays away from the tie where neither choice is
            // differentiable.
            return Num(max(x[0], x[1]) * min(x[0], x[1]));
          }),
      row("negate", {1.9, 0.6},
          [](const auto& x) {
            NUM;
            return Num(-x[0] * x[1]);
          }),
      row("abs", {-1.9, 0.6},
          [](const auto& x) {
            NUM;
            // x0·x1 = −1.14 is negative, so abs flips the sign. The gradient is (−x1, −x0) =
            // (−0.6, 1.9).
            return Num(abs(x[0] * x[1]));
          }),
      row("a+b", {1.1, 2.2},
          [](const auto& x) {
            NUM;
            return Num(x[0] + x[1]);
          }),
      row("a-b", {1.1, 2.2},
          [](const auto& x) {
            NUM;
            return Num(x[0] - x[1]);
          }),
      row("a*b", {1.1, 2.2},
          [](const auto& x) {
            NUM;
            return Num(x[0] * x[1]);
          }),
      row("a/b", {1.1, 2.2},
          [](const auto& x) {
            NUM;
            return Num(x[0] / x[1]);
          }),
      row("a*a", {1.1},
          [](const auto& x) {
            NUM;
            // The same input appears as both factors, as in square_in_place but written as an
            // expression. The expected gradient is 2·1.1 = 2.2.
            return Num(x[0] * x[0]);
          }),
      row("a*k1", {1.1},
          [=](const auto& x) {
            NUM;
            return Num(x[0] * k1);
          }),
      row("a/k1", {1.1},
          [=](const auto& x) {
            NUM;
            return Num(x[0] / k1);
          }),
      row("k1-a", {1.1},
          [=](const auto& x) {
            NUM;
            return Num(k1 - x[0]);
          }),
      row("a+b/c", {1.1, 2.2, 0.9},
          [](const auto& x) {
            NUM;
            return Num(x[0] + x[1] / x[2]);
          }),
      row("a+b*c", {1.1, 2.2, 0.9},
          [](const auto& x) {
            NUM;
            return Num(x[0] + x[1] * x[2]);
          }),
      row("a-b/c", {1.1, 2.2, 0.9},
          [](const auto& x) {
            NUM;
            return Num(x[0] - x[1] / x[2]);
          }),
      row("a*(b-c)", {1.1, 2.2, 0.9},
          [](const auto& x) {
            NUM;
            return Num(x[0] * (x[1] - x[2]));
          }),
      row("a+b*(c-d)", {1.1, 2.2, 0.9, 0.3},
          [](const auto& x) {
            NUM;
            return Num(x[0] + x[1] * (x[2] - x[3]));
          }),
      row("a*b*c/d", {1.1, 2.2, 0.9, 0.3},
          [](const auto& x) {
            NUM;
            return Num(x[0] * x[1] * x[2] / x[3]);
          }),
      row("(a+b)*c", {1.1, 2.2, 0.9},
          [](const auto& x) {
            NUM;
            return Num((x[0] + x[1]) * x[2]);
          }),
      row("a+b-c*d", {1.1, 2.2, 0.9, 0.3},
          [](const auto& x) {
            NUM;
            return Num(x[0] + x[1] - x[2] * x[3]);
          }),
      row("a*b-c*d", {1.1, 2.2, 0.9, 0.3},
          [](const auto& x) {
            NUM;
            return Num(x[0] * x[1] - x[2] * x[3]);
          }),
      row("a*k1-b*c", {1.1, 2.2, 0.9},
          [=](const auto& x) {
            NUM;
            return Num(x[0] * k1 - x[1] * x[2]);
          }),
      row("(a-k1)/k2", {1.1},
          [=](const auto& x) {
            NUM;
            return Num((x[0] - k1) / k2);
          }),
      row("(a/b-c)/d", {1.1, 2.2, 0.9, 0.3},
          [](const auto& x) {
            NUM;
            return Num((x[0] / x[1] - x[2]) / x[3]);
          }),
      row("a*b*k1*k2", {1.1, 2.2},
          [=](const auto& x) {
            NUM;
            return Num(x[0] * x[1] * k1 * k2);
          }),
      row("a*(b-k1)*c*d", {1.1, 2.2, 0.9, 0.3},
          [=](const auto& x) {
            NUM;
            return Num(x[0] * (x[1] - k1) * x[2] * x[3]);
          }),
      row("a*(b+c*d)*e", {1.1, 2.2, 0.9, 0.3, 1.4},
          [](const auto& x) {
            NUM;
            return Num(x[0] * (x[1] + x[2] * x[3]) * x[4]);
          }),
      row("a-(b-c)*k1-(d-e)*k2", {1.1, 2.2, 0.9, 0.3, 1.4},
          [=](const auto& x) {
            NUM;
            return Num(x[0] - (x[1] - x[2]) * k1 - (x[3] - x[4]) * k2);
          }),
      row("a+b*k1/c", {1.1, 2.2, 0.9},
          [=](const auto& x) {
            NUM;
            return Num(x[0] + x[1] * k1 / x[2]);
          }),
      row("a+(b-c)*(d-e)/(f-g)", {1.1, 2.2, 0.9, 0.3, 1.4, 2.5, 0.2},
          [](const auto& x) {
            NUM;
            return Num(x[0] + (x[1] - x[2]) * (x[3] - x[4]) / (x[5] - x[6]));
          }),
      row("a*(b/c)^((d-e)/(f-g))", {1.1, 2.2, 0.9, 0.3, 1.4, 2.5, 0.2},
          [](const auto& x) {
            NUM;
            // The base b/c = 2.2/0.9 is positive, so the power is defined. The exponent is (0.3 −
            // 1.4)/(2.5 − 0.2) = −1.1/2.3.
            return Num(x[0] * pow(x[1] / x[2], (x[3] - x[4]) / (x[5] - x[6])));
          }),
      row("a+(b-c)/d*max(min(e+f*k1,g),h)", {1.1, 2.2, 0.9, 0.3, 1.4, 2.5, 3.0, 0.2},
          [=](const auto& x) {
            NUM;
            // Here e + f·k1 = 1.4 + 2.5·0.7 = 3.15, so min picks g = 3.0 and max(3.0, 0.2) keeps
            // g. The gradient with respect to e, f and h is therefore zero, and only g carries the
            // second term's sensitivity.
            return Num(x[0] + (x[1] - x[2]) / x[3] * max(min(x[4] + x[5] * k1, x[6]), x[7]));
          }),
      row("ln(a/b)+c*k1-d", {1.1, 2.2, 0.9, 0.3},
          [=](const auto& x) {
            NUM;
            return Num(log(x[0] / x[1]) + x[2] * k1 - x[3]);
          }),
      row("(ln(a/b)+c*d*k1)/e", {1.1, 2.2, 0.9, 0.3, 1.4},
          [=](const auto& x) {
            NUM;
            return Num((log(x[0] / x[1]) + x[2] * x[3] * k1) / x[4]);
          }),
      row("ln(a/k1)/(b*k2)+c*k3*k4", {1.1, 2.2, 0.9},
          [=](const auto& x) {
            NUM;
            return Num(log(x[0] / k1) / (x[1] * k2) + x[2] * k3 * k4);
          }),
      row("(k1+a/k2)^k3", {1.1},
          [=](const auto& x) {
            NUM;
            // The base k1 + 1.1/1.3 ≈ 1.546 is positive, so powf is defined there.
            return Num(powf(k1 + x[0] / k2, k3));
          }),
      row("(k1-ln(a/b))/k2", {1.1, 2.2},
          [=](const auto& x) {
            NUM;
            return Num((k1 - log(x[0] / x[1])) / k2);
          }),
      row("sqrt(a/k1)", {1.1},
          [=](const auto& x) {
            NUM;
            return Num(sqrt(x[0] / k1));
          }),
      row("exp(a*k1)", {1.1},
          [=](const auto& x) {
            NUM;
            return Num(exp(x[0] * k1));
          }),
      row("s+=a*b/c", {1.1, 2.2, 0.9, 0.3},
          [](const auto& x) {
            NUM;
            Num s = x[3];
            s += x[0] * x[1] / x[2];
            return s;
          }),
      row("s+=(a-b/k1)*(c-d/k2)", {1.1, 2.2, 0.9, 0.3, 1.4},
          [=](const auto& x) {
            NUM;
            Num s = x[4];
            s += (x[0] - x[1] / k1) * (x[2] - x[3] / k2);
            return s;
          }),
      // The target also inside the expression: the sum reads its value from before the update.
      row("s+=s*a", {1.1, 2.2},
          [](const auto& x) {
            NUM;
            // Multiplying by 1.0 makes s a computed number instead of the leaf x0 itself. Then s
            // += s·x1 gives s(1 + x1), with gradient (1 + x1, x0) = (3.2, 1.1).
            Num s = x[0] * 1.0;
            s += s * x[1];
            return s;
          }),
      row("s-=,*=,/= expressions", {1.1, 2.2, 0.9},
          [](const auto& x) {
            NUM;
            Num s = x[0];
            // Each update reads s as the previous step left it, and x1 and x2 enter several times,
            // so their adjoints add up across the three steps.
            s -= x[1] * x[2];
            s *= x[1] - x[2];
            s /= x[0] + x[2];
            return s;
          }),
      row("six_leaves", {1.1, 2.2, 0.9, 0.3, 1.4, 2.5},
          [](const auto& x) {
            NUM;
            // x0 enters two products, so its adjoint must add x1 + x4·x5 = 2.2 + 3.5 = 5.7.
            return Num(x[0] * x[1] + x[2] * x[3] + x[4] * x[5] * x[0]);
          }),
      row("lerp", {1.1, 2.2},
          [](const auto& x) {
            NUM;
            // The weight 0.3 is a plain double, so only the two endpoints are differentiated.
            return Num(lerp(x[0], x[1], 0.3));
          }),
      row("affine", {1.1, 2.2},
          [](const auto& x) {
            NUM;
            return Num(affine(x[0], 0.3, x[1], 0.5));
          }),
      row("chain_of_nodes", {0.4, 1.3},
          [](const auto& x) {
            NUM;
            // The intermediates are stored as separate numbers, and v is used twice, so its
            // adjoint gathers contributions from both log(v) and the denominator v + 1.
            Num u = x[0] * x[1];
            Num v = exp(u) + u;
            Num w = log(v) * x[0];
            return Num(w / (v + 1.0));
          }),
  };
}

#undef NUM

// The row's two instantiations as one generic formula.
struct Formula {
  // Holds a reference to the parameter, which the test framework keeps alive for the test's
  // duration. The two overloads let expect_gradient evaluate the plain and AD versions of one
  // formula.
  const Row& row;
  double operator()(const std::vector<double>& v) const { return row.plain(v); }
  Dual operator()(const std::vector<Dual>& v) const { return row.dual(v); }
};

class GradientTest : public ::testing::TestWithParam<Row> {};

TEST_P(GradientTest, AgreesWithFiniteDifferences) {
  test_support::expect_gradient(Formula{GetParam()}, GetParam().x);
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string s;
  // Test names accept only letters, digits and underscores, so every other character becomes '_'.
  // The index suffix keeps colliding names distinct: "a+b" and "a-b" both map to "a_b" and become
  // "a_b_23" and "a_b_24".
  for (char c : info.param.name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s + "_" + std::to_string(info.index);
}

// rows() runs once when the suite is instantiated, and each Row becomes its own test.
INSTANTIATE_TEST_SUITE_P(Operations, GradientTest, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace kestrix::ad
