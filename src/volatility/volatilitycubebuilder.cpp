#include "volatility/volatilitycubebuilder.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <algorithm>

#include <fmt/format.h>

#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/volatilitysurface.hpp"
#include "volatility/volatilitysurfacebuilder.hpp"

namespace kestrix::volatility {

namespace {

utils::KXError invalid(std::string message) {
  return utils::KXError::invalid_value(std::move(message));
}

utils::Result<InterpolatedVolatilityCube> build_one(const VolatilityCubeConfiguration& definition,
                                                    const quotes::QuoteSelector& selector,
                                                    quotes::Level level,
                                                    time::Date reference_date) {
  const auto& index = definition.market_index;
  if (definition.quotes.empty()) {
    return std::unexpected(invalid(
        fmt::format("Volatility cube for {} requires at least one quote", index.to_string())));
  }
  struct Entry {
    time::Period expiry;
    time::Period tenor;
    F64Key key;
    const std::string* identifier;
    ad::Dual vol;
  };
  std::vector<Entry> entries;
  entries.reserve(definition.quotes.size());
  detail::CoordinateSet<3> used;
  used.reserve(definition.quotes.size());
  for (const auto& identifier : definition.quotes) {
    KX_TRY(quote, detail::read_volatility_quote(selector, level, identifier, index, "cube"));
    const auto& details = quote.details;
    if (!details.option_expiry)
      return std::unexpected(invalid(fmt::format("Quote {} missing option_expiry", identifier)));
    if (!details.tenor)
      return std::unexpected(invalid(fmt::format("Quote {} missing tenor", identifier)));
    if (!details.strike)
      return std::unexpected(invalid(fmt::format("Quote {} missing strike", identifier)));
    const time::Period expiry = *details.option_expiry;
    const time::Period tenor = *details.tenor;
    const double key = detail::smile_key(*details.strike);
    const double vol = quote.value;
    if (!std::isfinite(vol) || vol < 0.0 || !std::isfinite(key) || expiry.length <= 0 ||
        tenor.length <= 0) {
      return std::unexpected(
          invalid(fmt::format("Invalid volatility cube node {}: require positive periods, a finite "
                              "key, and finite non-negative volatility",
                              identifier)));
    }
    if (!used.insert({period_in_years(expiry), period_in_years(tenor), key}).second) {
      return std::unexpected(
          invalid(fmt::format("Duplicate volatility cube coordinates for quote {}", identifier)));
    }
    // Leaves are made in quote order; the node order is settled below.
    entries.push_back({expiry, tenor, F64Key(key), &identifier, ad::Dual::new_leaf(vol)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.expiry != b.expiry) return a.expiry < b.expiry;
    return a.tenor != b.tenor ? a.tenor < b.tenor : a.key < b.key;
  });
  InterpolatedVolatilityCube::Nodes nodes;
  std::vector<std::string> label_list;
  label_list.reserve(entries.size());
  for (auto& entry : entries) {
    auto& tenors = nodes.try_emplace(nodes.end(), entry.expiry)->second;
    auto& smile = tenors.try_emplace(tenors.end(), entry.tenor)->second;
    smile.emplace_hint(smile.end(), entry.key, entry.vol);
    label_list.push_back(*entry.identifier);
  }
  InterpolatedVolatilityCube cube(index, std::move(nodes), reference_date,
                                  definition.volatility_type, definition.smile_type,
                                  definition.extrapolation_policy);
  auto labels = std::make_shared<const std::vector<std::string>>(std::move(label_list));
  return std::move(cube).with_labels(labels).with_calibration_instrument_ids(labels);
}

}  // namespace

utils::Result<core::VolatilityCubeMap> VolatilityCubeBuilder::build(
    const quotes::QuoteSelector& selector, quotes::Level level) const {
  const time::Date reference_date = selector.reference_date();
  core::VolatilityCubeMap cubes;
  for (const auto& definition : definitions_) {
    auto cube = build_one(definition, selector, level, reference_date);
    if (!cube) {
      return std::unexpected(std::move(cube.error())
                                 .context(fmt::format("building volatility cube {}",
                                                      definition.market_index.to_string())));
    }
    auto element = std::make_unique<InterpolatedVolatilityCube>(*std::move(cube));
    if (cubes.contains(definition.market_index)) {
      return std::unexpected(
          invalid(fmt::format("Duplicate volatility cube configuration for index {}",
                              definition.market_index.to_string())));
    }
    cubes.emplace(definition.market_index,
                  core::VolatilityCubeElement(definition.market_index, std::move(element)));
  }
  return cubes;
}

}  // namespace kestrix::volatility
