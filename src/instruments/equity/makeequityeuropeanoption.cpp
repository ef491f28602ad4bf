// The European equity option maker.
#include "instruments/equity/makeequityeuropeanoption.hpp"

#include "core/makeinstrument.hpp"

namespace kestrix::instruments {

// A set expiry tenor fails the build before anything else is checked, even when an expiry date is
// also set. Only the day counter is optional, and a missing required input fails with its own
// name.
utils::Result<EquityEuropeanOption> MakeEquityEuropeanOption::build() const {
  if (expiry_tenor) return std::unexpected(core::unresolved_tenors("MakeEquityEuropeanOption"));
  if (core::is_empty_date(expiry_date))
    return std::unexpected(core::empty_dates("MakeEquityEuropeanOption"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(index, core::required(market_index, "Market index"));
  KX_TRY(expiry, core::required(expiry_date, "Expiry date"));
  KX_TRY(k, core::required(strike, "Strike"));
  KX_TRY(type, core::required(option_type, "Option type"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  return EquityEuropeanOption(k, std::move(id), std::move(index), expiry, type,
                              day_counter.value_or(time::DayCounter::Actual360), ccy);
}

}  // namespace kestrix::instruments
