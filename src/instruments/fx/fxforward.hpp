// An FX forward: an exchange of two currencies on a delivery date at an agreed price.
#pragma once

#include <optional>
#include <string>

#include "core/instrument.hpp"
#include "currencies/currency.hpp"
#include "time/date.hpp"

namespace kestrix::instruments {

struct FxForward final : core::Instrument {
  [[nodiscard]] std::string identifier() const override { return identifier_; }

  std::string identifier_;
  currencies::Currency base_currency;
  currencies::Currency quote_currency;  // the price is in units of it per unit of the base
  time::Date delivery_date;
  std::optional<double> forward_price;   // outright
  std::optional<double> forward_points;  // forward minus spot, in price units
};

}  // namespace kestrix::instruments
