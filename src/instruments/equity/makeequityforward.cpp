// The equity-forward maker.
#include "instruments/equity/makeequityforward.hpp"

#include "core/makeinstrument.hpp"

namespace kestrix::instruments {

// A set delivery tenor fails the build first, even alongside a delivery date. Only the day counter
// may be absent; each other input fails with its own name.
utils::Result<EquityForward> MakeEquityForward::build() const {
  if (delivery_tenor) return std::unexpected(core::unresolved_tenors("MakeEquityForward"));
  if (core::is_empty_date(delivery_date))
    return std::unexpected(core::empty_dates("MakeEquityForward"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(index, core::required(market_index, "Market index"));
  KX_TRY(delivery, core::required(delivery_date, "Delivery date"));
  KX_TRY(k, core::required(strike, "Strike"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  return EquityForward(std::move(id), std::move(index), k, delivery,
                       day_counter.value_or(time::DayCounter::Actual360), ccy);
}

}  // namespace kestrix::instruments
