// The shared operations of pricer states.
#include "core/pricerstate.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrix::core {
namespace {

using utils::KXError;

// This is the error every lookup returns when no market data is attached.
KXError no_market_data() { return KXError::not_found("MarketDataResponse not available."); }

}  // namespace

utils::Result<const DiscountCurveElement*> PricerState::get_discount_curve_element(
    const indices::MarketIndex& index) const {
  // Each lookup fails first on absent market data, then with a not_found naming the index. The
  // pointer it returns points into market_data's map and stays valid only while that map is
  // unchanged.
  if (!market_data) return std::unexpected(no_market_data());
  const auto& map = market_data->elements.discount_curves;
  auto it = map.find(index);
  if (it == map.end())
    return std::unexpected(
        KXError::not_found(fmt::format("Curve for index {}", index.to_string())));
  return &it->second;
}

utils::Result<const DividendCurveElement*> PricerState::get_dividend_curve_element(
    const indices::MarketIndex& index) const {
  if (!market_data) return std::unexpected(no_market_data());
  const auto& map = market_data->elements.dividend_curves;
  auto it = map.find(index);
  if (it == map.end()) {
    return std::unexpected(
        KXError::not_found(fmt::format("Dividend curve for index {}", index.to_string())));
  }
  return &it->second;
}

utils::Result<const CreditCurveElement*> PricerState::get_credit_curve_element(
    const indices::MarketIndex& index) const {
  if (!market_data) return std::unexpected(no_market_data());
  const auto& map = market_data->elements.credit_curves;
  auto it = map.find(index);
  if (it == map.end()) {
    return std::unexpected(
        KXError::not_found(fmt::format("Credit curve for index {}", index.to_string())));
  }
  return &it->second;
}

utils::Result<const VolatilitySurfaceElement*> PricerState::get_volatility_surface_element(
    const indices::MarketIndex& index) const {
  if (!market_data) return std::unexpected(no_market_data());
  const auto& map = market_data->elements.volatility_surfaces;
  auto it = map.find(index);
  if (it == map.end()) {
    return std::unexpected(
        KXError::not_found(fmt::format("Volatility surface for index {}", index.to_string())));
  }
  return &it->second;
}

utils::Result<std::pair<const VolatilitySurfaceElement*, bool>>
PricerState::get_fx_volatility_surface(indices::FxPair pair) const {
  if (!market_data) return std::unexpected(no_market_data());
  // The optional pair from the element store is forwarded as it is, including its inverted flag.
  auto found = market_data->elements.fx_volatility_surface(pair);
  if (!found) {
    return std::unexpected(
        KXError::not_found(fmt::format("Volatility surface for FX pair {}", pair.to_string())));
  }
  return *found;
}

utils::Result<ad::Dual> PricerState::get_exchange_rate(currencies::Currency from,
                                                       currencies::Currency to) const {
  if (!market_data) return std::unexpected(no_market_data());
  // There are two separate failures here: no market data at all, or market data without an FX
  // store.
  if (!market_data->fx_store) return std::unexpected(KXError::not_found("FxStore not available."));
  return market_data->fx_store->get_fx_rate(from, to);
}

utils::Result<double> PricerState::get_fixing(const indices::MarketIndex& index,
                                              time::Date date) const {
  if (!market_data) return std::unexpected(no_market_data());
  // A missing series and a missing date in an existing series give the same error.
  auto series = market_data->fixings.find(index);
  if (series != market_data->fixings.end()) {
    auto it = series->second.find(date);
    if (it != series->second.end()) return it->second;
  }
  return std::unexpected(KXError::not_found(fmt::format("Fixing for index {} on date {} not found.",
                                                        index.to_string(), date.to_string())));
}

utils::Result<std::vector<std::pair<std::string, double>>> PricerState::get_fx_sensitivities()
    const {
  std::vector<std::pair<std::string, double>> out;
  // No market data or no FX store gives an empty list, not an error.
  if (!market_data || !market_data->fx_store) return out;
  for (const auto& [label, rate] : market_data->fx_store->pillars()) {
    // A failing adjoint ends the call with its error, and the entries gathered so far are dropped.
    KX_TRY(adjoint, rate->adjoint());
    out.emplace_back(label->text(), adjoint.val.val);
  }
  return out;
}

void PricerState::put_pillars_on_tape() {
  // Without market data there is nothing to register, so the call does nothing.
  if (!market_data) return;
  // Map order: where a leaf sits on the tape changes no adjoint, so the elements are neither
  // listed nor sorted.
  const ConstructedElementStore& elements = market_data->elements;
  for (const auto& [index, element] : elements.discount_curves)
    element.curve_mut()->put_pillars_on_tape();
  for (const auto& [index, element] : elements.dividend_curves)
    element.curve_mut()->put_pillars_on_tape();
  for (const auto& [index, element] : elements.credit_curves)
    element.curve_mut()->put_pillars_on_tape();
  for (const auto& [index, element] : elements.volatility_surfaces)
    element.surface_mut()->put_pillars_on_tape();
  // FX rates go last, after every curve and surface kind.
  if (market_data->fx_store) market_data->fx_store->put_pillars_on_tape();
}

}  // namespace kestrix::core
