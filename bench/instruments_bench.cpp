// Building swaps, cross-currency swaps and bonds from their makers, on plain doubles and on the
// AD number (ratio measured in one process), with the tape nodes a build leaves.
#include <cstdio>

#include "ad/scalar.hpp"
#include "ad/tape.hpp"
#include "bench_util.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "instruments/rates/makefixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/makeswap.hpp"

namespace {

using namespace kestrix;
using ad::Dual;
using bench_util::keep;
using time::Date;

// 30Y EURIBOR3m, every convention from the index: annual fixed, quarterly floating, TARGET.
template <class Num>
instruments::MakeSwap<Num> swap_30y() {
  // Only the notional, fixed rate, dates, currency and index are set; the maker derives the
  // remaining conventions.
  instruments::MakeSwap<Num> maker;
  maker.with_identifier("IRS")
      .with_notional(1e6)
      .with_fixed_rate(0.03)
      .with_start_date(Date::from_ymd(2024, 1, 17))
      .with_maturity_date(Date::from_ymd(2054, 1, 17))
      .with_currency(currencies::Currency::EUR)
      .with_market_index(indices::MarketIndex::EURIBOR3m);
  return maker;
}

instruments::MakeFixFloatCrossCurrencySwap<double> xccy_30y() {
  instruments::MakeFixFloatCrossCurrencySwap<double> maker;
  // A fix-float swap of 1e6 USD domestic against 9e5 EUR foreign on EURIBOR3m. The fixed leg is 4%
  // simple Thirty360 annual, on the TARGET calendar with Modified Following.
  maker.with_identifier("XCCY")
      .with_start_date(Date::from_ymd(2024, 1, 17))
      .with_maturity_date(Date::from_ymd(2054, 1, 17))
      .with_domestic_notional(1e6)
      .with_foreign_notional(9e5)
      .with_fixed_rate(0.04)
      .with_rate_definition(rates::RateDefinition(
          time::DayCounter::Thirty360, rates::Compounding::Simple, time::Frequency::Annual))
      .with_domestic_currency(currencies::Currency::USD)
      .with_foreign_currency(currencies::Currency::EUR)
      .with_foreign_market_index(indices::MarketIndex::EURIBOR3m)
      .with_calendar(time::Calendar::try_from("TARGET").value())
      .with_business_day_convention(time::BusinessDayConvention::ModifiedFollowing);
  return maker;
}

instruments::MakeFixedRateBond<double> bond_30y() {
  instruments::MakeFixedRateBond<double> maker;
  // A 4% semiannual Thirty360 bond on 100 EUR from 2024-03-15 to 2054-03-15, on TARGET with
  // Following.
  maker.with_identifier("BOND")
      .with_notional(100.0)
      .with_rate(0.04)
      .with_rate_definition(rates::RateDefinition(
          time::DayCounter::Thirty360, rates::Compounding::Simple, time::Frequency::Semiannual))
      .with_start_date(Date::from_ymd(2024, 3, 15))
      .with_maturity_date(Date::from_ymd(2054, 3, 15))
      .with_currency(currencies::Currency::EUR)
      .with_calendar(time::Calendar::try_from("TARGET").value())
      .with_business_day_convention(time::BusinessDayConvention::Following);
  return maker;
}

}  // namespace

int main() {
  const auto swap = swap_30y<double>();
  // Same terms as swap, but built on the AD number.
  const auto ad_swap = swap_30y<Dual>();
  // The double build is timed before the tape starts recording.
  const double swap_ns = bench_util::median_ns_per_call(9, 100, [&](int) { keep(swap.build()); });
  // The AD build runs while the tape records, as it does inside a pricing context.
  ad::Tape::start_recording_fwd();
  // This is the tape length before one build; the difference after it is the node count printed
  // below.
  const std::size_t before = ad::Tape::len_fwd();
  keep(ad_swap.build());
  const std::size_t nodes = ad::Tape::len_fwd() - before;
  // The AD runs are timed while recording continues, and the tape is not rewound between builds.
  const double ad_swap_ns =
      bench_util::median_ns_per_call(9, 100, [&](int) { keep(ad_swap.build()); });
  ad::Tape::stop_recording_fwd();
  std::printf("swap.build_30y_us: %.2f\n", swap_ns / 1e3);
  // A ratio above 1 means the AD build is slower; for example, 60 us against 20 us prints 3.00.
  std::printf("swap.ad_over_double_ratio: %.2f\n", ad_swap_ns / swap_ns);
  std::printf("swap.tape_nodes_per_build: %zu\n", nodes);

  const auto xccy = xccy_30y();
  std::printf("xccy.build_30y_us: %.2f\n",
              bench_util::median_ns_per_call(9, 100, [&](int) { keep(xccy.build()); }) / 1e3);
  const auto bond = bond_30y();
  std::printf("bond.build_30y_semiannual_us: %.2f\n",
              bench_util::median_ns_per_call(9, 100, [&](int) { keep(bond.build()); }) / 1e3);
  return 0;
}
