// The European FX option maker.
#include "instruments/fx/makefxeuropeanoption.hpp"

#include "core/makeinstrument.hpp"

namespace kestrix::instruments {

utils::Result<FxEuropeanOption> MakeFxEuropeanOption::build() const {
  // A tenor needs an evaluation date, so its presence fails before anything else is checked.
  if (expiry_tenor) return std::unexpected(core::unresolved_tenors("MakeFxEuropeanOption"));
  if (core::is_empty_date(expiry_date))
    return std::unexpected(core::empty_dates("MakeFxEuropeanOption"));
  // These checks run in this order, so the first missing field in it is the one reported.
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(expiry, core::required(expiry_date, "Expiry date"));
  KX_TRY(k, core::required(strike, "Strike"));
  KX_TRY(type, core::required(option_type, "Option type"));
  KX_TRY(base, core::required(base_currency, "Base currency"));
  KX_TRY(quote, core::required(quote_currency, "Quote currency"));
  KX_TRY(pair, core::required(fx_pair, "FX pair"));
  // The pair becomes an FX-pair market index, which pair() later relies on. The day counter
  // defaults to Actual360.
  return FxEuropeanOption(k, std::move(id), indices::MarketIndex::fx_pair(pair), expiry, type,
                          day_counter.value_or(time::DayCounter::Actual360), base, quote);
}

}  // namespace kestrix::instruments
