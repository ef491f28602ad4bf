// The fixed-for-floating cross-currency swap maker. No convention comes from the index: the rate
// definition is required, the frequencies default to semiannual (fixed) and quarterly
// (floating), and the rest is left to the leg builder. The maker takes both notionals and no FX
// rate.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/fixfloatcrosscurrencyswap.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeFixFloatCrossCurrencySwap {
 public:
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, identifier, std::string)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, start_date, time::Date)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, domestic_notional, double)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, foreign_notional, double)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, fixed_rate, double)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, rate_definition, rates::RateDefinition)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, domestic_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, foreign_currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, foreign_market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, spread, double)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, domestic_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, foreign_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, floating_leg_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, side, core::Side)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, business_day_convention,
                 time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeFixFloatCrossCurrencySwap, end_of_month, bool)

  // Checks, in order: tenors, empty dates, then "Start date", "Maturity date", "Domestic
  // notional", "Foreign notional", "Fixed rate", "Rate definition", "Domestic currency",
  // "Foreign currency", "Foreign market index", "Identifier"; the legs' own failures.
  [[nodiscard]] utils::Result<FixFloatCrossCurrencySwap<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> maturity_tenor;
  std::optional<double> domestic_notional;
  std::optional<double> foreign_notional;
  std::optional<double> fixed_rate;
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<currencies::Currency> domestic_currency;
  std::optional<currencies::Currency> foreign_currency;
  std::optional<indices::MarketIndex> foreign_market_index;
  std::optional<double> spread;                           // 0 when absent
  std::optional<time::Frequency> domestic_leg_frequency;  // Semiannual when absent
  std::optional<time::Frequency> foreign_leg_frequency;   // Quarterly when absent
  // Absent: the foreign coupons keep the leg builder's day counter.
  std::optional<time::DayCounter> floating_leg_day_counter;
  // The side of the domestic fixed leg; absent receives it.
  std::optional<core::Side> side;
  // Absent: left to the leg builder.
  std::optional<time::Calendar> calendar;
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
};

extern template class MakeFixFloatCrossCurrencySwap<double>;
extern template class MakeFixFloatCrossCurrencySwap<ad::Dual>;

}  // namespace kestrix::instruments
