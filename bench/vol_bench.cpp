// Volatility surfaces and cubes: lookups with and without recording, builds from a quote store,
// basket resolution, the term-volatility bootstrap, and the Hull-White swaption closed form.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "bench_util.hpp"
#include "core/elements/volatilityelements.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "quotes/quotestore.hpp"
#include "volatility/volatilitycubebuilder.hpp"
#include "volatility/volatilitysource.hpp"
#include "volatility/volatilitysurfacebuilder.hpp"

namespace {

namespace kx = kestrix;
using kx::ad::Tape;
using kx::bench_util::median_ns_per_call;
using kx::time::Period;

volatile double g_sink = 0;

// Each timed lambda adds its result into this sink. Because it is volatile, every write must
// happen, so every lookup, build and price is really computed and none is dropped as an unused
// result.
const kx::time::Date kRef = kx::time::Date::from_ymd(2024, 1, 15);
const kx::indices::MarketIndex kSofr(kx::indices::MarketIndex::SOFR);

// Ten expiry labels that, with 15 strikes each, give the 150 caplet/floorlet quotes of the
// surface.
const std::vector<std::string> kSurfaceExpiries{"1M", "2M", "3M", "6M", "9M",
                                                "1Y", "2Y", "3Y", "5Y", "10Y"};
// Fifteen cube expiries; with the 15 tenors below and 10 strikes, the cube has 15 x 15 x 10 = 2250
// quotes.
const std::vector<std::string> kCubeExpiries{"1M", "2M", "3M", "6M", "9M",  "1Y",  "18M", "2Y",
                                             "3Y", "4Y", "5Y", "7Y", "10Y", "15Y", "20Y"};
const std::vector<std::string> kCubeTenors{"1Y", "2Y",  "3Y",  "4Y",  "5Y",  "6Y",  "7Y", "8Y",
                                           "9Y", "10Y", "12Y", "15Y", "20Y", "25Y", "30Y"};

// Splits the id on "_" into quote details and stores vol as the first of three values, with the
// other two empty. The value() call takes the parsed details without checking, so each id passed
// here is expected to parse.
void add(kx::quotes::QuoteStore& store, const std::string& id, double vol) {
  store.add_quote(
      {kx::quotes::QuoteDetails::parse(id, "_").value(), {vol, std::nullopt, std::nullopt}});
}

std::string strike_text(int j, double step) { return fmt::format("{}", 0.005 + step * j); }

// Curve stub for the Hull-White price. The date-based methods return constants: discount factor 1
// and forward 0.03. The time-based methods use continuous 3% compounding. It has no nodes and no
// day counter.
class FlatCurve final : public kx::rates::InterestRatesTermStructure<double> {
 public:
  kx::time::Date reference_date() const override { return kRef; }
  kx::utils::Result<double> discount_factor(kx::time::Date) const override { return 1.0; }
  kx::utils::Result<double> forward_rate(kx::time::Date, kx::time::Date, kx::rates::Compounding,
                                         kx::time::Frequency) const override {
    return 0.03;
  }
  std::optional<kx::rates::CurveNodes<double>> nodes() const override { return std::nullopt; }
  std::optional<kx::time::DayCounter> day_counter() const override { return std::nullopt; }
  kx::utils::Result<double> discount_factor_from_time(double t) const override {
    return std::exp(-0.03 * t);
  }
  kx::utils::Result<double> forward_rate_from_time(double t1, double t2) const override {
    // Simple forward over [t1, t2] from the continuous 3% rate. For t1 = 1 and t2 = 2 this is
    // e^0.03 - 1, about 0.03045.
    return (std::exp(0.03 * (t2 - t1)) - 1) / (t2 - t1);
  }
};

}  // namespace

int main() {
  // Surface: 10 expiries x 15 strikes.
  kx::quotes::QuoteStore store(kRef);
  std::vector<std::string> surface_ids;
  for (std::size_t i = 0; i < kSurfaceExpiries.size(); ++i) {
    for (int j = 0; j < 15; ++j) {
      const auto id = fmt::format("capletfloorlet_USD_SOFR_3M_{}_Absolute_{}_Straddle_Black",
                                  kSurfaceExpiries[i], strike_text(j, 0.005));
      // Vol rises 0.01 per expiry step and falls 0.002 per strike step. For example, expiry 5Y (i
      // = 8) at strike j = 14 gives 0.2 + 0.08 - 0.028 = 0.252.
      add(store, id, 0.2 + 0.01 * static_cast<double>(i) - 0.002 * j);
      surface_ids.push_back(id);
    }
  }
  // Cube: 15 expiries x 15 tenors x 10 strikes; the resolution source has the 225 at one strike.
  std::vector<std::string> cube_ids;
  std::vector<std::string> basket_ids;
  for (std::size_t i = 0; i < kCubeExpiries.size(); ++i) {
    for (std::size_t k = 0; k < kCubeTenors.size(); ++k) {
      for (int j = 0; j < 10; ++j) {
        const auto id = fmt::format("swaption_USD_SOFR_{}_{}_Absolute_{}_Black", kCubeExpiries[i],
                                    kCubeTenors[k], strike_text(j, 0.0075));
        // For example, 20Y/30Y (i = k = 14) at j = 9 gives 0.2 + 0.056 + 0.009 = 0.265.
        add(store, id, 0.2 + 0.002 * static_cast<double>(i + k) + 0.001 * j);
        cube_ids.push_back(id);
        // Strike j = 3 is 0.005 + 3 x 0.0075 = 0.0275. This keeps one quote per expiry-tenor pair
        // for the single-strike basket cube.
        if (j == 3) basket_ids.push_back(id);
      }
    }
  }
  // Each builder gets one configuration, keyed by SOFR, that lists every id it must read from the
  // store.
  const kx::volatility::VolatilitySurfaceBuilder surface_builder(
      {{kSofr, kx::volatility::VolatilityType::Black, kx::volatility::SmileType::Strike,
        surface_ids, kx::math::ExtrapolationPolicy::Flat}});
  const kx::volatility::VolatilityCubeBuilder cube_builder(
      {{kSofr, kx::volatility::VolatilityType::Black, kx::volatility::SmileType::Strike, cube_ids,
        kx::math::ExtrapolationPolicy::Flat}});

  kx::core::VolatilityElementMaps market;
  // The lookups below need both built maps, so value() takes each build result without handling a
  // failure.
  market.surfaces = surface_builder.build(store, kx::quotes::Level::Mid).value();
  market.cubes = cube_builder.build(store, kx::quotes::Level::Mid).value();

  // Queries between nodes on every axis.
  std::vector<std::pair<Period, double>> surface_queries;
  std::vector<std::tuple<Period, Period, double>> cube_queries;
  // Builds 64 queries. Surface expiries run from 40 to 1111 days, and q % 60 makes queries 60..63
  // reuse the strikes of 0..3. Cube expiries reach 6151 days and tenors reach 330 months. Strikes
  // stay inside each grid's strike range: 0.0071..0.0661 on the surface and 0.0071..0.0602 on the
  // cube.
  for (int q = 0; q < 64; ++q) {
    surface_queries.emplace_back(Period(40 + 17 * q, kx::time::TimeUnit::Days),
                                 0.0071 + 0.001 * (q % 60));
    cube_queries.emplace_back(Period(40 + 97 * q, kx::time::TimeUnit::Days),
                              Period(15 + 5 * q, kx::time::TimeUnit::Months),
                              0.0071 + 0.0009 * (q % 60));
  }
  const int calls = 4096;
  {
    const auto surface = market.surfaces.at(kSofr).surface();
    // The call index i picks queries cyclically through i % 64, so one timed batch cycles through
    // all 64 queries.
    const double ns = median_ns_per_call(9, calls, [&](int i) {
      const auto& [e, k] = surface_queries[static_cast<std::size_t>(i) % surface_queries.size()];
      g_sink = g_sink + surface->volatility_from_period(e, k)->value();
    });
    std::printf("vol.surface_lookup_ns: %.1f\n", ns);
    const auto cube = market.cubes.at(kSofr).cube();
    const double cube_ns = median_ns_per_call(9, calls, [&](int i) {
      const auto& [e, t, k] = cube_queries[static_cast<std::size_t>(i) % cube_queries.size()];
      g_sink = g_sink + cube->volatility_from_period(e, t, k)->value();
    });
    std::printf("vol.cube_lookup_ns: %.1f\n", cube_ns);
  }
  {
    // Starts the tape from empty and records the pillars of both the surface and the cube. The
    // mark is then set after the pillars, so that each rewind keeps them and discards only the
    // lookups recorded since.
    Tape::rewind_to_init_fwd();
    Tape::start_recording_fwd();
    market.surfaces.at(kSofr).surface_mut()->put_pillars_on_tape();
    market.cubes.at(kSofr).cube_mut()->put_pillars_on_tape();
    Tape::set_mark_fwd();
    const auto surface = market.surfaces.at(kSofr).surface();
    const double ns = median_ns_per_call(9, calls, [&](int i) {
      // Whenever the call index is 0, the tape is cut back to the mark, so it does not keep
      // growing across timed batches.
      if (i == 0) Tape::rewind_to_mark_fwd();
      const auto& [e, k] = surface_queries[static_cast<std::size_t>(i) % surface_queries.size()];
      g_sink = g_sink + surface->volatility_from_period(e, k)->value();
    });
    std::printf("vol.surface_lookup_recording_ns: %.1f\n", ns);
    const auto cube = market.cubes.at(kSofr).cube();
    const double cube_ns = median_ns_per_call(9, calls, [&](int i) {
      if (i == 0) Tape::rewind_to_mark_fwd();
      const auto& [e, t, k] = cube_queries[static_cast<std::size_t>(i) % cube_queries.size()];
      g_sink = g_sink + cube->volatility_from_period(e, t, k)->value();
    });
    std::printf("vol.cube_lookup_recording_ns: %.1f\n", cube_ns);
    // Stops recording and empties the tape, so the next block starts from the initial state.
    Tape::stop_recording_fwd();
    Tape::rewind_to_init_fwd();
  }
  {
    // A warm tape, as in a context that records evaluation after evaluation.
    Tape::rewind_to_init_fwd();
    Tape::start_recording_fwd();
    // The mark is set before any build, so each timed build is rewound to it. Every build
    // therefore records onto a tape that earlier builds have already grown and touched.
    Tape::set_mark_fwd();
    const double us = kx::bench_util::median_time<std::micro>(21, [&] {
      Tape::rewind_to_mark_fwd();
      g_sink = g_sink +
               static_cast<double>(surface_builder.build(store, kx::quotes::Level::Mid)->size());
    });
    std::printf("vol.surface_build_us: %.1f\n", us);
    // The cube build is timed in milliseconds over 9 repetitions, against 21 repetitions in
    // microseconds for the surface.
    const double ms = kx::bench_util::median_time<std::milli>(9, [&] {
      Tape::rewind_to_mark_fwd();
      g_sink =
          g_sink + static_cast<double>(cube_builder.build(store, kx::quotes::Level::Mid)->size());
    });
    std::printf("vol.cube_build_ms: %.3f\n", ms);
    Tape::stop_recording_fwd();
    Tape::rewind_to_init_fwd();
  }
  {
    // This cube holds only the 225 quotes at strike 0.0275, so its smile has a single strike.
    kx::core::VolatilityElementMaps basket_market;
    basket_market.cubes =
        kx::volatility::VolatilityCubeBuilder(
            {{kSofr, kx::volatility::VolatilityType::Black, kx::volatility::SmileType::Strike,
              basket_ids, kx::math::ExtrapolationPolicy::Flat}})
            .build(store, kx::quotes::Level::Mid)
            .value();
    // Asks the SOFR cube for a basket of expiries 1Y, 2Y and 5Y against tenors 5Y and 10Y, with
    // the third field empty. The timed loop measures how long resolving the ids of that basket
    // takes.
    const kx::volatility::ModelCalibrationConfiguration basket{
        kx::volatility::CalibrationSource::cube(kSofr),
        {std::vector<Period>{Period(1, kx::time::TimeUnit::Years),
                             Period(2, kx::time::TimeUnit::Years),
                             Period(5, kx::time::TimeUnit::Years)},
         std::vector<Period>{Period(5, kx::time::TimeUnit::Years),
                             Period(10, kx::time::TimeUnit::Years)},
         std::nullopt}};
    const double us = kx::bench_util::median_time<std::micro>(21, [&] {
      g_sink = g_sink + static_cast<double>(basket.resolve_instrument_ids(basket_market)->size());
    });
    std::printf("vol.resolve_basket_us: %.1f\n", us);
  }
  {
    // A separate store of 20 quotes, 1Y to 20Y, all at strike 0.02. The vol runs from 0.202 up to
    // 0.24 in steps of 0.002.
    kx::quotes::QuoteStore term_store(kRef);
    std::vector<std::string> ids;
    for (int i = 1; i <= 20; ++i) {
      const auto id = fmt::format("capletfloorlet_USD_SOFR_3M_{}Y_Absolute_0.02_Straddle_Black", i);
      add(term_store, id, 0.2 + 0.002 * i);
      ids.push_back(id);
    }
    kx::core::VolatilityElementMaps term_market;
    term_market.surfaces =
        kx::volatility::VolatilitySurfaceBuilder(
            {{kSofr, kx::volatility::VolatilityType::Black, kx::volatility::SmileType::Strike, ids,
              kx::math::ExtrapolationPolicy::Flat}})
            .build(term_store, kx::quotes::Level::Mid)
            .value();
    const kx::volatility::ModelCalibrationConfiguration term{
        kx::volatility::CalibrationSource::surface(kSofr), {}};
    const double us = kx::bench_util::median_time<std::micro>(21, [&] {
      const auto vol = kx::volatility::bootstrap_black_term_volatility(
          term, term_market, kRef, kx::time::DayCounter::Actual365);
      // Only the last schedule entry's second element goes to the sink.
      g_sink = g_sink + vol->schedule().back().second;
    });
    std::printf("vol.term_bootstrap_us: %.1f\n", us);
  }
  {
    const FlatCurve curve;
    // The model is built on the flat curve with the arguments 0.03 and a constant volatility of
    // 0.01.
    const auto model = kx::models::HullWhite(curve, 0.03).with_constant_volatility(0.01);
    std::vector<std::pair<double, double>> schedule;
    // Ten schedule entries, with first values 2 through 11, each paired with 1.0.
    for (int i = 2; i <= 11; ++i) schedule.emplace_back(static_cast<double>(i), 1.0);
    const double ns = median_ns_per_call(9, 200, [&](int) {
      g_sink = g_sink + *model.swaption_price(schedule, curve, 0.03, 1.0, 0.01);
    });
    // Dividing the nanoseconds by 1000 gives microseconds, as the printed label says.
    std::printf("hw.swaption_1y10y_us: %.2f\n", ns / 1000.0);
  }
  return 0;
}
