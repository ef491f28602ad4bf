// A probe of `kestrix._testing` that evaluates a fixed-rate bond natively from a clean price on a
// zero curve given by its pillars, for the agreement checks against a peer library: a 4.5%
// semiannual Thirty360 bond on 100 from 2025-01-15, unadjusted dates, settling on the evaluation
// date, on a continuous Actual365 zero curve interpolated linearly in the zero rate.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "common/errors.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "pricers/fixedincome/bondanalytics.hpp"
#include "pricers/fixedincome/bondpricer.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

namespace {

using time::Date;
using time::DayCounter;

core::PricingContext fixed_bond_context(Date today, const std::vector<std::string>& pillars,
                                        std::vector<double> zeros) {
  std::vector<Date> dates;
  std::vector<std::string> labels;
  for (const auto& text : pillars) {
    dates.push_back(errors::unwrap(Date::from_str(text, "%Y-%m-%d")));
    labels.push_back("USD_" + text);
  }
  auto zero = errors::unwrap(rates::ZeroRateTermStructure<double>::make(
      today, std::move(dates), std::move(zeros),
      rates::RateDefinition{DayCounter::Actual365, rates::Compounding::Continuous,
                            time::Frequency::Annual},
      math::Interpolator::Linear, true));
  auto labelled = errors::unwrap(zero.to_dual().with_pillar_labels(labels));
  core::ConstructedElementStore store;
  store.discount_curves.emplace(
      indices::MarketIndex::SOFR,
      core::DiscountCurveElement(
          indices::MarketIndex::SOFR,
          std::make_unique<rates::ZeroRateTermStructure<ad::Dual>>(std::move(labelled))));
  auto quotes = errors::unwrap(quotes::QuoteStore::try_from(quotes::QuoteStoreRecords{today, {}}));
  return core::PricingContext()
      .with_quote_store(std::move(quotes))
      .with_constructed_elements(std::move(store));
}

// (Z-spread, yield, modified duration, accrued interest per 100) of the bond maturing on
// `maturity`, from `clean` on the evaluation date `today`.
std::tuple<double, double, double, double> evaluate_fixed_bond(
    const std::string& today_text, const std::string& maturity, double clean,
    const std::vector<std::string>& pillars, const std::vector<double>& zeros) {
  const Date today = errors::unwrap(Date::from_str(today_text, "%Y-%m-%d"));
  const core::PricingContext context = fixed_bond_context(today, pillars, zeros);
  const core::MarketView view = core::MarketView::base(context);
  instruments::MakeFixedRateBond<ad::Dual> maker;
  maker.with_identifier("B")
      .with_notional(100.0)
      .with_rate(0.045)
      .with_rate_definition(rates::RateDefinition{
          DayCounter::Thirty360, rates::Compounding::Compounded, time::Frequency::Semiannual})
      .with_start_date(Date::from_ymd(2025, 1, 15))
      .with_maturity_date(errors::unwrap(Date::from_str(maturity, "%Y-%m-%d")))
      .with_business_day_convention(time::BusinessDayConvention::Unadjusted)
      .with_date_generation_rule(time::DateGenerationRule::Backward)
      .with_currency(currencies::Currency::USD);
  const instruments::FixedRateBondTrade<ad::Dual> trade(
      errors::unwrap(maker.build()), instruments::BondPricingAnchor::clean_price(clean), 100.0,
      today, today, core::Side::LongReceive, std::nullopt);
  pricers::BondPricer pricer;
  pricer.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(
          currencies::Currency::USD, indices::MarketIndex::SOFR)));
  const std::vector<core::Request> requests{core::Request::Kind::ZSpread,
                                            core::Request::Kind::YieldToMaturity,
                                            core::Request::Kind::ModifiedDuration};
  const auto r = errors::unwrap(pricers::evaluate_bond(pricer, trade, requests, view));
  // The accrued interest is what a clean price of zero adds to make the dirty price.
  const double outstanding = errors::unwrap(pricers::outstanding_principal(trade.bond.leg, today));
  const auto accrued =
      errors::unwrap(pricers::quoted_dirty_price(instruments::BondPricingAnchor::Kind::CleanPrice,
                                                 trade.bond.leg, today, 0.0, 100.0, outstanding));
  return {r.z_spread.value_or(0.0), r.yield_to_maturity.value_or(0.0),
          r.modified_duration.value_or(0.0), accrued.value_or(0.0)};
}

}  // namespace

void add_fixed_bond_probes(nb::module_& testing) {
  // Dates as "YYYY-MM-DD"; the pillars after the evaluation date with their zero rates.
  testing.def("evaluate_fixed_bond", &evaluate_fixed_bond, nb::arg("evaluation_date"),
              nb::arg("maturity"), nb::arg("clean_price"), nb::arg("pillars"),
              nb::arg("zero_rates"));
}

}  // namespace kestrix::bindings::common::testing
