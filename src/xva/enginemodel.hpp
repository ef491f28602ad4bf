// What the XVA engine checks of a simulated currency before it builds a worker's model of it.
#pragma once

#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "utils/errors.hpp"
#include "xva/engine.hpp"

namespace kestrix::xva::detail {

// Refuses an FX model of the base currency, or of the base index's, and a volatility or
// correlation out of its range.
[[nodiscard]] utils::Result<void> check_fx_config(const FxModelConfig& fx,
                                                  const indices::MarketIndex& base_index,
                                                  currencies::Currency base_currency);

}  // namespace kestrix::xva::detail
