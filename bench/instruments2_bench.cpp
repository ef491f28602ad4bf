// Building loans, stepped-coupon bonds and caps from their makers: a 30-year monthly French loan,
// a floating one against a small market, the principal schedule alone, and 30-year strips.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_util.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "instruments/rates/makecapfloor.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"

namespace {

using namespace kestrix;
using ad::Dual;
using bench_util::keep;
using time::Date;

// Builds a fixed coupon template. It holds the rate as a Dual with a default rate definition, the
// template date in all three date slots and 1.0 as the last argument. The makers receive it
// through with_coupons.
instruments::CashflowType<Dual> fixed_template(double rate) {
  const Date p = instruments::template_date();
  return *instruments::fixed_cashflow<Dual>(
      rates::InterestRate<Dual>{Dual(rate), rates::RateDefinition()}, p, p, p, 1.0);
}

// Sets up a 30-year loan of 1e6 USD from 2025-01-15 at a fixed 5%. main also copies it for the
// floating variant.
instruments::MakeLoan loan_30y() {
  instruments::MakeLoan maker;
  maker.with_identifier("LOAN")
      .with_start_date(Date::from_ymd(2025, 1, 15))
      .with_maturity_date(Date::from_ymd(2055, 1, 15))
      .with_notional(1e6)
      .with_currency(currencies::Currency::USD)
      .with_coupons({fixed_template(0.05)});
  return maker;
}

// Answers every request with one flat curve for the requested index.
class FlatMarket final : public core::MarketDataProvider {
 public:
  [[nodiscard]] bool anchor_fixings() const override { return true; }
  [[nodiscard]] Date evaluation_date() const override { return Date::from_ymd(2025, 1, 15); }
  // Each constructed element requested gets a two-pillar curve keyed by its index. Other parts of
  // the request are ignored, and a request without elements returns empty data.
  [[nodiscard]] utils::Result<core::MarketData> handle_request(
      const core::MarketDataRequest& request) const override {
    core::MarketData data;
    if (request.constructed_elements_request) {
      for (const auto& element : *request.constructed_elements_request) {
        // The curve is log-linear between 1.0 and exp(-0.04 * 35) = 0.2466. Actual/365 counts
        // 12783 days (35 years plus 8 leap days), which is 35.02 years, so the zero rate comes out
        // just under 4%.
        auto curve = rates::DiscountTermStructure<Dual>::make(
            {evaluation_date(), Date::from_ymd(2060, 1, 15)},
            {Dual(1.0), Dual(std::exp(-0.04 * 35.0))}, time::DayCounter::Actual365,
            math::Interpolator::LogLinear, true);
        // insert_or_assign means a repeated index keeps only the last curve.
        data.elements.discount_curves.insert_or_assign(
            element.market_index,
            core::DiscountCurveElement(
                element.market_index,
                std::make_unique<rates::DiscountTermStructure<Dual>>(std::move(*curve))));
      }
    }
    return data;
  }
};

}  // namespace

int main() {
  const auto loan = loan_30y();
  // This runs 9 times with 20 builds each. Dividing by 1e3 turns nanoseconds into microseconds, as
  // in every figure below.
  std::printf("loan.build_30y_monthly_french_us: %.2f\n",
              bench_util::median_ns_per_call(9, 20, [&](int) { keep(loan.build()); }) / 1e3);

  auto floating = loan_30y();
  // The coupon template becomes floating on TermSOFR1m with 0.01 as its second argument, converted
  // from double to Dual.
  floating.with_coupons(
      {instruments::CashflowType<Dual>::from(instruments::CashflowType<double>::floating(
          indices::MarketIndex::TermSOFR1m, 0.01, std::nullopt, std::nullopt))});
  const FlatMarket market;
  std::printf("loan.build_using_floating_30y_us: %.2f\n",
              bench_util::median_ns_per_call(9, 20, [&](int) {
                // Only this build is given the flat market; the other builds take no market.
                keep(floating.build_using(market));
              }) / 1e3);

  // Uses 360 monthly factors of 0.05 / 12 = 0.0041667 each.
  const std::vector<double> factors(360, 0.05 / 12.0);
  std::printf("loan.opening_balances_360_us: %.2f\n",
              bench_util::median_ns_per_call(9, 200, [&](int) {
                keep(instruments::calculate_contractual_opening_balances(
                    factors, instruments::LoanRepaymentStructure::french(), 1e6));
              }) / 1e3);

  instruments::MakeSteppedCouponBond stepped;
  // Five notional percentages step down from 100% to 60%, with coupons on Thirty360.
  stepped.with_identifier("STEP")
      .with_start_date(Date::from_ymd(2025, 1, 15))
      .with_maturity_date(Date::from_ymd(2055, 1, 15))
      .with_notional(100.0)
      .with_currency(currencies::Currency::USD)
      .with_coupons({fixed_template(0.05)})
      .with_notional_percentages({1.0, 1.0, 0.8, 0.8, 0.6})
      .with_coupon_day_counter(time::DayCounter::Thirty360);
  std::printf("stepped_bond.build_30y_semiannual_us: %.2f\n",
              bench_util::median_ns_per_call(9, 50, [&](int) { keep(stepped.build()); }) / 1e3);

  instruments::MakeCapFloor cap;
  // A 4% TermSOFR3m cap on 1e6 USD over the same 30 years.
  cap.with_identifier("CAP")
      .with_start_date(Date::from_ymd(2025, 1, 15))
      .with_maturity_date(Date::from_ymd(2055, 1, 15))
      .with_notional(1e6)
      .with_strike(0.04)
      .with_currency(currencies::Currency::USD)
      .with_market_index(indices::MarketIndex::TermSOFR3m)
      .with_cap_floor_type(instruments::CapFloorType::Cap);
  std::printf("capfloor.build_30y_quarterly_us: %.2f\n",
              bench_util::median_ns_per_call(9, 50, [&](int) { keep(cap.build()); }) / 1e3);
  return 0;
}
