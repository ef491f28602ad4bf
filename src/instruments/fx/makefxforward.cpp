// The FX-forward maker.
#include "instruments/fx/makefxforward.hpp"

#include "core/makeinstrument.hpp"

namespace kestrix::instruments {

utils::Result<FxForward> MakeFxForward::build() const {
  // Either tenor alone refuses the build, even when the matching absolute date is also set.
  if (delivery_tenor || fixing_tenor) {
    return std::unexpected(utils::KXError::unresolved_product(
        "MakeFxForward requires an evaluation date to resolve delivery_tenor or fixing_tenor. "
        "Supply the "
        "corresponding absolute dates or call maker.build_using(&context)"));
  }
  // The fixing date of a cash-settled forward is not tested here.
  if (core::is_empty_date(delivery_date))
    return std::unexpected(core::empty_dates("MakeFxForward"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(delivery, core::required(delivery_date, "Delivery date"));
  KX_TRY(base, core::required(base_currency, "Base currency"));
  KX_TRY(quote, core::required(quote_currency, "Quote currency"));
  // Both may be given; both are then stored, and neither is preferred here.
  if (!forward_price && !forward_points) {
    return std::unexpected(utils::KXError::value_not_set("Either forward price or forward points"));
  }
  // An absent settlement means a deliverable forward, which skips the fixing-date test.
  const FxSettlement how = settlement.value_or(Deliverable{});
  // A fixing on the delivery date itself is allowed; only a later one fails.
  if (const auto* ndf = std::get_if<NonDeliverable>(&how); ndf && ndf->fixing_date > delivery) {
    return std::unexpected(
        utils::KXError::invalid_value("NDF fixing date cannot be after delivery date"));
  }
  // The day counter defaults to Actual360, and the optional price and points pass through
  // unchanged.
  return FxForward(forward_price, forward_points, std::move(id), how, delivery,
                   day_counter.value_or(time::DayCounter::Actual360), base, quote);
}

}  // namespace kestrix::instruments
