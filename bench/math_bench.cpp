// Cost of the numerical toolbox on doubles and on the AD number (recording on a tape that is
// rewound between batches), median of several runs on fixed inputs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ad/scalar.hpp"
#include "bench_util.hpp"
#include "math/chacha.hpp"
#include "math/fft.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/interpolation/multilinear.hpp"
#include "math/probability/norm_cdf.hpp"
#include "math/random.hpp"

namespace {

using kestrix::ad::Dual;
using kestrix::ad::Tape;
namespace km = kestrix::math;

using kestrix::bench_util::median_ns_per_op;

// Every timed loop adds its result into this volatile global, so the measured work has an
// observable effect and cannot be dropped.
volatile double g_sink = 0;

// Queries spread over the pillar range, a few beyond it.
std::vector<double> queries(double lo, double hi, std::size_t n) {
  std::vector<double> q;
  for (std::size_t i = 0; i < n; ++i)
    q.push_back(lo + (hi - lo) * std::fmod(0.618033988749895 * i, 1.05));
  return q;
}

// Reports nanoseconds per query. Queries run in groups of `batch`, and for Dual the tape is
// rewound after each group so it does not grow across all the queries.
template <class Num>
double interpolation_ns(km::Interpolator method, const std::vector<Num>& xs,
                        const std::vector<Num>& ys, const std::vector<double>& qs,
                        std::size_t batch) {
  return median_ns_per_op(qs.size(), [&] {
    double acc = 0;
    for (std::size_t start = 0; start < qs.size(); start += batch) {
      const std::size_t end = std::min(qs.size(), start + batch);
      for (std::size_t i = start; i < end; ++i) {
        auto r = km::interpolate<Num>(method, xs, ys, Num(qs[i]), true);
        // Failed interpolations add 0 rather than stopping the run.
        acc += r ? kestrix::ad::value(*r) : 0.0;
      }
      // Rewinds to the mark set in main after the pillar leaves, so xs and ys stay recorded while
      // each batch's intermediates are dropped.
      if constexpr (!std::is_same_v<Num, double>) Tape::rewind_to_mark_fwd();
    }
    g_sink = g_sink + acc;
  });
}

template <std::size_t D>
std::vector<km::multilinear::Node<D, Dual>> grid_nodes(const std::array<std::size_t, D>& sizes) {
  std::vector<km::multilinear::Node<D, Dual>> nodes;
  std::array<std::size_t, D> idx{};
  while (true) {
    std::array<double, D> c{};
    double v = 0.2;
    for (std::size_t d = 0; d < D; ++d) {
      c[d] = 0.1 * static_cast<double>(idx[d] * idx[d] + idx[d]);
      v += 0.01 * std::sin(c[d] + static_cast<double>(d));
    }
    nodes.push_back({c, Dual::new_leaf(v)});
    std::size_t d = D;
    while (d > 0 && ++idx[d - 1] == sizes[d - 1]) idx[--d] = 0;
    if (d == 0) break;
  }
  // Surfaces hand their nodes over in their own order, not sorted.
  std::reverse(nodes.begin(), nodes.end());
  return nodes;
}

struct GridFigures {
  double per_query;         // nodes handed over unsorted: copied and sorted on every query
  double per_query_sorted;  // nodes handed over in order: copied and checked on every query
  double sorted_once;       // nodes prepared once
};

template <std::size_t D>
GridFigures grid_ns(const std::array<std::size_t, D>& sizes) {
  const auto nodes = grid_nodes<D>(sizes);
  // The mark is set after the node leaves, so rewinding after a query keeps the nodes but drops
  // the query's work.
  Tape::set_mark_fwd();  // the node values stay on the tape; each query is rewound
  auto in_order = nodes;
  // Sorts lexicographically on the coordinate array, the reverse of the order grid_nodes hands
  // back.
  std::sort(in_order.begin(), in_order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::array<double, D>> points;
  for (std::size_t i = 0; i < 2000; ++i) {
    std::array<double, D> p{};
    for (std::size_t d = 0; d < D; ++d) {
      // hi is the last grid coordinate in that dimension. For example, 15 points give 0.1·14·15 =
      // 21, the same as 0.1·(14² + 14), so every query point lies inside the grid.
      const double hi = 0.1 * static_cast<double>((sizes[d] - 1) * sizes[d]);
      // Scaling by (d + 1) gives each dimension a different sequence, so the points do not lie on
      // a diagonal.
      p[d] = hi * std::fmod(0.7548776662466927 * (i + 1) * (d + 1), 1.0);
    }
    points.push_back(p);
  }
  // One timed pass over the points; `query` answers one point.
  auto ns_per_query = [&](auto query) {
    return median_ns_per_op(points.size(), [&] {
      double acc = 0;
      for (const auto& p : points) {
        auto r = query(p);
        acc += r ? r->value() : 0.0;
        Tape::rewind_to_mark_fwd();
      }
      g_sink = g_sink + acc;
    });
  };
  // The same points are timed three ways, and only the node input differs: unsorted, sorted, and
  // prepared once by SortedNodes.
  const double per_query = ns_per_query(
      [&](const auto& p) { return km::multilinear::interpolate<D, Dual>(p, nodes, false); });
  const double per_query_sorted = ns_per_query(
      [&](const auto& p) { return km::multilinear::interpolate<D, Dual>(p, in_order, false); });
  // Preparation happens outside the timed pass, so sorted_once excludes it.
  const auto sorted = km::multilinear::SortedNodes<D, Dual>::prepare(nodes);
  const double cached = ns_per_query([&](const auto& p) { return sorted->query(p, false); });
  return {per_query, per_query_sorted, cached};
}

template <class Num>
double fft_us(std::size_t n, std::size_t reps) {
  std::vector<km::ComplexPair<Num>> base;
  for (std::size_t j = 0; j < n; ++j) {
    base.emplace_back(kestrix::ad::new_leaf<Num>(std::sin(0.1 * j)),
                      kestrix::ad::new_leaf<Num>(0.0));
  }
  Tape::set_mark_fwd();
  return median_ns_per_op(reps,
                          [&] {
                            double acc = 0;
                            for (std::size_t r = 0; r < reps; ++r) {
                              // Each repetition starts from a fresh copy of base, so every
                              // transform sees the same input.
                              auto data = base;
                              (void)km::fft_core<Num>(data, true);
                              acc += kestrix::ad::value(data[1].first);
                              if constexpr (!std::is_same_v<Num, double>)
                                Tape::rewind_to_mark_fwd();
                            }
                            g_sink = g_sink + acc;
                          }) /
         1000.0;
}

}  // namespace

int main() {
  // AD recording stays active for the whole of main.
  const kestrix::ad::RecordingScope recording;

  // 40 pillars of a discount curve, out to 30 years.
  std::vector<double> xs;
  std::vector<double> ys;
  for (int i = 0; i < 40; ++i) {
    // Pillar times run from 0.08 (i = 0) to about 29.15 years (i = 39). The discount factors come
    // from a rate of 3% plus a small quadratic term.
    const double t = 0.08 + 0.0186 * i * i + 0.02 * i;
    xs.push_back(t);
    ys.push_back(std::exp(-0.03 * t - 0.0005 * t * t));
  }
  std::vector<Dual> xs_ad;
  std::vector<Dual> ys_ad;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    xs_ad.push_back(Dual::new_leaf(xs[i]));
    ys_ad.push_back(Dual::new_leaf(ys[i]));
  }
  // Later rewinds return here, keeping the 80 pillar leaves.
  Tape::set_mark_fwd();
  const auto qs = queries(0.0, xs.back(), 20000);
  const std::pair<const char*, km::Interpolator> methods[] = {
      {"linear", km::Interpolator::Linear},
      {"loglinear", km::Interpolator::LogLinear},
      {"cubic", km::Interpolator::CubicSpline},
  };
  for (const auto& [name, method] : methods) {
    const double plain = interpolation_ns<double>(method, xs, ys, qs, qs.size());
    // Doubles run all queries as one batch, while the AD run rewinds every 100 queries.
    const double ad = interpolation_ns<Dual>(method, xs_ad, ys_ad, qs, 100);
    std::printf("math.interp.%s_double_ns: %.1f\n", name, plain);
    std::printf("math.interp.%s_ad_ns: %.1f\n", name, ad);
  }

  // Drops everything recorded so far, including the pillar leaves, which nothing uses after this
  // point.
  Tape::rewind_to_init_fwd();
  const GridFigures surface = grid_ns<2>({15, 10});
  std::printf("math.grid.surface_15x10_ns: %.1f\n", surface.per_query);
  std::printf("math.grid.surface_15x10_nodes_in_order_ns: %.1f\n", surface.per_query_sorted);
  std::printf("math.grid.surface_15x10_sorted_once_ns: %.1f\n", surface.sorted_once);
  Tape::rewind_to_init_fwd();
  // 15·15·10 gives 2,250 nodes, against 150 for the surface.
  const GridFigures cube = grid_ns<3>({15, 15, 10});
  std::printf("math.grid.cube_15x15x10_ns: %.1f\n", cube.per_query);
  std::printf("math.grid.cube_15x15x10_nodes_in_order_ns: %.1f\n", cube.per_query_sorted);
  std::printf("math.grid.cube_15x15x10_sorted_once_ns: %.1f\n", cube.sorted_once);

  Tape::rewind_to_init_fwd();
  std::printf("math.fft.n1024_double_us: %.2f\n", fft_us<double>(1024, 200));
  Tape::rewind_to_init_fwd();
  std::printf("math.fft.n1024_ad_us: %.2f\n", fft_us<Dual>(1024, 20));

  // 2^20 normals from a ChaCha generator seeded with 42, reported as draws per second (1e9 divided
  // by nanoseconds per draw).
  constexpr std::size_t kDraws = 1 << 20;
  std::vector<double> buffer(kDraws);
  km::ChaChaRng rng(42);
  const double draw_ns = median_ns_per_op(kDraws, [&] {
    km::fill_std_normal(rng, std::span<double>(buffer));
    g_sink = g_sink + buffer[7];
  });
  std::printf("math.random.normal_draws_per_s: %.3g\n", 1e9 / draw_ns);

  Tape::rewind_to_init_fwd();
  // One leaf sits under the mark. Each x is near −3.7 (for example, i = 999 gives 0.3·1.00999 − 4
  // ≈ −3.697), which is far in the left tail.
  const Dual x_leaf = Dual::new_leaf(0.3);
  Tape::set_mark_fwd();
  constexpr std::size_t kPhi = 200000;
  const double phi_ad_ns = median_ns_per_op(kPhi, [&] {
    double acc = 0;
    for (std::size_t i = 0; i < kPhi; ++i) {
      const Dual x(x_leaf * (1.0 + 1e-5 * static_cast<double>(i % 1000)) - 4.0);
      acc += km::norm_cdf(x).value();
      // Rewinding every 100 evaluations bounds tape growth without rewinding on every call.
      if (i % 100 == 99) Tape::rewind_to_mark_fwd();
    }
    Tape::rewind_to_mark_fwd();
    g_sink = g_sink + acc;
  });
  const double phi_double_ns = median_ns_per_op(kPhi, [&] {
    double acc = 0;
    for (std::size_t i = 0; i < kPhi; ++i)
      acc += km::norm_cdf(0.3 * (1.0 + 1e-5 * static_cast<double>(i % 1000)) - 4.0);
    g_sink = g_sink + acc;
  });
  std::printf("math.normcdf.ad_per_s: %.3g\n", 1e9 / phi_ad_ns);
  std::printf("math.normcdf.double_per_s: %.3g\n", 1e9 / phi_double_ns);
  return 0;
}
