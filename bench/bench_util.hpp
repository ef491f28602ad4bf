// Timing helpers shared by the benchmarks: wall time of a call and the median of several runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ratio>
#include <utility>
#include <vector>

namespace kestrix::bench_util {

using Clock = std::chrono::steady_clock;

// Wall time of one call of `f`, in units of `Period` (std::nano, std::micro, std::ratio<1>).
template <class Period = std::nano, class F>
double elapsed(F&& f) {
  const auto start = Clock::now();
  f();
  const auto stop = Clock::now();
  return std::chrono::duration<double, Period>(stop - start).count();
}

// The middle value (the upper of the two middles for an even count).
inline double median(std::vector<double> values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// Median over `runs` runs of the wall time of `f`, in units of `Period`.
template <class Period = std::nano, class F>
double median_time(int runs, F&& f) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int r = 0; r < runs; ++r) times.push_back(elapsed<Period>(f));
  return median(std::move(times));
}

// Median over `runs` runs of the wall time of `f`, in seconds.
template <class F>
double median_seconds(int runs, F&& f) {
  return median_time<std::ratio<1>>(runs, f);
}

// Median over nine runs of `body`, which does `ops` operations, per operation in nanoseconds.
template <class F>
double median_ns_per_op(std::size_t ops, F&& body) {
  return median_time<std::nano>(9, body) / static_cast<double>(ops);
}

// Median over `runs` runs of the time per call of `body(i)`, i = 0 .. calls - 1, in nanoseconds.
template <class Body>
double median_ns_per_call(int runs, int calls, Body&& body) {
  return median_time<std::nano>(runs,
                                [&] {
                                  for (int i = 0; i < calls; ++i) body(i);
                                }) /
         calls;
}

// Keeps a value alive so that the work producing it is not optimised away.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace kestrix::bench_util
