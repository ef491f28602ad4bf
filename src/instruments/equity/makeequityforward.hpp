// The equity-forward maker.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/equity/equityforward.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

class MakeEquityForward {
 public:
  KX_MAKER_INPUT(MakeEquityForward, identifier, std::string)
  KX_MAKER_INPUT(MakeEquityForward, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeEquityForward, delivery_date, time::Date)
  KX_MAKER_INPUT(MakeEquityForward, delivery_tenor, time::Period)
  KX_MAKER_INPUT(MakeEquityForward, strike, double)
  KX_MAKER_INPUT(MakeEquityForward, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeEquityForward, day_counter, time::DayCounter)

  // Checks, in order: the delivery tenor, an empty delivery date, then "Identifier", "Market
  // index", "Delivery date", "Strike", "Currency".
  [[nodiscard]] utils::Result<EquityForward> build() const;

  std::optional<std::string> identifier;
  std::optional<indices::MarketIndex> market_index;
  std::optional<time::Date> delivery_date;
  std::optional<time::Period> delivery_tenor;
  std::optional<double> strike;
  std::optional<currencies::Currency> currency;
  std::optional<time::DayCounter> day_counter;  // Actual360 when absent
};

}  // namespace kestrix::instruments
