// The FX forward maker: currencies, delivery date and an outright price or forward points.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "instruments/fx/fxforward.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

class MakeFxForward {
 public:
  KX_MAKER_INPUT(MakeFxForward, identifier, std::string)
  KX_MAKER_INPUT(MakeFxForward, delivery_date, time::Date)
  KX_MAKER_INPUT(MakeFxForward, base_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFxForward, quote_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFxForward, forward_price, double)
  KX_MAKER_INPUT(MakeFxForward, forward_points, double)

  // Checks an empty date, "Identifier", "Delivery date", "Base currency", "Quote currency", then
  // "Either forward price or forward points".
  [[nodiscard]] utils::Result<FxForward> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> delivery_date;
  std::optional<currencies::Currency> base_currency;
  std::optional<currencies::Currency> quote_currency;
  std::optional<double> forward_price;
  std::optional<double> forward_points;
};

}  // namespace kestrix::instruments
