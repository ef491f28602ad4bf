// The LGM parameters of the XVA engine's simulated curves: a fixed sigma, a sigma schedule
// calibrated to the market, or a driver's dynamics.
#pragma once

#include <utility>

#include "quotes/quote.hpp"
#include "utils/errors.hpp"
#include "xva/engine.hpp"

namespace kestrix::xva::detail {

// The parameters of a curve `m` with dynamics of its own, `snap` its snapshot: its fixed sigma or
// the schedule calibrated against `quotes` at `level`, and its lambda.
[[nodiscard]] utils::Result<LgmResolvedParams> resolve_lgm_params(
    const LgmModelConfig& m, const CurveSnapshot& snap, const core::MarketData& market,
    const quotes::QuoteSelector& quotes, quotes::Level level);

// The snapshot of a derived curve and its driver's dynamics, the driver's parameters among
// `resolved`.
[[nodiscard]] utils::Result<std::pair<CurveSnapshot, LgmResolvedParams>> snapshot_derived_curve(
    const core::MarketData& market, const LgmModelConfig& config,
    const IndexMap<LgmResolvedParams>& resolved);

}  // namespace kestrix::xva::detail
