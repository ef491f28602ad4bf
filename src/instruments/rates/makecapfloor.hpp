// The cap/floor maker: one caplet or floorlet per period of the schedule from start to maturity,
// fixing on its accrual start and paying on its accrual end.
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/capfloor.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

class MakeCapFloor {
 public:
  KX_MAKER_INPUT(MakeCapFloor, identifier, std::string)
  KX_MAKER_INPUT(MakeCapFloor, start_date, time::Date)
  KX_MAKER_INPUT(MakeCapFloor, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeCapFloor, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeCapFloor, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeCapFloor, notional, double)
  KX_MAKER_INPUT(MakeCapFloor, strike, double)
  KX_MAKER_INPUT(MakeCapFloor, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeCapFloor, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeCapFloor, cap_floor_type, CapFloorType)
  KX_MAKER_INPUT(MakeCapFloor, frequency, time::Frequency)
  KX_MAKER_INPUT(MakeCapFloor, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeCapFloor, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeCapFloor, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeCapFloor, end_of_month, bool)
  KX_MAKER_INPUT(MakeCapFloor, rate_definition, rates::RateDefinition)

  // Checks, in order: tenors, empty dates, then "Notional", "Start date", "Maturity date",
  // "Strike", "Currency", "Market index", "Identifier", "CapFloorType"; the schedule builder's
  // failures unchanged; fewer than two dates ("CapFloor schedule must have at least two dates").
  // Caplet i is named "{identifier}:{start}-{end}".
  [[nodiscard]] utils::Result<CapFloor> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> maturity_tenor;
  // Required but not kept: the trade carries it.
  std::optional<double> notional;
  std::optional<double> strike;
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex> market_index;
  std::optional<CapFloorType> cap_floor_type;
  std::optional<time::Frequency> frequency;  // Quarterly when absent
  std::optional<time::Calendar> calendar;    // the null calendar when absent
  // ModifiedFollowing when absent, for every schedule date including the last.
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;  // Backward when absent
  std::optional<bool> end_of_month;
  // Only its day counter is used, as every caplet's day counter.
  std::optional<rates::RateDefinition> rate_definition;
};

}  // namespace kestrix::instruments
