#include "volatility/volatilitycubebuilder.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/volatilitysurface.hpp"
#include "volatility/volatilitysurfacebuilder.hpp"

namespace kestrix::volatility {

namespace {

utils::KXError invalid(std::string message) { return utils::KXError::invalid_value(std::move(message)); }

utils::Result<InterpolatedVolatilityCube> build_one(const VolatilityCubeConfiguration& definition,
                                                    const quotes::QuoteSelector& selector, quotes::Level level,
                                                    time::Date reference_date) {
  const auto& index = definition.market_index;
  if (definition.quotes.empty()) {
    return std::unexpected(invalid(fmt::format("Volatility cube for {} requires at least one quote", index.to_string())));
  }
  std::set<std::array<F64Key, 3>> used;
  std::map<time::Period, std::map<time::Period, std::map<F64Key, std::string>>> labels;
  InterpolatedVolatilityCube::Nodes nodes;
  for (const auto& identifier : definition.quotes) {
    KX_TRY(quote, detail::read_volatility_quote(selector, level, identifier, index, "cube"));
    const auto& details = quote.details;
    if (!details.option_expiry) return std::unexpected(invalid(fmt::format("Quote {} missing option_expiry", identifier)));
    if (!details.tenor) return std::unexpected(invalid(fmt::format("Quote {} missing tenor", identifier)));
    if (!details.strike) return std::unexpected(invalid(fmt::format("Quote {} missing strike", identifier)));
    const time::Period expiry = *details.option_expiry;
    const time::Period tenor = *details.tenor;
    const double key = detail::smile_key(*details.strike);
    const double vol = quote.value;
    if (!std::isfinite(vol) || vol < 0.0 || !std::isfinite(key) || expiry.length <= 0 || tenor.length <= 0) {
      return std::unexpected(invalid(fmt::format(
          "Invalid volatility cube node {}: require positive periods, a finite key, and finite non-negative volatility",
          identifier)));
    }
    if (!used.insert({F64Key(period_in_years(expiry)), F64Key(period_in_years(tenor)), F64Key(key)}).second) {
      return std::unexpected(invalid(fmt::format("Duplicate volatility cube coordinates for quote {}", identifier)));
    }
    labels[expiry][tenor][F64Key(key)] = identifier;
    nodes[expiry][tenor].insert_or_assign(F64Key(key), ad::Dual::new_leaf(vol));
  }
  std::vector<std::string> label_list;
  label_list.reserve(definition.quotes.size());
  for (auto& [expiry, tenors] : labels) {
    for (auto& [tenor, smile] : tenors) {
      for (auto& [key, label] : smile) label_list.push_back(std::move(label));
    }
  }
  InterpolatedVolatilityCube cube(index, std::move(nodes), reference_date, definition.volatility_type,
                                  definition.smile_type, definition.extrapolation_policy);
  auto ids = label_list;
  return std::move(cube).with_labels(std::move(label_list)).with_calibration_instrument_ids(std::move(ids));
}

}  // namespace

utils::Result<core::VolatilityCubeMap> VolatilityCubeBuilder::build(const quotes::QuoteSelector& selector,
                                                                    quotes::Level level) const {
  const time::Date reference_date = selector.reference_date();
  core::VolatilityCubeMap cubes;
  for (const auto& definition : definitions_) {
    auto cube = build_one(definition, selector, level, reference_date);
    if (!cube) {
      return std::unexpected(std::move(cube.error())
                                 .context(fmt::format("building volatility cube {}", definition.market_index.to_string())));
    }
    auto element = std::make_unique<InterpolatedVolatilityCube>(*std::move(cube));
    if (cubes.contains(definition.market_index)) {
      return std::unexpected(invalid(fmt::format("Duplicate volatility cube configuration for index {}",
                                                 definition.market_index.to_string())));
    }
    cubes.emplace(definition.market_index, core::VolatilityCubeElement(definition.market_index, std::move(element)));
  }
  return cubes;
}

}  // namespace kestrix::volatility
