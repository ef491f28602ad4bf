// The XVA engine's FVA factory of a netting set: a funding curve's spreads over the base curve,
// a spread curve, or the flat funding spread.
#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "indices/marketindexformat.hpp"
#include "xva/engine.hpp"
#include "xva/enginesnapshots.hpp"

namespace kestrix::xva {

namespace {

using utils::KXError;

}  // namespace

// Picks one of three factories. With a funding index, it builds a FundingCurveFvaFactory from the
// forward spread of the funding curve over the base curve, plus any spread curve. With only a
// spread curve, it builds one with no pillars. Otherwise it builds a flat-spread FvaFactory. Every
// grid read of a spread curve is checked first, so both curve branches fail before building.
utils::Result<std::unique_ptr<XvaAggregatorFactory>> XvaEngine::build_fva_factory(
    const std::string& name, const CsaTerms& csa, std::span<const time::Date> grid,
    const std::vector<double>& base_factors,
    const rates::DiscountTermStructure<double>& base_curve) const {
  if (csa.funding_spread_curve) {
    const auto& spread_curve = *csa.funding_spread_curve;
    const time::DayCounter dc = spread_curve.day_counter().value_or(kActual365);
    // Only where FVA reads a spread: at the end of each period, never at the first date.
    for (time::Date d : grid.subspan(std::min<std::size_t>(1, grid.size()))) {
      // The time runs from the spread curve's reference date under its own day counter, or
      // Actual365 when it has none.
      KX_TRY(z,
             spread_curve.zero_rate_from_time(dc.year_fraction(spread_curve.reference_date(), d)));
      if (!std::isfinite(z)) {
        return std::unexpected(
            KXError::invalid_value(fmt::format("Non-finite funding spread at {}", d.to_string())));
      }
    }
  }
  if (csa.funding_index) {
    auto snap = discount_curves.find(*csa.funding_index);
    if (snap == discount_curves.end()) {
      return std::unexpected(detail::curve_not_bootstrapped(name, "funding", *csa.funding_index));
    }
    KX_TRY(funding, snap->second.build_curve());
    const time::DayCounter dc = snap->second.day_counter;
    auto factory = std::make_unique<FundingCurveFvaFactory>();
    time::Date prev = setup.evaluation_date;
    for (time::Date d : snap->second.dates) {
      // Pillars start after the evaluation date, and the first period runs from it.
      if (!(d > setup.evaluation_date)) continue;
      const double tau = dc.year_fraction(prev, d);
      // A zero-length period is skipped without moving `prev`, so a repeated date never divides by
      // zero.
      if (!(tau > 0.0)) continue;
      KX_TRY(pb_d, base_curve.discount_factor(d));
      KX_TRY(pb_prev, base_curve.discount_factor(prev));
      KX_TRY(pf_d, funding.discount_factor(d));
      KX_TRY(pf_prev, funding.discount_factor(prev));
      factory->pillar_dates.push_back(d);
      // This is the continuously compounded spread over the period. With a base forward factor of
      // 0.98, a funding one of 0.97 and tau 1, it gives ln(0.98/0.97) ≈ 0.0103.
      factory->pillar_values.push_back(std::log((pb_d / pb_prev) / (pf_d / pf_prev)) / tau);
      prev = d;
    }
    // The snapshot's labels are used only when their count equals the pillars kept; otherwise each
    // pillar is labelled "index.date".
    if (snap->second.pillar_labels.size() == factory->pillar_dates.size()) {
      factory->pillar_labels = snap->second.pillar_labels;
    } else {
      for (time::Date d : factory->pillar_dates)
        factory->pillar_labels.push_back(fmt::format("{}.{}", *csa.funding_index, d.to_string()));
    }
    // This may be null, leaving only the pillar spreads.
    factory->spread_curve = csa.funding_spread_curve;
    factory->factors = base_factors;
    factory->n_paths = setup.path_count;
    factory->day_counter = dc;
    return factory;
  }
  if (csa.funding_spread_curve) {
    auto factory = std::make_unique<FundingCurveFvaFactory>();
    factory->spread_curve = csa.funding_spread_curve;
    factory->factors = base_factors;
    factory->n_paths = setup.path_count;
    // Without a funding snapshot there is no day counter to take, so Actual365 is used.
    factory->day_counter = kActual365;
    return factory;
  }
  return std::make_unique<FvaFactory>(base_factors, csa.funding_spread, setup.path_count);
}

}  // namespace kestrix::xva
