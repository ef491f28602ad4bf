// The European swaption maker: the underlying swap is built by the swap maker from the strike,
// the notional and the dates, every convention not given left to the swap maker's defaults.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/europeanswaption.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeSwaption {
 public:
  KX_MAKER_INPUT(MakeSwaption, identifier, std::string)
  KX_MAKER_INPUT(MakeSwaption, expiry_date, time::Date)
  KX_MAKER_INPUT(MakeSwaption, expiry_tenor, time::Period)
  KX_MAKER_INPUT(MakeSwaption, start_date, time::Date)
  KX_MAKER_INPUT(MakeSwaption, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeSwaption, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeSwaption, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeSwaption, strike, double)
  KX_MAKER_INPUT(MakeSwaption, notional, double)
  KX_MAKER_INPUT(MakeSwaption, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeSwaption, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeSwaption, swaption_type, SwaptionType)
  KX_MAKER_INPUT(MakeSwaption, rate_definition, rates::RateDefinition)
  KX_MAKER_INPUT(MakeSwaption, fixed_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeSwaption, floating_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeSwaption, floating_leg_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeSwaption, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeSwaption, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeSwaption, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeSwaption, end_of_month, bool)

  // Checks, in order: tenors, empty dates (start, maturity, expiry), then "Strike", "Expiry",
  // "Identifier", "Market index", "Currency", "Swap tenor date", "Notional"; the swap maker's own
  // failures unchanged. The underlying "{identifier}_underlying" starts on the start date, else
  // on the expiry, and receives the strike as its fixed rate.
  [[nodiscard]] utils::Result<EuropeanSwaption<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> expiry_date;
  std::optional<time::Period> expiry_tenor;
  std::optional<time::Date> start_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Date> maturity_date;  // the underlying swap's end
  std::optional<time::Period> maturity_tenor;
  std::optional<double> strike;
  std::optional<double> notional;
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex> market_index;
  std::optional<SwaptionType> swaption_type;  // Payer when absent
  // Absent: the swap maker's defaults.
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<time::Frequency> fixed_leg_frequency;
  std::optional<time::Frequency> floating_leg_frequency;
  std::optional<time::DayCounter> floating_leg_day_counter;
  std::optional<time::Calendar> calendar;
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
};

extern template class MakeSwaption<double>;
extern template class MakeSwaption<ad::Dual>;

}  // namespace kestrix::instruments
