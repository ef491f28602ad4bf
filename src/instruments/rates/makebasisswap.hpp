// The basis swap maker. No convention comes from the indices: what the caller leaves out is a
// fixed default (quarterly payments, zero spreads) or left to the leg builder (no calendar:
// every day a business day; Unadjusted dates).
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/basisswap.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeBasisSwap {
 public:
  KX_MAKER_INPUT(MakeBasisSwap, identifier, std::string)
  KX_MAKER_INPUT(MakeBasisSwap, start_date, time::Date)
  KX_MAKER_INPUT(MakeBasisSwap, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeBasisSwap, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeBasisSwap, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeBasisSwap, notional, double)
  KX_MAKER_INPUT(MakeBasisSwap, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeBasisSwap, pay_market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeBasisSwap, receive_market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeBasisSwap, pay_spread, double)
  KX_MAKER_INPUT(MakeBasisSwap, receive_spread, double)
  KX_MAKER_INPUT(MakeBasisSwap, pay_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeBasisSwap, receive_leg_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeBasisSwap, pay_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeBasisSwap, receive_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeBasisSwap, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeBasisSwap, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeBasisSwap, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeBasisSwap, end_of_month, bool)
  KX_MAKER_INPUT(MakeBasisSwap, side, core::Side)

  // Checks, in order: tenors, empty dates, then "Notional", "Start date", "Maturity date",
  // "Currency", "Pay market index", "Receive market index", "Identifier"; the legs' own failures.
  [[nodiscard]] utils::Result<BasisSwap<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> maturity_tenor;
  std::optional<double> notional;
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex> pay_market_index;
  std::optional<indices::MarketIndex> receive_market_index;
  std::optional<double> pay_spread;
  std::optional<double> receive_spread;
  std::optional<time::Frequency> pay_leg_frequency;
  std::optional<time::Frequency> receive_leg_frequency;
  // Absent: the leg's coupons keep the leg builder's day counter.
  std::optional<time::DayCounter> pay_day_counter;
  std::optional<time::DayCounter> receive_day_counter;
  std::optional<time::Calendar> calendar;
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
  // The trade's side. Absent or LongReceive: the pay leg is paid and the receive leg received;
  // PayShort reverses both sides, so a short position values as the negative of a long one. Leg
  // order and leg ids do not change.
  std::optional<core::Side> side;
};

extern template class MakeBasisSwap<double>;
extern template class MakeBasisSwap<ad::Dual>;

}  // namespace kestrix::instruments
