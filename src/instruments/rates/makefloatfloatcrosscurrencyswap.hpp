// The floating-for-floating cross-currency swap maker. No convention comes from the indices:
// both legs pay quarterly unless told otherwise, spreads default to zero and the rest is left
// to the leg builder.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/floatfloatcrosscurrencyswap.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeFloatFloatCrossCurrencySwap {
 public:
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, identifier, std::string)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, start_date, time::Date)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, domestic_notional, double)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, foreign_notional, double)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, domestic_spread, double)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, foreign_spread, double)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, domestic_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, foreign_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, domestic_market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, foreign_market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, domestic_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, foreign_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, domestic_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, foreign_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, side, core::Side)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, business_day_convention,
                 time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeFloatFloatCrossCurrencySwap, end_of_month, bool)

  // Checks, in order: tenors, empty dates, then "Start date", "Maturity date", "Domestic
  // notional", "Foreign notional", "Domestic currency", "Foreign currency", "Domestic market
  // index", "Foreign market index", "Identifier"; the legs' own failures.
  [[nodiscard]] utils::Result<FloatFloatCrossCurrencySwap<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> maturity_tenor;
  std::optional<double> domestic_notional;
  std::optional<double> foreign_notional;
  std::optional<double> domestic_spread;  // 0 when absent
  std::optional<double> foreign_spread;   // 0 when absent
  std::optional<currencies::Currency> domestic_currency;
  std::optional<currencies::Currency> foreign_currency;
  std::optional<indices::MarketIndex> domestic_market_index;
  std::optional<indices::MarketIndex> foreign_market_index;
  std::optional<time::Frequency> domestic_leg_frequency;  // Quarterly when absent
  std::optional<time::Frequency> foreign_leg_frequency;   // Quarterly when absent
  // Absent: the leg's coupons keep the leg builder's day counter.
  std::optional<time::DayCounter> domestic_day_counter;
  std::optional<time::DayCounter> foreign_day_counter;
  // The side of the domestic leg; absent receives it.
  std::optional<core::Side> side;
  std::optional<time::Calendar> calendar;
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
};

extern template class MakeFloatFloatCrossCurrencySwap<double>;
extern template class MakeFloatFloatCrossCurrencySwap<ad::Dual>;

}  // namespace kestrix::instruments
