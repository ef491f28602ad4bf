// Hull-White calibration and pricer parameters: ten swaptions calibrated from an ATM cube with
// their Jacobian, and the AD sigmas of a 20-caplet calibration with the variances of a 30-year
// lattice at 48 steps a year, recorded.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "bench_util.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "models/hullwhite/parameters.hpp"
#include "quotes/quotestore.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "rates/yieldtermstructure/primalcurve.hpp"
#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"

namespace {

namespace kx = kestrix;
using kx::ad::Tape;
using kx::time::Period;
using kx::time::TimeUnit;

// Timed runs add a result here so their work has a visible use.
volatile double g_sink = 0;

const kx::time::Date kRef = kx::time::Date::from_ymd(2024, 1, 15);
const kx::indices::MarketIndex kIndex(kx::indices::MarketIndex::TermSOFR3m);

// A 3% continuous curve on yearly pillars out to 45 years, log-linear.
std::unique_ptr<kx::core::ADCurveElement> curve() {
  std::vector<kx::time::Date> dates;
  std::vector<kx::ad::Dual> dfs;
  for (int y = 0; y <= 45; ++y) {
    // y = 0 keeps kRef itself as the first pillar, so the curve has 46 pillars.
    const auto date = kRef.advance(y, TimeUnit::Years).value();
    dates.push_back(date);
    // Each factor is exp(-0.03 t) with t in Actual/365. The 1Y pillar spans 29 Feb 2024, so t =
    // 366/365 and the factor is about 0.97037.
    dfs.emplace_back(std::exp(
        -0.03 * kx::time::DayCounter(kx::time::DayCounter::Actual365).year_fraction(kRef, date)));
  }
  // The pillar factors are plain Dual values built from doubles, not recorded leaves.
  return std::make_unique<kx::rates::DiscountTermStructure<kx::ad::Dual>>(
      kx::rates::DiscountTermStructure<kx::ad::Dual>::make(
          dates, dfs, kx::time::DayCounter::Actual365, kx::math::Interpolator::LogLinear, true)
          .value());
}

// The id is split on '_' into quote details, and the vol is the only value given.
kx::quotes::Quote quote(const std::string& id, double vol) {
  return {kx::quotes::QuoteDetails::parse(id, "_").value(), {vol, std::nullopt, std::nullopt}};
}

}  // namespace

int main() {
  kx::core::MarketData data;
  data.elements.discount_curves.insert_or_assign(kIndex,
                                                 kx::core::DiscountCurveElement(kIndex, curve()));
  const auto curve_read = data.elements.discount_curve(kIndex)->curve();
  // plain is a PrimalCurve read from the stored AD curve. It serves both as the model's curve and
  // as the discount curve passed to the calibration.
  const kx::rates::PrimalCurve plain(*curve_read);

  {
    // 1Yx10Y, 2Yx9Y, ..., 10Yx1Y at the money, Black, from a cube keyed at offset 0.
    kx::quotes::QuoteStore quotes(kRef);
    kx::volatility::InterpolatedVolatilityCube::Nodes nodes;
    std::vector<std::string> ids;
    for (int i = 1; i <= 10; ++i) {
      // Expiry plus tenor is always 11 years: i = 1 gives 1Y_10Y at vol 0.216, and i = 10 gives
      // 10Y_1Y at vol 0.18.
      const auto id = fmt::format("swaption_USD_TermSOFR3m_{}Y_{}Y_ATM_Black", i, 11 - i);
      const double vol = 0.22 - 0.004 * i;
      nodes[Period(i, TimeUnit::Years)][Period(11 - i, TimeUnit::Years)]
           [kx::volatility::F64Key(0.0)] = vol;
      // The same vol goes into the quote store and the cube node, so the quotes and the cube
      // agree.
      quotes.add_quote(quote(id, vol));
      ids.push_back(id);
    }
    kx::core::ConstructedElementStore store;
    // The cube carries the ten ids as its calibration instruments and rejects extrapolation beyond
    // its nodes.
    store.volatility_cubes.insert_or_assign(
        kIndex, kx::core::VolatilityCubeElement(
                    kIndex, std::make_unique<kx::volatility::InterpolatedVolatilityCube>(
                                kx::volatility::InterpolatedVolatilityCube(
                                    kIndex, nodes, kRef, kx::volatility::VolatilityType::Black,
                                    kx::volatility::SmileType::Strike,
                                    kx::math::ExtrapolationPolicy::Reject)
                                    .with_calibration_instrument_ids(std::move(ids)))));
    const kx::volatility::ModelCalibrationConfiguration config{
        kx::volatility::CalibrationSource::cube(kIndex), {}};
    // A new model is built in every run, so each of the nine runs calibrates from its start. A
    // failure is printed, but the run still counts in the median.
    const double ms = kx::bench_util::median_time<std::milli>(9, [&] {
      kx::models::HullWhite model(plain, 0.03);
      const auto done =
          model.calibrate_with_configuration(config, store, quotes, plain, kx::quotes::Level::Mid);
      if (!done) std::fprintf(stderr, "calibration failed: %s\n", done.error().to_string().c_str());
      // The last sigma of the calibrated schedule goes to the sink.
      g_sink = g_sink + model.vol_func->schedule.back().second;
    });
    std::printf("hw.calibration_10_ms: %.3f\n", ms);
  }
  {
    // 20 caplets at yearly expiries, calibrated once; then the recorded AD parameters and the
    // variances of 30 years at 48 steps a year.
    kx::quotes::QuoteStore quotes(kRef);
    kx::volatility::InterpolatedVolatilitySurface::Nodes nodes;
    std::vector<std::string> ids;
    for (int i = 1; i <= 20; ++i) {
      const auto id = fmt::format("capletfloorlet_USD_TermSOFR3m_3M_{}Y_ATM_Straddle_Black", i);
      // Caplet vols fall by 0.003 a year, from 0.247 at 1Y down to 0.19 at 20Y.
      const double vol = 0.25 - 0.003 * i;
      nodes[Period(i, TimeUnit::Years)][kx::volatility::F64Key(0.0)] = vol;
      quotes.add_quote(quote(id, vol));
      ids.push_back(id);
    }
    auto& surfaces = data.elements.volatility_surfaces;
    surfaces.insert_or_assign(
        kIndex, kx::core::VolatilitySurfaceElement(
                    kIndex, std::make_unique<kx::volatility::InterpolatedVolatilitySurface>(
                                kx::volatility::InterpolatedVolatilitySurface(
                                    kIndex, nodes, kRef, kx::volatility::VolatilityType::Black,
                                    kx::volatility::SmileType::Strike,
                                    kx::math::ExtrapolationPolicy::Reject)
                                    .with_calibration_instrument_ids(std::move(ids)))));
    // The parameters below are resolved against data, so the caplet quotes are assigned to it.
    data.calibration_quotes = quotes;
    const kx::models::ModelConfiguration definition{kx::models::HullWhiteConfiguration{
        0.03, kx::models::GaussianParameterSource::calibrated(
                  {kx::volatility::CalibrationSource::surface(kIndex), {}})}};
    auto parameters = kx::models::HullWhiteParameters<double>::make(definition).value();
    // Resolution runs once, outside the timing, so the runs measure only the AD parameters and the
    // variances.
    const auto resolved = parameters.resolve_calibration(data, kIndex);
    if (!resolved)
      std::fprintf(stderr, "resolution failed: %s\n", resolved.error().to_string().c_str());
    // This points at the surface stored in data; each run puts its pillars on the tape.
    auto* surface = &*surfaces.at(kIndex).surface_mut();
    const double us = kx::bench_util::median_time<std::micro>(21, [&] {
      // Every run rewinds to the tape's start so that runs do not stack nodes. It then records the
      // surface pillars before the parameters that are computed from them.
      Tape::rewind_to_init_fwd();
      Tape::start_recording_fwd();
      surface->put_pillars_on_tape();
      const auto ad = parameters.ad_parameters(data);
      // This takes 30 * 48 = 1440 steps of 1/48 year, 30 years in all; the last variance goes to
      // the sink.
      const auto variances = kx::models::transition_variances<kx::ad::Dual>(
          ad->sigma_schedule, 30 * 48, 0.03, 1.0 / 48.0);
      g_sink = g_sink + variances->back().value();
      Tape::stop_recording_fwd();
    });
    // The tape is rewound once more after the last run, leaving it at its initial point.
    Tape::rewind_to_init_fwd();
    std::printf("hw.ad_parameters_variances_us: %.1f\n", us);
  }
  return 0;
}
