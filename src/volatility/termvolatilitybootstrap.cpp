// Black term volatilities of a calibration basket turned into piecewise-constant forward
// volatilities.
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/elements/volatilityelements.hpp"
#include "quotes/quote.hpp"
#include "utils/format.hpp"
#include "volatility/volatilitysource.hpp"

namespace kestrix::volatility {

namespace {

// Shorthand for the invalid_value errors this file raises.
utils::KXError invalid(std::string message) {
  return utils::KXError::invalid_value(std::move(message));
}

// The source's Black volatility at (expiry, tenor, k), as a plain number.
utils::Result<double> source_volatility(const CalibrationSource& source,
                                        const core::VolatilityElementLookup& store,
                                        const std::string& identifier,
                                        const quotes::QuoteDetails& details, double k) {
  const auto& index = source.market_index;
  // A surface is read at (expiry, k) and the quote's tenor is ignored; a cube also needs the
  // quote's tenor.
  if (source.kind == CalibrationSource::Kind::Surface) {
    const auto* element = store.volatility_surface(index);
    if (element == nullptr) {
      return std::unexpected(utils::KXError::not_found(
          fmt::format("Volatility surface not found for index {}", index.to_string())));
    }
    const auto surface = element->surface();
    // The points feed a Black term structure, so a surface that is stored as Normal is refused.
    if (surface->volatility_type() == VolatilityType::Normal) {
      return std::unexpected(
          invalid(fmt::format("Black term-vol bootstrap requires a Black (lognormal) surface, but "
                              "the surface for {} is Normal",
                              index.to_string())));
    }
    // option_expiry is dereferenced without a check, because the caller has already rejected
    // quotes without one.
    KX_TRY(vol, surface->volatility_from_period(*details.option_expiry, k));
    return vol.value();
  }
  // The tenor is checked before the store lookup, so a quote without a tenor fails even when the
  // cube is missing.
  if (!details.tenor) {
    return std::unexpected(invalid(
        fmt::format("Calibration quote {} has no tenor (required for cube lookup)", identifier)));
  }
  const auto* element = store.volatility_cube(index);
  if (element == nullptr) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("Volatility cube not found for index {}", index.to_string())));
  }
  const auto cube = element->cube();
  if (cube->volatility_type() == VolatilityType::Normal) {
    return std::unexpected(invalid(fmt::format(
        "Black term-vol bootstrap requires a Black (lognormal) cube, but the cube for {} is Normal",
        index.to_string())));
  }
  KX_TRY(vol, cube->volatility_from_period(*details.option_expiry, *details.tenor, k));
  return vol.value();
}

}  // namespace

// Resolves the basket's identifiers and turns each one into a (year fraction, Black vol) point in
// identifier order. Any failing quote fails the whole bootstrap.
utils::Result<PiecewiseConstantVolatility> bootstrap_black_term_volatility(
    const ModelCalibrationConfiguration& configuration, const core::VolatilityElementLookup& store,
    time::Date reference_date, time::DayCounter day_counter) {
  KX_TRY(identifiers, configuration.resolve_instrument_ids(store));
  const auto& basket_strike = configuration.calibration_basket.strike;
  // Pillars already seen, keyed by expiry and the optional tenor; this set is used only when the
  // basket imposes a strike.
  std::set<std::pair<time::Period, std::optional<time::Period>>> pillars;
  std::vector<std::pair<double, double>> points;
  points.reserve(identifiers.size());
  for (const auto& identifier : identifiers) {
    // Identifiers are parsed again, because resolve_instrument_ids returns only the strings.
    KX_TRY(details, quotes::QuoteDetails::parse(identifier, "_"));
    if (details.vol_type == VolatilityType::Normal) {
      return std::unexpected(invalid(fmt::format(
          "Black term-vol bootstrap requires Black (lognormal) vols, got a Normal quote: {}",
          identifier)));
    }
    if (!details.option_expiry) {
      return std::unexpected(
          invalid(fmt::format("Calibration quote {} has no option expiry", identifier)));
    }
    // With one strike imposed, quotes of one pillar would repeat the same point: keep the first.
    if (basket_strike && !pillars.emplace(*details.option_expiry, details.tenor).second) continue;
    // A basket strike replaces the quote's own strike; without one, each quote is read at its own
    // strike.
    const std::optional<Strike> strike = basket_strike ? basket_strike : details.strike;
    // A relative strike would need a forward to resolve, so only absolute strikes pass. An absent
    // strike fails here too.
    if (!strike || strike->kind() != Strike::Kind::Absolute) {
      return std::unexpected(
          invalid(fmt::format("Black term-vol bootstrap requires absolute strikes (no forward "
                              "curve available to resolve moneyness), got "
                              "{} for {}",
                              to_string(strike), identifier)));
    }
    KX_TRY(sigma,
           source_volatility(configuration.source, store, identifier, details, strike->value()));
    // An expiry that falls outside the supported date range is an error rather than a clamp.
    auto expiry_date = reference_date.try_add_period(*details.option_expiry);
    if (!expiry_date) {
      return std::unexpected(invalid(
          fmt::format("Calibration quote {} has an option expiry outside the supported date range",
                      identifier)));
    }
    const double t = day_counter.year_fraction(reference_date, *expiry_date);
    // The negated comparison also rejects NaN, as well as any expiry on or before the reference
    // date.
    if (!(t > 0.0)) {
      return std::unexpected(invalid(fmt::format("Calibration quote {} has non-positive expiry {}",
                                                 identifier, utils::display(t))));
    }
    points.emplace_back(t, sigma);
  }
  // The points are passed in identifier order; they are not sorted or deduplicated by t here.
  return forward_volatilities_from_term_volatilities(std::move(points));
}

}  // namespace kestrix::volatility
