/*
 * Runs one formula that mixes every operation through plain doubles and through recorded Dual
 * numbers, sweeps back from the result, and compares each input's adjoint with a central
 * difference.
 */
#include <gtest/gtest.h>

#include "ad/scalar.hpp"

namespace kestrix::ad {
namespace {

template <class Num>
Num f(const Num& x, const Num& y) {
  Num s = x * y + exp(x) - log(y) / 2.0;
  s += sqrt(x) * powf(y, 1.5);
  // At (1.5, 2) s is positive, so max keeps s. min picks x = 1.5, and abs(x − y) has slope −1 in x
  // because x < y.
  s = max(s, Num(0.0)) + min(x, 3.0) + pow(x, y) + abs(x - y);
  return s;
}
// This explicit instantiation makes the template compile for double as well as for Dual.
template double f<double>(const double&, const double&);

TEST(Smoke, Compiles) {
  Tape::start_recording_fwd();
  Dual x = Dual::new_leaf(1.5);
  Dual y = Dual::new_leaf(2.0);
  Dual r = f(x, y);
  EXPECT_NEAR(r.value(), f(1.5, 2.0), 1e-12);
  ASSERT_TRUE(r.backward_to_mark());
  const double h = 1e-6;
  // The central difference uses a step of h = 1e-6 and checks the adjoint to within 1e-6.
  EXPECT_NEAR(x.adjoint()->val.val, (f(1.5 + h, 2.0) - f(1.5 - h, 2.0)) / (2 * h), 1e-6);
  EXPECT_NEAR(y.adjoint()->val.val, (f(1.5, 2.0 + h) - f(1.5, 2.0 - h)) / (2 * h), 1e-6);
  Tape::stop_recording_fwd();
}

}  // namespace
}  // namespace kestrix::ad
