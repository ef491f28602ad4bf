// A small rates-volatility market for the Hull-White calibration tests: a flat continuously
// compounded curve, quotes of caplets and swaptions, and the surface or cube that holds them.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/elements/curveelement.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "quotes/quotestore.hpp"
#include "rates/yieldtermstructure/primalcurve.hpp"
#include "support/result.hpp"
#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::models::testing {

// 2021-01-01: one year on is 365 days, so Actual365 times of whole years are close to whole.
inline const time::Date kRef = time::Date::from_ymd(2021, 1, 1);
// Every store entry and calibration source below is keyed by this one index, so the surface, the
// cube, the discount curve and the configuration from calibration_to all refer to the same thing.
inline const indices::MarketIndex kIndex(indices::MarketIndex::TermSOFR3m);

// P(t) = exp(-r t), t = days / 365, r an input of its own.
class ContinuousFlatCurve final : public core::ADCurveElement {
 public:
  // The day counter defaults to Actual365 but is only reported back through day_counter(); the
  // time conversions below divide day counts by 365 themselves.
  ContinuousFlatCurve(time::Date reference, double rate,
                      std::optional<time::DayCounter> day_counter = time::DayCounter::Actual365)
      : reference_(reference), rate_(rate), day_counter_(day_counter) {}

  time::Date reference_date() const override { return reference_; }
  // A date before the reference gives a negative time, which discount_factor_from_time refuses.
  utils::Result<ad::Dual> discount_factor(time::Date date) const override {
    return discount_factor_from_time(
        static_cast<double>(date.days_since_epoch() - reference_.days_since_epoch()) / 365.0);
  }
  // Gives the flat rate for every pair of dates, compounding and frequency.
  utils::Result<ad::Dual> forward_rate(time::Date, time::Date, rates::Compounding,
                                       time::Frequency) const override {
    return rate_;
  }
  std::optional<rates::CurveNodes<ad::Dual>> nodes() const override { return std::nullopt; }
  std::optional<time::DayCounter> day_counter() const override { return day_counter_; }
  // Example: rate 0.03 at t = 2 gives exp(-0.06) ≈ 0.9418; building from the Dual rate lets a
  // derivative in the rate pass through exp.
  utils::Result<ad::Dual> discount_factor_from_time(double t) const override {
    if (t < 0) return std::unexpected(utils::KXError::invalid_value("Time must be non-negative"));
    return ad::Dual(exp(ad::Dual(-rate_ * t)));
  }
  // Simple forward over [t1, t2] of the continuous curve: for r = 0.03 over one year, (e^0.03 -
  // 1)/1 ≈ 0.03045.
  utils::Result<ad::Dual> forward_rate_from_time(double t1, double t2) const override {
    return ad::Dual((exp(ad::Dual(rate_ * (t2 - t1))) - 1.0) / (t2 - t1));
  }
  // The single pillar pairs label_ with the address of rate_, so the references point into
  // whichever object, original or clone, is asked.
  std::optional<core::PillarRefs> pillars() const override {
    return core::PillarRefs{{&label_, &rate_}};
  }
  std::optional<std::vector<std::string>> pillar_labels() const override {
    return std::vector<std::string>{"rate"};
  }
  // rate_ is the only pillar, so it is the only value put on the tape.
  void put_pillars_on_tape() override { rate_.put_on_tape(); }
  // Copy-constructs the curve; the clone's pillars() then refers to its own members.
  utils::Result<std::unique_ptr<core::ADCurveElement>> clone_curve() const override {
    return std::make_unique<ContinuousFlatCurve>(*this);
  }

 private:
  time::Date reference_;
  ad::Dual rate_;
  core::PillarLabel label_{"rate"};
  std::optional<time::DayCounter> day_counter_;
};

// A failed parse records a non-fatal test failure with the identifier; the quote carries a mid
// level only.
inline quotes::Quote quote(const std::string& id, double mid) {
  auto details = quotes::QuoteDetails::parse(id);
  EXPECT_OK(details) << id;
  return quotes::Quote{*details, quotes::QuoteLevels{mid, std::nullopt, std::nullopt}};
}

// A quoted volatility node: identifier, expiry, tenor (cubes), smile key, volatility.
struct VolNode {
  std::string id;
  time::Period expiry;
  time::Period tenor;
  // The smile coordinate: a strike on surfaces, and 0 for the ATM cube nodes of atm_swaptions.
  double key = 0.0;
  double vol = 0.0;
};

// The curve, the quotes and the source of one calibration; quotes hold the nodes' volatilities.
struct HwMarket {
  quotes::QuoteStore quotes{kRef};
  core::ConstructedElementStore store;
  std::unique_ptr<ContinuousFlatCurve> curve = std::make_unique<ContinuousFlatCurve>(kRef, 0.03);
  // Declared after curve so that curve is already built when this initializer dereferences it.
  std::unique_ptr<rates::PrimalCurve> plain = std::make_unique<rates::PrimalCurve>(*curve);

  // Each node writes its vol into the expiry-by-key grid, appends its identifier and adds a quote
  // with the same mid. The surface and the quote store therefore hold the same numbers. A repeated
  // expiry and key overwrites the grid value but appends its identifier again. Any surface already
  // stored under kIndex is replaced.
  void add_surface(const std::vector<VolNode>& nodes,
                   volatility::VolatilityType type = volatility::VolatilityType::Black,
                   math::ExtrapolationPolicy policy = math::ExtrapolationPolicy::Reject) {
    volatility::InterpolatedVolatilitySurface::Nodes grid;
    std::vector<std::string> ids;
    for (const VolNode& n : nodes) {
      grid[n.expiry][volatility::F64Key(n.key)] = n.vol;
      ids.push_back(n.id);
      quotes.add_quote(quote(n.id, n.vol));
    }
    auto surface = volatility::InterpolatedVolatilitySurface(kIndex, grid, kRef, type,
                                                             volatility::SmileType::Strike, policy)
                       .with_calibration_instrument_ids(std::move(ids));
    store.volatility_surfaces.insert_or_assign(
        kIndex, core::VolatilitySurfaceElement(
                    kIndex, std::make_unique<volatility::InterpolatedVolatilitySurface>(
                                std::move(surface))));
  }

  // Works like add_surface with tenor as an extra grid level between expiry and key; an existing
  // cube under kIndex is replaced.
  void add_cube(const std::vector<VolNode>& nodes,
                volatility::VolatilityType type = volatility::VolatilityType::Black,
                math::ExtrapolationPolicy policy = math::ExtrapolationPolicy::Reject) {
    volatility::InterpolatedVolatilityCube::Nodes grid;
    std::vector<std::string> ids;
    for (const VolNode& n : nodes) {
      grid[n.expiry][n.tenor][volatility::F64Key(n.key)] = n.vol;
      ids.push_back(n.id);
      quotes.add_quote(quote(n.id, n.vol));
    }
    auto cube = volatility::InterpolatedVolatilityCube(kIndex, grid, kRef, type,
                                                       volatility::SmileType::Strike, policy)
                    .with_calibration_instrument_ids(std::move(ids));
    store.volatility_cubes.insert_or_assign(
        kIndex,
        core::VolatilityCubeElement(
            kIndex, std::make_unique<volatility::InterpolatedVolatilityCube>(std::move(cube))));
  }

  // Stores a clone so that this struct keeps owning curve; value() throws if cloning fails.
  void add_curve_element() {
    store.discount_curves.insert_or_assign(
        kIndex, core::DiscountCurveElement(kIndex, curve->clone_curve().value()));
  }
};

inline time::Period Y(int n) { return {n, time::TimeUnit::Years}; }
inline time::Period M(int n) { return {n, time::TimeUnit::Months}; }

// The flag picks the cube or the surface under kIndex as source; the strike fills the third slot
// of the trailing settings, and the other two stay unset.
inline volatility::ModelCalibrationConfiguration calibration_to(
    bool cube, std::optional<volatility::Strike> strike = std::nullopt) {
  return {cube ? volatility::CalibrationSource::cube(kIndex)
               : volatility::CalibrationSource::surface(kIndex),
          {std::nullopt, std::nullopt, strike}};
}

// Three ATM Black swaptions on one expiry each, the cube keyed at 0 (the ATM offset).
inline std::vector<VolNode> atm_swaptions() {
  // Expiries 1Y, 2Y and 3Y over a 5Y tenor, with vols rising from 20% to 25%, so a calibration has
  // a term structure to fit.
  return {{"swaption_USD_TermSOFR3m_1Y_5Y_ATM_Black", Y(1), Y(5), 0.0, 0.20},
          {"swaption_USD_TermSOFR3m_2Y_5Y_ATM_Black", Y(2), Y(5), 0.0, 0.22},
          {"swaption_USD_TermSOFR3m_3Y_5Y_ATM_Black", Y(3), Y(5), 0.0, 0.25}};
}

// Answers every request with one prepared slice of market.
class FixedMarket final : public core::MarketDataProvider {
 public:
  // Whatever request comes in, handle_request returns a copy of this data, and evaluation_date is
  // always kRef.
  explicit FixedMarket(core::MarketData data) : data_(std::move(data)) {}
  [[nodiscard]] bool anchor_fixings() const override { return true; }
  [[nodiscard]] utils::Result<core::MarketData> handle_request(
      const core::MarketDataRequest&) const override {
    return data_;
  }
  [[nodiscard]] time::Date evaluation_date() const override { return kRef; }

 private:
  core::MarketData data_;
};

}  // namespace kestrix::models::testing
