// Simulation definitions into stored simulations: the date grid, the one-factor model on the
// plain discount curve and the seeded paths.
#include "simulations/simulationbuilder.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "core/elements/volatilityelements.hpp"
#include "math/chacha.hpp"
#include "math/random.hpp"
#include "models/brownianmotion/brownianmotionmodel.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "models/lgm/lgmcomponents.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "simulations/generatedsimulation.hpp"
#include "time/schedule.hpp"
#include "utils/format.hpp"
#include "utils/interrupt.hpp"
#include "volatility/volatilitysource.hpp"

namespace kestrix::simulations {

namespace {

using utils::KXError;

// NaN and infinities fail isfinite, and !(v < 0.0) accepts -0.0 as well as every positive value.
utils::Result<void> check_lognormal_volatility(double volatility) {
  if (std::isfinite(volatility) && !(volatility < 0.0)) return {};
  return std::unexpected(KXError::invalid_value(fmt::format(
      "Lognormal volatility must be finite and non-negative, got {}", utils::display(volatility))));
}

}  // namespace

// One generator serves all paths, so the same seed and times give the same paths. The interrupt is
// checked before each path, and any model failure returns an error with none of the paths already
// made.
utils::Result<std::vector<std::vector<double>>> generate_paths(const models::PathGenerator& model,
                                                               std::span<const double> times,
                                                               std::uint64_t n_paths,
                                                               std::uint64_t seed) {
  math::ChaChaRng generator(seed);
  std::vector<double> draws(times.size());
  std::vector<std::vector<double>> paths;
  paths.reserve(static_cast<std::size_t>(n_paths));
  for (std::uint64_t p = 0; p < n_paths; ++p) {
    KX_CHECK(utils::check_interrupt());
    math::fill_std_normal(generator, std::span<double>(draws));
    // Each scenario starts at zeros and is filled by the model, one value per time.
    std::vector<double> scenario(times.size(), 0.0);
    KX_CHECK(model.generate(times, draws, scenario));
    paths.push_back(std::move(scenario));
  }
  return paths;
}

utils::Result<core::MonteCarloSimulationElement> SimulationBuilder::build_one(
    const models::SimulationConfiguration& definition, const core::ConstructedElementStore& store,
    const quotes::QuoteSelector& quotes, const quotes::FixingStore& fixings, quotes::Level level) {
  // The grid keeps only schedule dates strictly after the reference date, so every time is
  // positive; a horizon too short to reach past the reference leaves the grid empty and fails
  // below.
  const time::Date reference = quotes.reference_date();
  KX_TRY(end, reference.try_add_period(definition.horizon));
  KX_TRY(schedule, time::MakeSchedule(reference, end).with_frequency(definition.frequency).build());
  std::vector<time::Date> grid;
  for (const time::Date date : schedule.dates) {
    if (date > reference) grid.push_back(date);
  }
  if (grid.empty()) {
    return std::unexpected(KXError::invalid_value(fmt::format(
        "Simulation for {} has an empty date grid", definition.market_index.to_string())));
  }
  std::vector<double> times;
  times.reserve(grid.size());
  // Times are year fractions from the reference date under the definition's day counter, one per
  // grid date.
  for (const time::Date date : grid)
    times.push_back(definition.day_counter.year_fraction(reference, date));

  // Every model needs the discount curve of the definition's own market index; a missing one fails
  // before any model is built.
  const core::DiscountCurveElement* element = store.discount_curve(definition.market_index);
  if (element == nullptr) {
    return std::unexpected(KXError::not_found(
        fmt::format("Discount curve not found for index {}", definition.market_index.to_string())));
  }
  KX_TRY(curve, element->to_f64_term_structure(definition.day_counter));
  const core::StoreVolatilityLookup volatilities(store);

  std::vector<std::vector<double>> paths;
  std::optional<std::vector<models::HullWhiteCalibrationRecord>> records;
  const models::ModelConfiguration& model = definition.model;
  if (const auto* hull_white = model.hull_white()) {
    models::HullWhite hw(curve, hull_white->alpha);
    if (const auto* fixed = hull_white->parameter_source.fixed_parameters()) {
      KX_CHECK(fixed->validate());
      // Adding 0.0 turns a sigma of -0.0 into +0.0 and leaves every other value unchanged.
      hw = std::move(hw).with_constant_volatility(fixed->sigma + 0.0);
    } else {
      KX_CHECK(hw.calibrate_with_configuration(*hull_white->parameter_source.calibration(), store,
                                               quotes, curve, level));
      // Calibration records are kept only for a calibrated Hull-White model; fixed parameters and
      // the other models leave them empty.
      if (hw.calibration_quality) records = hw.calibration_quality->records;
    }
    KX_ASSIGN(paths, generate_paths(hw, times, definition.n_paths, definition.seed));
  } else if (const auto* brownian = model.brownian_motion()) {
    // The spot starts from the fixing at the reference date.
    KX_TRY(spot, fixings.fixing(definition.market_index, reference));
    const double horizon = times.back();
    KX_TRY(discount, curve.discount_factor_from_time(horizon));
    // The drift is the continuously compounded zero rate to the last grid time: a discount factor
    // of 0.95 at 1.0 gives -ln(0.95) / 1.0 ≈ 0.0513.
    const double rate = -std::log(discount) / horizon;
    std::unique_ptr<models::TimeDependentVolatility> volatility;
    if (const auto* fixed = brownian->parameter_source.fixed_parameters()) {
      KX_CHECK(check_lognormal_volatility(fixed->volatility));
      volatility = std::make_unique<volatility::ConstantVolatility>(fixed->volatility + 0.0);
    } else {
      // Without fixed parameters the volatility is bootstrapped as a piecewise constant Black term
      // structure from the store's volatilities.
      KX_TRY(piecewise, volatility::bootstrap_black_term_volatility(
                            *brownian->parameter_source.calibration(), volatilities, reference,
                            definition.day_counter));
      volatility = std::make_unique<volatility::PiecewiseConstantVolatility>(std::move(piecewise));
    }
    const models::BrownianMotion spot_model(spot, rate, brownian->dividend_rate,
                                            std::move(volatility));
    KX_ASSIGN(paths, generate_paths(spot_model, times, definition.n_paths, definition.seed));
  } else {
    // Any model configuration that is neither Hull-White nor Brownian motion is read as an LGM
    // rate model.
    KX_TRY(lgm,
           models::LgmRateModel<double>::from_configuration(model, curve, store, quotes, level));
    KX_ASSIGN(paths, generate_paths(lgm, times, definition.n_paths, definition.seed));
  }

  // dt is the last time over the number of grid dates: four quarterly dates ending at 1.0 give
  // 0.25.
  const double dt = times.back() / static_cast<double>(times.size());
  // The grid is moved in, while the plain paths are read and turned into AD leaves by the
  // constructor.
  auto simulation = std::make_unique<GeneratedMonteCarloSimulation>(std::move(grid), paths,
                                                                    definition.market_index, dt);
  return core::MonteCarloSimulationElement(
      definition.market_index, core::SimulationHandle(std::move(simulation)), std::move(records));
}

utils::Result<SimulationMap> SimulationBuilder::build(
    std::span<const models::SimulationConfiguration> definitions,
    const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes,
    const quotes::FixingStore& fixings, quotes::Level level) {
  SimulationMap built;
  for (const models::SimulationConfiguration& definition : definitions) {
    // The first failure returns through KX_TRY, dropping the elements already built.
    KX_TRY(element, build_one(definition, store, quotes, fixings, level));
    built.insert_or_assign(definition.market_index, std::move(element));
  }
  return built;
}

}  // namespace kestrix::simulations
