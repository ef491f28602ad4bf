// Cost of sensitivities: recording plus one reverse sweep against the same function on plain
// doubles, tape throughput, node size and allocations of a repeated recording.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "ad/scalar.hpp"
#include "bench_util.hpp"
#include "math/interpolation/interpolator.hpp"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Every heap allocation of this executable is counted.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace ad = kestrix::ad;
using ad::Dual;
using ad::Tape;

constexpr int kInputs = 100;
constexpr int kTerms = 10000;
constexpr int kRuns = 21;

// 10,000 terms of products, exponentials and logarithms over 100 inputs.
template <class Num>
Num polynomial(const std::vector<Num>& x) {
  Num s = 0.0;
  for (int j = 0; j < kTerms; ++j) {
    const int i = j % kInputs;
    const int k = (37 * j + 11) % kInputs;
    const int m = (61 * j + 5) % kInputs;
    const double c = 0.5 + 0.001 * (j % 17);
    switch (j % 3) {
      case 0: s += x[i] * x[k] * c; break;
      case 1: s += ad::exp(x[i] * c) * x[k]; break;
      default: s += ad::log(x[i]) * x[m]; break;
    }
  }
  return s;
}

// 120 quarterly cashflows discounted off a 40-pillar curve, log-linear in discount factors.
struct Curve {
  std::vector<double> times;
  std::vector<double> cf_times;
  std::vector<double> amounts;
};

Curve make_curve() {
  Curve c;
  for (int k = 0; k < 40; ++k) c.times.push_back(0.25 + 0.75 * k);
  for (int j = 0; j < 120; ++j) {
    c.cf_times.push_back(0.25 * (j + 1));
    c.amounts.push_back(j == 119 ? 100.5 : 0.5);
  }
  return c;
}

template <class Num>
Num discounted(const Curve& c, const std::vector<Num>& dfs) {
  Num pv = 0.0;
  for (std::size_t j = 0; j < c.cf_times.size(); ++j) {
    const double t = c.cf_times[j];
    std::size_t i = static_cast<std::size_t>(std::upper_bound(c.times.begin(), c.times.end(), t) -
                                             c.times.begin());
    i = std::clamp<std::size_t>(i, 1, c.times.size() - 1) - 1;
    const double w = (t - c.times[i]) / (c.times[i + 1] - c.times[i]);
    const Num df = dfs[i] * ad::powf(dfs[i + 1] / dfs[i], w);
    pv += df * c.amounts[j];
  }
  return pv;
}

volatile double g_sink = 0.0;

using kestrix::bench_util::elapsed;
using kestrix::bench_util::median;

template <class F>
double median_ns(F&& f) {
  return kestrix::bench_util::median_time<std::nano>(kRuns, f);
}

// Medians of the plain time, the AD time and their ratio, the two measured back to back in
// every run so that load on the machine affects both alike.
struct Pair {
  double plain_ns;
  double ad_ns;
  double ratio;
};

template <class P, class A>
Pair paired(P&& plain, int plain_reps, A&& ad, int ad_reps) {
  std::vector<double> tp, ta, tr;
  for (int r = 0; r < kRuns; ++r) {
    const double p = elapsed([&] {
                       for (int k = 0; k < plain_reps; ++k) g_sink = g_sink + plain();
                     }) /
                     plain_reps;
    const double q = elapsed([&] {
                       for (int k = 0; k < ad_reps; ++k) g_sink = g_sink + ad();
                     }) /
                     ad_reps;
    tp.push_back(p);
    ta.push_back(q);
    tr.push_back(q / p);
  }
  return Pair{median(tp), median(ta), median(tr)};
}

// Inputs of the recordings, kept between runs so that a repeated recording reuses them.
std::vector<Dual>& inputs_buffer() {
  static std::vector<Dual> buffer;
  return buffer;
}

// Record the function from fresh inputs and sweep once; returns the result's number.
template <class F>
double record_and_sweep(const std::vector<double>& x0, F&& f) {
  const ad::RecordingScope recording;
  std::vector<Dual>& in = inputs_buffer();
  in.clear();
  for (double v : x0) in.push_back(Dual::new_leaf(v));
  const Dual y = f(in);
  if (!y.backward_to_mark()) std::abort();
  return in[0].adjoint()->val.val;
}

// Linear and log-linear interpolations off a 40-pillar curve whose abscissae and ordinates
// are all inputs: each records one node with seven children.
double interpolations(const std::vector<double>& xs, const std::vector<double>& ys) {
  namespace km = kestrix::math;
  const ad::RecordingScope recording;
  static std::vector<Dual> in;
  in.clear();
  for (double x : xs) in.push_back(Dual::new_leaf(x));
  for (double y : ys) in.push_back(Dual::new_leaf(y));
  const std::span<const Dual> x_ad(in.data(), xs.size());
  const std::span<const Dual> y_ad(in.data() + xs.size(), ys.size());
  Dual s = 0.0;
  for (int q = 0; q < 200; ++q) {
    const Dual x = Dual::new_leaf(xs.back() * (0.005 * q));
    const auto method = q % 2 == 0 ? km::Interpolator::Linear : km::Interpolator::LogLinear;
    if (auto r = km::interpolate<Dual>(method, x_ad, y_ad, x, true)) s += *r;
  }
  if (!s.backward_to_mark()) std::abort();
  return in[xs.size()].adjoint()->val.val;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> x0;
  for (int i = 0; i < kInputs; ++i) x0.push_back(0.5 + 0.01 * i);
  inputs_buffer().reserve(kInputs);
  const Curve curve = make_curve();
  std::vector<double> dfs;
  for (double t : curve.times) dfs.push_back(std::exp(-0.03 * t - 0.001 * t * t));

  // `ad_bench poly` or `ad_bench disc` loops on one recording, for a profiler.
  if (argc > 1) {
    const bool poly = argv[1][0] == 'p';
    for (int r = 0; r < (poly ? 2000 : 200000); ++r) {
      g_sink =
          g_sink +
          (poly ? record_and_sweep(x0, [](const std::vector<Dual>& x) { return polynomial(x); })
                : record_and_sweep(
                      dfs, [&](const std::vector<Dual>& x) { return discounted(curve, x); }));
    }
    return 0;
  }

  // Ratios of record + sweep over plain evaluation.
  const Pair poly = paired([&] { return polynomial(x0); }, 20,
                           [&] {
                             return record_and_sweep(
                                 x0, [](const std::vector<Dual>& x) { return polynomial(x); });
                           },
                           4);
  const Pair disc = paired([&] { return discounted(curve, dfs); }, 2000,
                           [&] {
                             return record_and_sweep(dfs, [&](const std::vector<Dual>& x) {
                               return discounted(curve, x);
                             });
                           },
                           400);

  // The four-component values alone: the AD number with the tape not recording.
  std::vector<Dual> in;
  for (double v : x0) in.push_back(Dual(v));
  const double values_ns = median_ns([&] { g_sink = g_sink + polynomial(in).value(); });
  std::vector<Dual> dfs_plain(dfs.begin(), dfs.end());
  const double disc_values_ns = median_ns([&] {
                                  for (int k = 0; k < 100; ++k)
                                    g_sink = g_sink + discounted(curve, dfs_plain).value();
                                }) /
                                100;

  // Throughput: recording alone, then the sweep alone, on the polynomial's tape.
  Dual y;
  const double rec_ns = median_ns([&] {
    const ad::RecordingScope recording;
    in.clear();
    for (double v : x0) in.push_back(Dual::new_leaf(v));
    y = polynomial(in);
  });
  const double nodes = static_cast<double>(Tape::len_fwd());
  const double sweep_ns = median_ns([&] {
    if (!y.backward_to_mark()) std::abort();
  });

  // A second identical recording on this thread allocates nothing.
  in.reserve(kInputs);
  (void)record_and_sweep(x0, [](const std::vector<Dual>& x) { return polynomial(x); });
  const long before = g_allocations.load();
  (void)record_and_sweep(x0, [](const std::vector<Dual>& x) { return polynomial(x); });
  const long allocations = g_allocations.load() - before;
  Tape::rewind_to_init_fwd();

  // The same for interpolations, whose nodes keep children beyond the fourth.
  std::vector<double> pillars;
  std::vector<double> factors;
  for (int k = 0; k < 40; ++k) {
    pillars.push_back(0.25 + 0.75 * k);
    factors.push_back(std::exp(-0.03 * pillars.back()));
  }
  (void)interpolations(pillars, factors);
  const long interp_before = g_allocations.load();
  g_sink = g_sink + interpolations(pillars, factors);
  const long interp_allocations = g_allocations.load() - interp_before;
  Tape::rewind_to_init_fwd();

  std::printf("ad.ratio.polynomial: %.2f\n", poly.ratio);
  std::printf("ad.ratio.discount: %.2f\n", disc.ratio);
  std::printf("ad.nodes_per_second: %.0f\n", nodes / (rec_ns * 1e-9));
  std::printf("ad.sweep_ns_per_node: %.2f\n", sweep_ns / nodes);
  std::printf("ad.bytes_per_node: %zu\n", sizeof(kestrix::ad::TapeNode));
  std::printf("ad.allocations_second_recording: %ld\n", allocations);
  std::printf("ad.interp.allocations_second_recording: %ld\n", interp_allocations);
  std::printf("ad.polynomial.plain_us: %.1f\n", poly.plain_ns * 1e-3);
  std::printf("ad.polynomial.record_sweep_us: %.1f\n", poly.ad_ns * 1e-3);
  std::printf("ad.polynomial.values_us: %.1f\n", values_ns * 1e-3);
  std::printf("ad.polynomial.record_us: %.1f\n", rec_ns * 1e-3);
  std::printf("ad.polynomial.sweep_us: %.1f\n", sweep_ns * 1e-3);
  std::printf("ad.discount.plain_us: %.2f\n", disc.plain_ns * 1e-3);
  std::printf("ad.discount.values_us: %.2f\n", disc_values_ns * 1e-3);
  std::printf("ad.discount.record_sweep_us: %.2f\n", disc.ad_ns * 1e-3);
  return g_sink == 12345.0 ? 1 : 0;
}
