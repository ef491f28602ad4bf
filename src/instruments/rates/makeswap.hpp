// The swap maker: a vanilla fixed-for-floating swap from optional inputs, every convention left
// out taken from the floating index's standard swap conventions.
//
//   MakeSwap<ad::Dual> maker;
//   maker.with_identifier("IRS").with_notional(1e6).with_fixed_rate(0.03)
//        .with_start_date(start).with_maturity_date(maturity)
//        .with_currency(currencies::Currency::EUR).with_market_index(indices::MarketIndex::EURIBOR6m);
//   KX_TRY(swap, maker.build());
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/swap.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeSwap {
 public:
  KX_MAKER_INPUT(MakeSwap, identifier, std::string)
  KX_MAKER_INPUT(MakeSwap, start_date, time::Date)
  KX_MAKER_INPUT(MakeSwap, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeSwap, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeSwap, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeSwap, notional, double)
  KX_MAKER_INPUT(MakeSwap, fixed_rate, double)
  KX_MAKER_INPUT(MakeSwap, spread, double)
  KX_MAKER_INPUT(MakeSwap, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeSwap, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeSwap, rate_definition, rates::RateDefinition)
  KX_MAKER_INPUT(MakeSwap, fixed_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeSwap, floating_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeSwap, floating_leg_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeSwap, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeSwap, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeSwap, termination_date_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeSwap, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeSwap, end_of_month, bool)
  KX_MAKER_INPUT(MakeSwap, side, core::Side)

  // Checks, in order: tenors ("MakeSwap has unresolved date tenors. ..."), empty dates ("MakeSwap
  // dates must not be empty"), then "Notional", "Start date", "Maturity date", "Fixed rate",
  // "Currency", "Market index", "Identifier"; a non-rate index; a length in days beyond 32 bits
  // ("Swap tenor exceeds supported range"); the legs' own failures. The maker is only read.
  [[nodiscard]] utils::Result<Swap<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> maturity_tenor;
  std::optional<double> notional;
  std::optional<double> fixed_rate;
  std::optional<double> spread;  // of every floating coupon; 0 when absent
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex>
      market_index;  // the floating index and the source of defaults
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<time::Frequency> fixed_leg_frequency;
  std::optional<time::Frequency> floating_leg_frequency;
  std::optional<time::DayCounter> floating_leg_day_counter;
  std::optional<time::Calendar> calendar;
  std::optional<time::BusinessDayConvention> business_day_convention;
  // Absent: the resolved business day convention.
  std::optional<time::BusinessDayConvention> termination_date_convention;
  // Absent: left to the leg builder.
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
  // The side of the fixed leg; absent receives fixed.
  std::optional<core::Side> side;
};

extern template class MakeSwap<double>;
extern template class MakeSwap<ad::Dual>;

}  // namespace kestrix::instruments
