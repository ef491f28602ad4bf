// The European equity option maker.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/equity/equityeuropeanoption.hpp"
#include "instruments/optiontype.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::instruments {

class MakeEquityEuropeanOption {
 public:
  KX_MAKER_INPUT(MakeEquityEuropeanOption, identifier, std::string)
  KX_MAKER_INPUT(MakeEquityEuropeanOption, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeEquityEuropeanOption, expiry_date, time::Date)
  KX_MAKER_INPUT(MakeEquityEuropeanOption, expiry_tenor, time::Period)
  KX_MAKER_INPUT(MakeEquityEuropeanOption, strike, volatility::Strike)
  KX_MAKER_INPUT(MakeEquityEuropeanOption, option_type, OptionType)
  KX_MAKER_INPUT(MakeEquityEuropeanOption, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeEquityEuropeanOption, day_counter, time::DayCounter)

  // Checks, in order: the expiry tenor, an empty expiry, then "Identifier", "Market index",
  // "Expiry date", "Strike", "Option type", "Currency". The index kind is not checked.
  [[nodiscard]] utils::Result<EquityEuropeanOption> build() const;

  std::optional<std::string> identifier;
  std::optional<indices::MarketIndex> market_index;
  std::optional<time::Date> expiry_date;
  std::optional<time::Period> expiry_tenor;
  std::optional<volatility::Strike> strike;
  std::optional<OptionType> option_type;
  std::optional<currencies::Currency> currency;
  std::optional<time::DayCounter> day_counter;  // Actual360 when absent
};

}  // namespace kestrix::instruments
