// The per-evaluation state every pricer keeps: the recorded value and the resolved slice of
// market, with the lookups and tape steps all pricers share. A pricer's own state derives from it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "currencies/currency.hpp"
#include "indices/fxpair.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

class PricerState {
 public:
  PricerState() = default;
  explicit PricerState(MarketData market) : market_data(std::move(market)) {}

  [[nodiscard]] utils::Result<const DiscountCurveElement*> get_discount_curve_element(
      const indices::MarketIndex& index) const;
  [[nodiscard]] utils::Result<const DividendCurveElement*> get_dividend_curve_element(
      const indices::MarketIndex& index) const;
  [[nodiscard]] utils::Result<const CreditCurveElement*> get_credit_curve_element(
      const indices::MarketIndex& index) const;
  [[nodiscard]] utils::Result<const VolatilitySurfaceElement*> get_volatility_surface_element(
      const indices::MarketIndex& index) const;
  // The surface of the pair, else of the reversed pair with the inverted flag set.
  [[nodiscard]] utils::Result<std::pair<const VolatilitySurfaceElement*, bool>>
  get_fx_volatility_surface(indices::FxPair pair) const;
  // Converts an amount in `from` into `to`.
  [[nodiscard]] utils::Result<ad::Dual> get_exchange_rate(currencies::Currency from,
                                                          currencies::Currency to) const;
  [[nodiscard]] utils::Result<double> get_fixing(const indices::MarketIndex& index,
                                                 time::Date date) const;
  // (pair label, first-order adjoint) per FX rate, after a sweep; empty without FX rates.
  [[nodiscard]] utils::Result<std::vector<std::pair<std::string, double>>> get_fx_sensitivities()
      const;
  // Every curve and surface pillar and FX rate becomes a fresh input, kinds in order, elements of
  // one kind in their map's order.
  void put_pillars_on_tape();

  std::optional<ad::Dual> value;
  std::optional<MarketData> market_data;
};

}  // namespace kestrix::core
