// The European FX option maker.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "indices/fxpair.hpp"
#include "instruments/fx/fxeuropeanoption.hpp"
#include "instruments/optiontype.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::instruments {

class MakeFxEuropeanOption {
 public:
  KX_MAKER_INPUT(MakeFxEuropeanOption, identifier, std::string)
  KX_MAKER_INPUT(MakeFxEuropeanOption, expiry_date, time::Date)
  KX_MAKER_INPUT(MakeFxEuropeanOption, expiry_tenor, time::Period)
  KX_MAKER_INPUT(MakeFxEuropeanOption, strike, volatility::Strike)
  KX_MAKER_INPUT(MakeFxEuropeanOption, option_type, OptionType)
  KX_MAKER_INPUT(MakeFxEuropeanOption, base_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFxEuropeanOption, quote_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFxEuropeanOption, fx_pair, indices::FxPair)
  KX_MAKER_INPUT(MakeFxEuropeanOption, day_counter, time::DayCounter)

  // Checks, in order: the expiry tenor, an empty expiry, then "Identifier", "Expiry date",
  // "Strike", "Option type", "Base currency", "Quote currency", "FX pair". The pair is neither
  // derived from nor compared with the two currencies.
  [[nodiscard]] utils::Result<FxEuropeanOption> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> expiry_date;
  std::optional<time::Period> expiry_tenor;
  std::optional<volatility::Strike> strike;
  std::optional<OptionType> option_type;
  std::optional<currencies::Currency> base_currency;
  std::optional<currencies::Currency> quote_currency;
  std::optional<indices::FxPair> fx_pair;
  std::optional<time::DayCounter> day_counter;  // Actual360 when absent
};

}  // namespace kestrix::instruments
