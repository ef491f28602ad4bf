// Cost of the closed-form option formulas on doubles, median of several runs on fixed inputs.
#include <cstdio>
#include <vector>

#include "bench_util.hpp"
#include "models/utils.hpp"

namespace {

using kestrix::bench_util::median_ns_per_op;

volatile double g_sink = 0;

}  // namespace

int main() {
  // A strip of strikes around the money, so that both branches of the distribution function run.
  std::vector<double> strikes;
  for (int i = 0; i < 1024; ++i) strikes.push_back(0.01 + 0.00005 * i);
  const double black = median_ns_per_op(strikes.size() * 100, [&] {
    double acc = 0;
    for (int rep = 0; rep < 100; ++rep) {
      for (double k : strikes) {
        auto v = kestrix::models::black_call(0.03, k, 0.25, 2.0);
        acc += v ? *v : 0.0;
      }
    }
    g_sink = g_sink + acc;
  });
  std::printf("models.black_call_ns: %.1f\n", black);
  return 0;
}
