#include "volatility/volatilitysurfacebuilder.hpp"

#include <cmath>
#include <memory>
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "utils/format.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"

namespace kestrix::volatility {

namespace detail {

utils::Result<VolatilityQuote> read_volatility_quote(const quotes::QuoteSelector& selector,
                                                     quotes::Level level,
                                                     const std::string& identifier,
                                                     const indices::MarketIndex& index,
                                                     std::string_view kind) {
  auto quote = selector.select(identifier);
  if (!quote)
    return std::unexpected(
        utils::KXError::not_found(fmt::format("Quote not found: {}", identifier)));
  auto value = quote->levels.value(level);
  if (!value) {
    return std::unexpected(std::move(value.error())
                               .context(fmt::format("reading {} volatility quote '{}'",
                                                    quotes::name(level), identifier)));
  }
  if (!quote->details.market_index || *quote->details.market_index != index) {
    const auto shown =
        utils::debug_option(quote->details.market_index, [](const auto& i) { return i.debug(); });
    return std::unexpected(
        utils::KXError::invalid_value(fmt::format("Quote {} belongs to {}, expected {} index {}",
                                                  identifier, shown, kind, index.to_string())));
  }
  return VolatilityQuote{std::move(quote->details), *value};
}

double smile_key(const Strike& strike) noexcept {
  const double key = strike.kind() == Strike::Kind::Atm ? 0.0 : strike.value();
  return key == 0.0 ? 0.0 : key;
}

}  // namespace detail

namespace {

utils::KXError invalid(std::string message) {
  return utils::KXError::invalid_value(std::move(message));
}

utils::Result<InterpolatedVolatilitySurface> build_one(
    const VolatilitySurfaceConfiguration& definition, const quotes::QuoteSelector& selector,
    quotes::Level level, time::Date reference_date) {
  const auto& index = definition.market_index;
  if (definition.quotes.empty()) {
    return std::unexpected(invalid(
        fmt::format("Volatility surface for {} requires at least one quote", index.to_string())));
  }
  struct Entry {
    time::Period expiry;
    F64Key key;
    const std::string* identifier;
    ad::Dual vol;
  };
  std::vector<Entry> entries;
  entries.reserve(definition.quotes.size());
  detail::CoordinateSet<2> used;
  used.reserve(definition.quotes.size());
  for (const auto& identifier : definition.quotes) {
    KX_TRY(quote, detail::read_volatility_quote(selector, level, identifier, index, "surface"));
    const auto& details = quote.details;
    if (!details.option_expiry)
      return std::unexpected(invalid(fmt::format("Quote {} missing option_expiry", identifier)));
    if (!details.strike)
      return std::unexpected(invalid(fmt::format("Quote {} missing strike", identifier)));
    const time::Period expiry = *details.option_expiry;
    const double key = detail::smile_key(*details.strike);
    const double vol = quote.value;
    if (!std::isfinite(vol) || vol < 0.0 || !std::isfinite(key) || expiry.length <= 0) {
      return std::unexpected(
          invalid(fmt::format("Invalid volatility surface node {}: require positive periods, a "
                              "finite key, and finite non-negative volatility",
                              identifier)));
    }
    if (!used.insert({period_in_years(expiry), key}).second) {
      return std::unexpected(invalid(
          fmt::format("Duplicate volatility surface coordinates for quote {}", identifier)));
    }
    // Leaves are made in quote order; the node order is settled below.
    entries.push_back({expiry, F64Key(key), &identifier, ad::Dual::new_leaf(vol)});
  }
  // Distinct coordinates make (expiry, key) distinct, so the order is total.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.expiry != b.expiry ? a.expiry < b.expiry : a.key < b.key;
  });
  InterpolatedVolatilitySurface::Nodes nodes;
  std::vector<std::string> label_list;
  label_list.reserve(entries.size());
  for (auto& entry : entries) {
    auto& smile = nodes.try_emplace(nodes.end(), entry.expiry)->second;
    smile.emplace_hint(smile.end(), entry.key, entry.vol);
    label_list.push_back(*entry.identifier);
  }
  InterpolatedVolatilitySurface surface(index, std::move(nodes), reference_date,
                                        definition.volatility_type, definition.smile_type,
                                        definition.extrapolation_policy);
  auto labels = std::make_shared<const std::vector<std::string>>(std::move(label_list));
  return std::move(surface).with_labels(labels).with_calibration_instrument_ids(labels);
}

}  // namespace

utils::Result<core::VolatilitySurfaceMap> VolatilitySurfaceBuilder::build(
    const quotes::QuoteSelector& selector, quotes::Level level) const {
  const time::Date reference_date = selector.reference_date();
  core::VolatilitySurfaceMap surfaces;
  for (const auto& definition : definitions_) {
    auto surface = build_one(definition, selector, level, reference_date);
    if (!surface) {
      return std::unexpected(std::move(surface.error())
                                 .context(fmt::format("building volatility surface {}",
                                                      definition.market_index.to_string())));
    }
    auto element = std::make_unique<InterpolatedVolatilitySurface>(*std::move(surface));
    if (surfaces.contains(definition.market_index)) {
      return std::unexpected(
          invalid(fmt::format("Duplicate volatility surface configuration for index {}",
                              definition.market_index.to_string())));
    }
    surfaces.emplace(definition.market_index,
                     core::VolatilitySurfaceElement(definition.market_index, std::move(element)));
  }
  return surfaces;
}

}  // namespace kestrix::volatility
