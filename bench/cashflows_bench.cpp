// Leg building and copying, payoff evaluation and the overnight coupon rate, on plain doubles and
// on the AD number (ratios measured in one process).
#include <cmath>
#include <cstdio>
#include <optional>

#include "ad/scalar.hpp"
#include "bench_util.hpp"
#include "instruments/cashflows/floatingratecoupon.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/cashflows/overnightrate.hpp"
#include "instruments/cashflows/payoffops.hpp"

namespace {

using namespace kestrix;
using ad::Dual;
using bench_util::keep;
using time::Date;

// Returns the maker unbuilt, so the timed loops in main measure build() alone. The same settings
// serve double and Dual: quarterly periods over the 30 years from 15 Jan 2024, on a 1e6 notional
// at 3 % simple, 30/360.
template <class Num>
instruments::MakeLeg<Num> fixed_30y_quarterly() {
  instruments::MakeLeg<Num> maker;
  maker.with_notional(1e6)
      .with_rate(rates::InterestRate<Num>{
          Num(0.03), rates::RateDefinition(time::DayCounter::Thirty360, rates::Compounding::Simple,
                                           time::Frequency::Annual)})
      .with_start_date(Date::from_ymd(2024, 1, 15))
      .with_end_date(Date::from_ymd(2054, 1, 15))
      .with_payment_frequency(time::Frequency::Quarterly)
      .with_calendar(time::Calendar::try_from("TARGET").value())
      .with_business_day_convention(time::BusinessDayConvention::ModifiedFollowing)
      .with_side(core::Side::LongReceive)
      .with_currency(currencies::Currency::EUR)
      .with_rate_type(instruments::RateType::Fixed)
      .with_payment_structure(instruments::PaymentStructure::Bullet)
      .with_asset_class(core::AssetClass::FixedIncome);
  return maker;
}

// Flat 3 % continuous discount factor, with time in Actual365 years from 2 Jan 2024, the valuation
// date passed to the coupon below; a date 365 days later gives exp(-0.03), about 0.9704.
double flat_df(Date x) {
  return std::exp(
      -0.03 *
      time::DayCounter(time::DayCounter::Actual365).year_fraction(Date::from_ymd(2024, 1, 2), x));
}

template <class Num>
double overnight_ns(const instruments::OvernightCouponConventions& conventions, int calls) {
  instruments::FloatingRateCoupon<Num> coupon(
      indices::MarketIndex::SOFR, 1.0, Num(0.0), Date::from_ymd(2024, 3, 1),
      Date::from_ymd(2025, 3, 3), Date::from_ymd(2025, 3, 3));
  // If the coupon refuses the conventions, the result is NAN, which shows in the printed figure
  // instead of stopping the run.
  if (!coupon.set_overnight_conventions(conventions)) return NAN;
  auto curve = [](Date x) -> utils::Result<Num> {
    // For Dual, each call records a fresh leaf on the tape, so the rate keeps a derivative path
    // back to every discount factor it read.
    if constexpr (ad::is_dual_v<Num>) {
      return Dual::new_leaf(flat_df(x));
    } else {
      return flat_df(x);
    }
  };
  // Supplies no fixing for any date, and the accrual starts after the valuation date, so the
  // coupon has only the curve to read.
  auto no_fixing = [](Date) -> std::optional<double> { return std::nullopt; };
  if constexpr (ad::is_dual_v<Num>) {
    // The mark is set once before timing and each call rewinds to it, so the tape holds one call's
    // records at a time and does not grow across calls.
    ad::Tape::start_recording_fwd();
    ad::Tape::set_mark_fwd();
  }
  const double ns = bench_util::median_ns_per_call(9, calls, [&](int) {
    auto rate = coupon.overnight_rate_with_fixing_policy(Date::from_ymd(2024, 1, 2), false, curve,
                                                         no_fixing);
    keep(rate);
    if constexpr (ad::is_dual_v<Num>) ad::Tape::rewind_to_mark_fwd();
  });
  if constexpr (ad::is_dual_v<Num>) ad::Tape::stop_recording_fwd();
  return ns;
}

}  // namespace

int main() {
  const auto maker = fixed_30y_quarterly<double>();
  const auto ad_maker = fixed_30y_quarterly<Dual>();
  const double leg_ns = bench_util::median_ns_per_call(9, 50, [&](int) { keep(maker.build()); });
  const double ad_leg_ns =
      bench_util::median_ns_per_call(9, 50, [&](int) { keep(ad_maker.build()); });
  std::printf("leg.fixed_30y_quarterly_us: %.2f\n", leg_ns / 1e3);
  std::printf("leg.ad_over_double_ratio: %.2f\n", ad_leg_ns / leg_ns);
  const auto leg = *maker.build();
  const double copy_ns = bench_util::median_ns_per_call(9, 200, [&](int) {
    instruments::Leg<double> copy = leg;
    keep(copy);
  });
  std::printf("leg.copy_30y_us: %.2f\n", copy_ns / 1e3);

  using P = instruments::PayoffOps;
  // Clamps the index into [1 %, 5 %]: an index of 0.07 gives min 0.05 then max 0.05, and 0.002
  // gives min 0.002 then max 0.01.
  const P collar = P::max(P::min(P::index(), P::constant(0.05)), P::constant(0.01));
  const double collar_ns = bench_util::median_ns_per_call(9, 1'000'000, [&](int i) {
    // i & 1023 cycles the index through 1024 values from 0 to 0.1023, so evaluations fall below,
    // inside and above the collar.
    auto v = collar.eval(0.0001 * (i & 1023));
    keep(v);
  });
  std::printf("payoff.collar_eval_ns: %.1f\n", collar_ns);

  // Default conventions give the shortcut figure with 20000 calls per run. The two-day lookback
  // takes 500 calls and is timed on both double and Dual for the ratio.
  std::printf("overnight.shortcut_ns: %.1f\n", overnight_ns<double>({}, 20'000));
  const instruments::OvernightCouponConventions lookback2{.lookback_days = 2};
  const double daily_ns = overnight_ns<double>(lookback2, 500);
  const double daily_ad_ns = overnight_ns<Dual>(lookback2, 500);
  std::printf("overnight.daily_1y_lookback2_us: %.2f\n", daily_ns / 1e3);
  std::printf("overnight.ad_over_double_ratio: %.2f\n", daily_ad_ns / daily_ns);
  return 0;
}
