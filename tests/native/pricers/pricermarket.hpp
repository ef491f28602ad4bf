// Markets for the closed-form pricer tests: flat continuously compounded zero curves with a few
// labelled pillars, flat labelled surfaces of either volatility type, and a context to view them.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "core/elements/volatilitysurfaceelement.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "pricers/valuationdate.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/result.hpp"

namespace kestrix::pricers::testing {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;

// The collateral indices of the test trades: cash in USD or GBP, and EUR against USD.
inline const MarketIndex kUsdColl = MarketIndex::collateral(Currency::USD, Currency::USD);
inline const MarketIndex kGbpColl = MarketIndex::collateral(Currency::GBP, Currency::GBP);
inline const MarketIndex kEurColl = MarketIndex::collateral(Currency::EUR, Currency::USD);

// Zero rates (continuous, Actual365) at 1y, 5y and 30y, labelled "<prefix>_1Y" and so on.
inline std::unique_ptr<core::ADCurveElement> zero_curve(const std::string& prefix,
                                                        std::vector<double> rates,
                                                        Date reference = kToday) {
  auto definition = rates::RateDefinition::make(
      time::DayCounter::Actual365, rates::Compounding::Continuous, time::Frequency::Annual);
  EXPECT_OK(definition);
  auto curve = rates::ZeroRateTermStructure<double>::make(
      reference, {reference + 365, reference + 5 * 365, reference + 30 * 365}, std::move(rates),
      *definition, math::Interpolator::Linear, true);
  EXPECT_OK(curve);
  auto labelled =
      std::move(*curve).with_pillar_labels({prefix + "_1Y", prefix + "_5Y", prefix + "_30Y"});
  EXPECT_OK(labelled);
  return std::make_unique<rates::ZeroRateTermStructure<ad::Dual>>(labelled->to_dual());
}

inline std::unique_ptr<core::ADCurveElement> flat_zero(const std::string& prefix, double rate,
                                                       Date reference = kToday) {
  return zero_curve(prefix, {rate, rate, rate}, reference);
}

// One labelled volatility whatever the date and strike; remembers the last strike key read.
class FlatVolSurface final : public core::ADVolatilitySurfaceElement {
 public:
  FlatVolSurface(MarketIndex index, double volatility, std::string label,
                 volatility::VolatilityType type = volatility::VolatilityType::Black)
      : index_(std::move(index)), volatility_(volatility), label_(std::move(label)), type_(type) {}

  [[nodiscard]] utils::Result<ad::Dual> volatility_from_date(Date, double key) const override {
    last_key() = key;
    return volatility_;
  }
  [[nodiscard]] utils::Result<ad::Dual> volatility_from_period(time::Period,
                                                               double) const override {
    return volatility_;
  }
  [[nodiscard]] volatility::VolatilityType volatility_type() const override { return type_; }
  [[nodiscard]] const MarketIndex& market_index() const override { return index_; }
  [[nodiscard]] Date reference_date() const override { return kToday; }
  [[nodiscard]] volatility::SmileType smile_type() const override {
    return volatility::SmileType::Strike;
  }
  [[nodiscard]] std::optional<std::vector<std::string>> calibration_instrument_ids()
      const override {
    return std::nullopt;
  }
  [[nodiscard]] utils::Result<core::SurfaceHandle> clone_surface() const override {
    return core::SurfaceHandle(std::make_unique<FlatVolSurface>(*this));
  }
  [[nodiscard]] std::optional<core::PillarRefs> pillars() const override {
    return core::PillarRefs{{&label_, &volatility_}};
  }
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override {
    return std::vector<std::string>{label_.text()};
  }
  void put_pillars_on_tape() override { volatility_.put_on_tape(); }

  static double& last_key() {
    static double key = 0.0;
    return key;
  }

 private:
  MarketIndex index_;
  ad::Dual volatility_;
  core::PillarLabel label_;
  volatility::VolatilityType type_;
};

// Shifts of market inputs by label: curve pillars, surface labels, "BASE/QUOTE" FX rates and an
// equity spot by its index's text.
using Bumps = std::map<std::string, double>;

inline double bumped(const Bumps& bumps, const std::string& label, double value) {
  auto it = bumps.find(label);
  return it == bumps.end() ? value : value + it->second;
}

// Builds a context from market objects, each input shifted by its bump; each add replaces an
// earlier one of the same index.
class MarketBuilder {
 public:
  explicit MarketBuilder(Bumps bumps = {}) : bumps_(std::move(bumps)) {}

  // Zero rates at 1y, 5y, 30y labelled "<prefix>_1Y", "<prefix>_5Y", "<prefix>_30Y".
  MarketBuilder& curve(const MarketIndex& index, const std::string& prefix,
                       std::vector<double> rates) {
    store_.discount_curves.insert_or_assign(
        index, core::DiscountCurveElement(index, make(prefix, std::move(rates))));
    return *this;
  }
  // A curve object of the caller's, unbumped.
  MarketBuilder& curve(const MarketIndex& index, std::unique_ptr<core::ADCurveElement> curve) {
    store_.discount_curves.insert_or_assign(index,
                                            core::DiscountCurveElement(index, std::move(curve)));
    return *this;
  }
  MarketBuilder& dividend(const MarketIndex& index, const std::string& prefix,
                          std::vector<double> rates) {
    store_.dividend_curves.insert_or_assign(
        index, core::DividendCurveElement(index, make(prefix, std::move(rates))));
    return *this;
  }
  MarketBuilder& credit(const MarketIndex& index, const std::string& prefix,
                        std::vector<double> rates, double recovery) {
    store_.credit_curves.insert_or_assign(
        index, core::CreditCurveElement(index, make(prefix, std::move(rates)), recovery));
    return *this;
  }
  MarketBuilder& surface(const MarketIndex& index, double volatility, const std::string& label,
                         volatility::VolatilityType type = volatility::VolatilityType::Black) {
    store_.volatility_surfaces.insert_or_assign(
        index, core::VolatilitySurfaceElement(
                   index, core::SurfaceHandle(std::make_unique<FlatVolSurface>(
                              index, bumped(bumps_, label, volatility), label, type))));
    return *this;
  }
  MarketBuilder& fx(Currency base, Currency quote, double rate) {
    const std::string label = std::string(base.as_str()) + "/" + std::string(quote.as_str());
    EXPECT_OK(fx_.add_fx_rate(base, quote, bumped(bumps_, label, rate)));
    return *this;
  }
  MarketBuilder& fixing(const MarketIndex& index, Date date, double value) {
    EXPECT_OK(fixings_.add_fixing(index, date, bumped(bumps_, index.to_string(), value)));
    return *this;
  }
  MarketBuilder& base_currency(Currency currency) {
    base_ = currency;
    return *this;
  }
  MarketBuilder& today(Date date) {
    today_ = date;
    return *this;
  }

  [[nodiscard]] core::PricingContext context() const {
    return core::PricingContext()
        .with_quote_store(quotes::QuoteStore(today_))
        .with_fx_store(fx_)
        .with_fixing_store(fixings_)
        .with_base_currency(base_)
        .with_constructed_elements(store_);
  }

 private:
  [[nodiscard]] std::unique_ptr<core::ADCurveElement> make(const std::string& prefix,
                                                           std::vector<double> rates) const {
    static const char* kTenors[] = {"_1Y", "_5Y", "_30Y"};
    for (std::size_t i = 0; i < rates.size(); ++i)
      rates[i] = bumped(bumps_, prefix + kTenors[i], rates[i]);
    return zero_curve(prefix, std::move(rates));
  }

  Bumps bumps_;
  core::ConstructedElementStore store_;
  quotes::FxStore fx_;
  quotes::FixingStore fixings_;
  Currency base_ = Currency::USD;
  Date today_ = kToday;
};

// Every row of the map against a central difference of `price` (a function of the bumps) in its
// label; the rows must also cover `expected_labels` exactly when given.
template <class Price>
void expect_matches_bumps(const core::SensitivityMap& map, Price&& price, double tolerance = 1e-6,
                          double h = 1e-6) {
  for (std::size_t i = 0; i < map.instrument_keys.size(); ++i) {
    const std::string& label = map.instrument_keys[i];
    const double up = price(Bumps{{label, h}});
    const double down = price(Bumps{{label, -h}});
    const double difference = (up - down) / (2 * h);
    EXPECT_NEAR(map.exposure[i], difference, tolerance * std::max(1.0, std::abs(difference)))
        << label;
  }
}

// The row of a label, or NaN when absent.
inline double row(const core::SensitivityMap& map, const std::string& label) {
  for (std::size_t i = 0; i < map.instrument_keys.size(); ++i) {
    if (map.instrument_keys[i] == label) return map.exposure[i];
  }
  return std::nan("");
}

}  // namespace kestrix::pricers::testing
