// The FX-forward maker.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "instruments/fx/fxforward.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

class MakeFxForward {
 public:
  KX_MAKER_INPUT(MakeFxForward, identifier, std::string)
  KX_MAKER_INPUT(MakeFxForward, delivery_date, time::Date)
  KX_MAKER_INPUT(MakeFxForward, delivery_tenor, time::Period)
  KX_MAKER_INPUT(MakeFxForward, fixing_tenor, time::Period)
  KX_MAKER_INPUT(MakeFxForward, base_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFxForward, quote_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFxForward, forward_price, double)
  KX_MAKER_INPUT(MakeFxForward, forward_points, double)
  KX_MAKER_INPUT(MakeFxForward, day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeFxForward, settlement, FxSettlement)

  // Checks, in order: the delivery or fixing tenor, an empty delivery date, then "Identifier",
  // "Delivery date", "Base currency", "Quote currency"; a price or points ("Either forward price
  // or forward points"); a cash-settled fixing not after delivery.
  [[nodiscard]] utils::Result<FxForward> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> delivery_date;
  std::optional<time::Period> delivery_tenor;
  std::optional<time::Period> fixing_tenor;
  std::optional<currencies::Currency> base_currency;
  std::optional<currencies::Currency> quote_currency;
  std::optional<double> forward_price;
  std::optional<double> forward_points;
  std::optional<time::DayCounter> day_counter;  // Actual360 when absent
  std::optional<FxSettlement> settlement;       // deliverable when absent
};

}  // namespace kestrix::instruments
