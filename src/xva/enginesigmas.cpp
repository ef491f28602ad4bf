// The XVA engine's sigma resolution: each simulated curve's LGM parameters, fixed or calibrated
// with Hull-White against the market's volatilities, a derived curve's from its driver, and the
// schedule put on a worker's tape.
#include "xva/enginesigmas.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/marketdatahandling/marketdata.hpp"
#include "indices/marketindexformat.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "xva/enginesnapshots.hpp"

namespace kestrix::xva {

namespace {

using utils::KXError;

// The calibrated schedule of one curve and, when the calibration reports its instruments and
// their sensitivities, one vol pillar per instrument.
utils::Result<LgmResolvedParams> resolve_sigma_schedule(
    const LgmModelConfig& config, const volatility::ModelCalibrationConfiguration& calibration,
    const rates::DiscountTermStructure<double>& curve, const core::MarketData& market,
    const quotes::QuoteSelector& quotes, quotes::Level level) {
  // Lambda is required up front, because the Hull-White model is built with it.
  if (!config.lambda) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("LgmModelConfig for {} must set `lambda` to calibrate", config.market_index)));
  }
  models::HullWhite hull_white(curve, *config.lambda);
  KX_CHECK(
      hull_white.calibrate_with_configuration(calibration, market.elements, quotes, curve, level));
  if (!hull_white.vol_func) {
    return std::unexpected(KXError::unexpected("Calibration produced no vol function"));
  }
  LgmResolvedParams params;
  params.lambda = *config.lambda;
  params.sigma_schedule = hull_white.vol_func->schedule;
  // The Jacobian is optional, and without it no vol pillars are produced.
  const auto& matrix = hull_white.vol_func->volatility_jacobian;
  if (hull_white.calibration_quality && matrix) {
    const auto& records = hull_white.calibration_quality->records;
    std::vector<VolPillar> pillars;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Only the diagonal entry is kept for record i, taken as d sigma_i / d vol_i. It is 0 when
      // the matrix has no such entry, and off-diagonal terms are dropped.
      const double d = i < matrix->size() && i < (*matrix)[i].size() ? (*matrix)[i][i] : 0.0;
      pillars.push_back({records[i].identifier, records[i].market_vol, d});
    }
    params.vol_pillars = std::move(pillars);
  }
  return params;
}

}  // namespace

namespace detail {

// A fixed source gives a one-step schedule from time 0, and otherwise the schedule is calibrated.
// Lambda is checked after either branch.
utils::Result<LgmResolvedParams> resolve_lgm_params(const LgmModelConfig& m,
                                                    const CurveSnapshot& snap,
                                                    const core::MarketData& market,
                                                    const quotes::QuoteSelector& quotes,
                                                    quotes::Level level) {
  if (!m.parameter_source) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("LgmModelConfig for {} must set `parameter_source`", m.market_index)));
  }
  // The curve is built before the branch, so a snapshot without nodes fails even with fixed
  // parameters.
  KX_TRY(curve, snap.build_curve());
  LgmResolvedParams params;
  if (const auto* fixed = m.parameter_source->fixed_parameters()) {
    KX_CHECK(fixed->validate());
    // -0 is kept as +0.
    params.sigma_schedule = {{0.0, fixed->sigma + 0.0}};
  } else {
    KX_ASSIGN(params, resolve_sigma_schedule(m, *m.parameter_source->calibration(), curve, market,
                                             quotes, level));
  }
  if (!m.lambda) {
    return std::unexpected(KXError::invalid_value(fmt::format(
        "LgmModelConfig for {} must set `lambda` (or use `driver`)", m.market_index)));
  }
  params.lambda = *m.lambda;
  return params;
}

utils::Result<std::pair<CurveSnapshot, LgmResolvedParams>> snapshot_derived_curve(
    const core::MarketData& market, const LgmModelConfig& config,
    const IndexMap<LgmResolvedParams>& resolved) {
  // A derived config must leave both unset, because its dynamics come wholly from the driver.
  if (config.lambda || config.parameter_source) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("LgmModelConfig for {}: `driver` is mutually exclusive with `lambda` and "
                    "`parameter_source` because the curve inherits its driver's dynamics",
                    config.market_index)));
  }
  if (!config.driver) {
    return std::unexpected(KXError::unexpected("snapshot_derived_curve called without driver"));
  }
  // Only parameters already in `resolved` can serve as a driver, so the driver must be resolved
  // first.
  auto driver = resolved.find(*config.driver);
  if (driver == resolved.end()) {
    return std::unexpected(KXError::not_found(
        fmt::format("Driver model {} for {} must be configured as a non-derived LgmModelConfig",
                    *config.driver, config.market_index)));
  }
  // The derived curve keeps its own market snapshot, and only lambda and sigma come from the
  // driver.
  KX_TRY(snap, snapshot_curve_data(market, config.market_index));
  LgmResolvedParams params;
  // Vol pillars are not copied, since add_rate_models reads a derived curve's schedule from its
  // driver.
  params.sigma_schedule = driver->second.sigma_schedule;
  params.driver = *config.driver;
  params.lambda = driver->second.lambda;
  return std::pair{std::move(snap), std::move(params)};
}

}  // namespace detail

std::vector<std::pair<double, ad::Dual>> LgmResolvedParams::dualfwd_schedule(
    LabelledInputs& inputs) const {
  std::vector<std::pair<double, ad::Dual>> out;
  // Without vol pillars, each sigma is an unlabelled leaf.
  if (!vol_pillars) {
    for (const auto& [t, sigma] : sigma_schedule) out.emplace_back(t, ad::Dual::new_leaf(sigma));
    return out;
  }
  // Only the shorter of the two lists is used, and entries beyond it are dropped.
  const std::size_t n = std::min(sigma_schedule.size(), vol_pillars->size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [t, sigma] = sigma_schedule[i];
    const VolPillar& pillar = (*vol_pillars)[i];
    const ad::Dual v = ad::Dual::new_leaf(pillar.market_vol);
    inputs.emplace_back(pillar.label, v);
    // A second leaf of the same value makes v - v_again zero in value, while its derivative
    // reaches only v. With sigma 0.01, d 0.5 and vol 0.2, the value stays 0.01 and d/dv is 0.5.
    const ad::Dual v_again = ad::Dual::new_leaf(pillar.market_vol);
    const ad::Dual d = ad::Dual::new_leaf(pillar.dsigma_dvol);
    const ad::Dual s = ad::Dual::new_leaf(sigma);
    // Worth sigma exactly, with d sigma / d v = d.
    out.emplace_back(t, ad::Dual(s + d * (v - v_again)));
  }
  return out;
}

}  // namespace kestrix::xva
