// Markets and legs for the discounted-cashflow pricer tests: curves of given discount factors,
// OIS curves bootstrapped from quotes, and legs assembled coupon by coupon.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/pricingcontext.hpp"
#include "instruments/cashflows/leg.hpp"
#include "pricers/valuationdate.hpp"
#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"

namespace kestrix::pricers::testing {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;

// Log-linear discount factors on the given dates (the first one the reference date), each factor
// an input labelled "{prefix}{i}".
inline core::DiscountCurveElement given_curve(const MarketIndex& index,
                                              const std::vector<Date>& dates,
                                              const std::vector<double>& factors,
                                              const std::string& prefix) {
  // The factors become ad::Dual values, so each one is an input that the pricer can differentiate
  // against. Their labels follow the factor order, so label i names factor i. With prefix "SOFR_"
  // and four factors, the labels are SOFR_0 to SOFR_3, and SOFR_0 belongs to the reference date.
  std::vector<ad::Dual> dfs(factors.begin(), factors.end());
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < factors.size(); ++i) labels.push_back(prefix + std::to_string(i));
  // make's result is dereferenced without a check, so the dates and factors passed in must be ones
  // make accepts, with one factor per date.
  auto made = rates::DiscountTermStructure<ad::Dual>::make(
      dates, std::move(dfs), time::DayCounter::Actual365, math::Interpolator::LogLinear, true);
  // The labels are attached to the built curve. They are the row keys that sensitivities are later
  // reported under.
  auto curve = std::move(*made).with_pillar_labels(std::move(labels));
  // The element pairs the index with a heap-owned curve. Two elements for different indices can
  // therefore carry the same labels; EqualLabelsOfTwoCurvesAreSummed builds such a pair.
  return {index, std::make_unique<rates::DiscountTermStructure<ad::Dual>>(std::move(*curve))};
}

// The same factors as plain numbers, the reference for closed forms.
inline rates::DiscountTermStructure<double> plain_curve(const std::vector<Date>& dates,
                                                        std::vector<double> factors) {
  // It uses the same day counter, interpolator and flag as given_curve, so closed forms read the
  // factors that the Dual curve holds. As in given_curve, make's result is dereferenced directly.
  return *rates::DiscountTermStructure<double>::make(
      dates, std::move(factors), time::DayCounter::Actual365, math::Interpolator::LogLinear, true);
}

// The four pillars match the four factors of every test vector: kToday carries factor 1.0, then
// come one date each in 2026, 2027 and 2030.
inline std::vector<Date> curve_dates() {
  return {kToday, Date::from_ymd(2026, 1, 15), Date::from_ymd(2027, 1, 15),
          Date::from_ymd(2030, 1, 15)};
}

// Twenty OIS tenors from one month to thirty years.
inline std::vector<std::string> ois_tenors() {
  return {"1M", "3M", "6M", "9M", "1Y",  "18M", "2Y",  "3Y",  "4Y",  "5Y",
          "6Y", "7Y", "8Y", "9Y", "10Y", "12Y", "15Y", "20Y", "25Y", "30Y"};
}

// The level starts at base + 0.003 for i = 0 and decays towards base. With base 0.039, the first
// tenor gives 0.042 and the last (i = 19) about 0.039 + 0.003 * exp(-2.85), roughly 0.03917.
// OisQuotesRepriceAtPar recomputes the same levels to compare fair rates.
inline double ois_level(std::size_t i, double base) {
  return base + 0.003 * std::exp(-0.15 * static_cast<double>(i));
}

// This describes one curve to bootstrap: its index, the prefix of its quote names, its tenors and
// the base of their levels.
struct CurveQuotes {
  MarketIndex index;
  std::string prefix;
  std::vector<std::string> tenors;
  double base = 0.039;
};

// A context whose curves are bootstrapped from quotes "{prefix}{tenor}" at ois_level(i, base).
inline core::PricingContext quoted_context(const std::vector<CurveQuotes>& curves) {
  // All quote records are dated kToday. The two trailing fields of each record are left empty.
  quotes::QuoteStoreRecords records{kToday, {}};
  std::vector<rates::CurveConfiguration> configurations;
  for (const CurveQuotes& curve : curves) {
    rates::CurveConfiguration c;
    c.market_index = curve.index;
    // The counter restarts for each curve, so every curve's first tenor is quoted at base + 0.003,
    // whatever the curves before it.
    std::size_t i = 0;
    for (const std::string& tenor : curve.tenors) {
      // The same name goes into the configuration and into the quote record, for example
      // "ois_USD_SOFR_1M". A configuration's quotes then match stored records one to one.
      c.quotes.push_back(curve.prefix + tenor);
      records.quotes.push_back(
          {c.quotes.back(), ois_level(i++, curve.base), std::nullopt, std::nullopt});
    }
    configurations.push_back(std::move(c));
  }
  // The quote store is built with try_from and dereferenced directly. The configurations travel
  // with the context, and no curve is built here.
  return core::PricingContext()
      .with_quote_store(*quotes::QuoteStore::try_from(std::move(records)))
      .with_curve_configurations(std::move(configurations));
}

inline core::PricingContext sofr_context() {
  // The SOFR curve is configured on the twenty OIS tenors at base 0.039. The par tests pass the
  // same base to ois_level.
  return quoted_context({{MarketIndex::SOFR, "ois_USD_SOFR_", ois_tenors(), 0.039}});
}

using Leg = instruments::Leg<ad::Dual>;

// The leg starts with no cashflows and no market index. Callers add those, and floating_leg sets
// the index.
inline Leg leg_of(Currency currency, core::Side side, std::uint64_t id) {
  Leg leg;
  leg.currency_ = currency;
  leg.side = side;
  leg.leg_id = id;
  leg.asset_class_ = core::AssetClass::InterestRate;
  return leg;
}

// Period ends every `months` months from `start`, `count` periods, paid on the period end.
inline std::vector<Date> period_dates(Date start, int months, int count) {
  // The start date comes first, so count periods give count + 1 dates. Each later date is offset
  // from start rather than from the date before. For example, start 2025-02-17 with 3 months and
  // count 8 gives nine dates ending 2027-02-17.
  std::vector<Date> out{start};
  for (int i = 1; i <= count; ++i)
    out.push_back(start + time::Period(months * i, time::TimeUnit::Months));
  return out;
}

// There is one coupon per pair of consecutive dates, accruing from dates[i - 1] to dates[i] and
// paid on dates[i]. Fewer than two dates give an empty leg. The leg's market index stays unset,
// and the default id of 0 differs from floating_leg's 1.
inline Leg fixed_leg(double rate, const std::vector<Date>& dates, double notional, core::Side side,
                     Currency currency = Currency::USD, std::uint64_t id = 0) {
  Leg leg = leg_of(currency, side, id);
  // Coupons accrue simply on Actual/360. The tests compute tau with the same day counter to match
  // the amounts.
  const rates::RateDefinition definition(time::DayCounter::Actual360, rates::Compounding::Simple,
                                         time::Frequency::Annual);
  for (std::size_t i = 1; i < dates.size(); ++i) {
    leg.cashflows.emplace_back(
        instruments::FixedRateCoupon<ad::Dual>{rates::InterestRate<ad::Dual>{rate, definition},
                                               notional, dates[i - 1], dates[i], dates[i]});
  }
  return leg;
}

// Unlike fixed_leg, this sets the leg's market index to the projection index. The leg therefore
// names its own curve when the pricer searches for one.
inline Leg floating_leg(const MarketIndex& index, double spread, const std::vector<Date>& dates,
                        double notional, core::Side side, Currency currency = Currency::USD,
                        std::uint64_t id = 1) {
  Leg leg = leg_of(currency, side, id);
  leg.market_index = index;
  for (std::size_t i = 1; i < dates.size(); ++i) {
    leg.cashflows.emplace_back(instruments::FloatingRateCoupon<ad::Dual>(
        index, notional, spread, dates[i - 1], dates[i], dates[i]));
  }
  return leg;
}

}  // namespace kestrix::pricers::testing
