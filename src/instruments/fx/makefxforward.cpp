// The FX forward maker.
#include "instruments/fx/makefxforward.hpp"

#include "core/makeinstrument.hpp"

namespace kestrix::instruments {

utils::Result<FxForward> MakeFxForward::build() const {
  if (core::is_empty_date(delivery_date)) return std::unexpected(core::empty_dates("MakeFxForward"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(delivery, core::required(delivery_date, "Delivery date"));
  KX_TRY(base, core::required(base_currency, "Base currency"));
  KX_TRY(quote, core::required(quote_currency, "Quote currency"));
  if (!forward_price && !forward_points) {
    return std::unexpected(utils::KXError::value_not_set("Either forward price or forward points"));
  }
  FxForward forward;
  forward.identifier_ = std::move(id);
  forward.base_currency = base;
  forward.quote_currency = quote;
  forward.delivery_date = delivery;
  forward.forward_price = forward_price;
  forward.forward_points = forward_points;
  return forward;
}

}  // namespace kestrix::instruments
