// Timings of the yield curves: discount-factor queries on plain and AD curves, tying a bootstrapped
// curve's factors to its quotes on the tape and sweeping back, and zero-curve discount factors.
#include <cstdio>
#include <random>
#include <type_traits>
#include <vector>

#include "ad/scalar.hpp"
#include "bench_util.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"

namespace {

using kestrix::ad::Dual;
using kestrix::ad::Tape;
using kestrix::bench_util::keep;
using kestrix::bench_util::median_time;
using kestrix::math::Interpolator;
using kestrix::rates::DiscountTermStructure;
using kestrix::time::Date;
using kestrix::time::DayCounter;

constexpr int kRuns = 9;
const Date kRef = Date::from_ymd(2025, 1, 2);

// n pillars a quarter apart, on a flat 3% continuous curve.
template <class Num>
DiscountTermStructure<Num> flat_curve(int n) {
  std::vector<Date> dates;
  std::vector<Num> dfs;
  for (int i = 0; i < n; ++i) {
    dates.push_back(kRef + 91 * i);
    dfs.push_back(Num(std::exp(-0.03 * 91.0 * i / 365.0)));
  }
  return *DiscountTermStructure<Num>::make(dates, dfs, DayCounter::Actual365,
                                           Interpolator::LogLinear, true);
}

std::vector<double> random_times(double last, std::size_t count) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(1e-6, last);
  std::vector<double> out(count);
  for (double& t : out) t = u(rng);
  return out;
}

// Dates spread over the curve's span, the way a pricer reads a curve.
std::vector<Date> random_dates(int span_days, std::size_t count) {
  std::mt19937_64 rng(43);
  std::uniform_int_distribution<int> u(1, span_days);
  std::vector<Date> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(kRef + u(rng));
  return out;
}

// Queries by time or, as a pricer reads a curve, by date.
template <class Curve, class At>
double ns_per_query(const Curve& curve, const std::vector<At>& points) {
  return median_time<std::nano>(kRuns,
                                [&] {
                                  Tape::rewind_to_mark_fwd();
                                  for (const At& at : points) {
                                    if constexpr (std::is_same_v<At, Date>) {
                                      keep(curve.discount_factor(at));
                                    } else {
                                      keep(curve.discount_factor_from_time(at));
                                    }
                                  }
                                }) /
         static_cast<double>(points.size());
}

}  // namespace

int main() {
  // ---- Queries by time on 40 log-linear pillars.
  const auto plain = flat_curve<double>(40);
  const auto times = random_times(plain.times().back(), 20000);
  const double plain_ns = ns_per_query(plain, times);
  std::printf("curves.df_loglinear40_ns: %.1f\n", plain_ns);
  const auto dates = random_dates(39 * 91, 20000);
  std::printf("curves.df_by_date_loglinear40_ns: %.1f\n", ns_per_query(plain, dates));

  Tape::start_recording_fwd();
  auto ad_curve = flat_curve<Dual>(40);
  ad_curve.put_pillars_on_tape();
  Tape::set_mark_fwd();
  const double ad_ns = ns_per_query(ad_curve, times);
  std::printf("curves.df_loglinear40_ad_over_plain_ratio: %.2f\n", ad_ns / plain_ns);
  // By date, recorded on the tape: what one discount-factor read of a pricer costs.
  std::printf("curves.df_by_date_loglinear40_ad_ns: %.1f\n", ns_per_query(ad_curve, dates));
  Tape::stop_recording_fwd();

  // ---- 40 pillars tied to 60 quotes through a dense 39 x 60 matrix.
  {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    kestrix::core::IftSensitivities matrix(39, std::vector<double>(60));
    for (auto& row : matrix) {
      for (double& x : row) x = u(rng);
    }
    std::vector<Dual> quotes;
    for (int i = 0; i < 60; ++i) quotes.emplace_back(0.03 + 0.0001 * i);
    auto tied =
        *std::move(*flat_curve<Dual>(40).with_pillar_values(quotes)).with_ift_sensitivities(matrix);

    Tape::start_recording_fwd();
    const double put_us = median_time<std::micro>(kRuns * 11, [&] {
      Tape::rewind_to_init_fwd();
      tied.put_pillars_on_tape();
    });
    std::printf("curves.put_pillars_on_tape_40x60_us: %.2f\n", put_us);

    std::vector<double> sweeps;
    for (int run = 0; run < kRuns * 11; ++run) {
      Tape::rewind_to_init_fwd();
      tied.put_pillars_on_tape();
      Dual sum = 0.0;
      for (const Dual& df : tied.discount_factors()) sum += df;
      sweeps.push_back(
          kestrix::bench_util::elapsed<std::micro>([&] { (void)sum.backward_to_mark(); }));
    }
    std::printf("curves.sweep_40x60_us: %.2f\n", kestrix::bench_util::median(sweeps));
    Tape::stop_recording_fwd();
  }

  // ---- Discount factors of a 20-pillar continuous zero curve, rates linear in time.
  {
    std::vector<Date> dates;
    std::vector<double> rates;
    for (int i = 1; i <= 20; ++i) {
      dates.push_back(kRef + 182 * i);
      rates.push_back(0.02 + 0.001 * i);
    }
    const kestrix::rates::RateDefinition continuous(DayCounter::Actual365,
                                                    kestrix::rates::Compounding::Continuous,
                                                    kestrix::time::Frequency::Annual);
    const auto zero = *kestrix::rates::ZeroRateTermStructure<double>::make(
        kRef, dates, rates, continuous, Interpolator::Linear, true);
    std::printf("curves.zero_df_linear20_ns: %.1f\n",
                ns_per_query(zero, random_times(zero.times().back(), 20000)));
  }
  return 0;
}
