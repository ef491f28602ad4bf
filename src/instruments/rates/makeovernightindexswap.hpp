// The overnight-index swap maker: the effective and maturity dates from a reference date by the
// settlement conventions, one schedule per leg, and every coupon built here so that each
// overnight coupon carries the overnight conventions. Plain doubles only.
//
//   MakeOvernightIndexSwap maker(indices::MarketIndex::SOFR, reference, {5, time::TimeUnit::Years},
//   0.04); KX_TRY(swap, maker.build());
#pragma once

#include <optional>
#include <string>

#include "core/makerinput.hpp"
#include "core/trade.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/oisconventions.hpp"
#include "instruments/rates/overnightindexswap.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

// What the dates step of the maker settles.
struct OisScheduleDates {
  time::Date effective_date;
  time::Date maturity_date;
  bool end_of_month = false;

  friend bool operator==(const OisScheduleDates&, const OisScheduleDates&) = default;
};

class MakeOvernightIndexSwap {
 public:
  // Identifier "OIS", the index's default conventions, notional 1, spread 0, the fixed leg
  // received.
  MakeOvernightIndexSwap(indices::MarketIndex market_index, time::Date reference_date,
                         time::Period tenor, double fixed_rate);

  KX_MAKER_INPUT(MakeOvernightIndexSwap, identifier, std::string)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, conventions, OisConventions)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, market_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, fixed_rate, double)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, notional, double)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, spread, double)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, tenor, std::optional<time::Period>)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, effective_tenor, std::optional<time::Period>)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, first_date_tenor, std::optional<time::Period>)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, next_to_last_date_tenor, std::optional<time::Period>)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, reference_date, std::optional<time::Date>)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, effective_date, std::optional<time::Date>)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, maturity_date, std::optional<time::Date>)
  KX_MAKER_INPUT(MakeOvernightIndexSwap, side, core::Side)

  // The spot date (the anchor advanced by the settlement days, one business day at a time, on
  // the settlement calendar); the effective date (given, unadjusted; else the spot date moved
  // by the forward start and adjusted Following, Preceding for a negative period, on the
  // floating calendar); the end-of-month flag (given, else whether the effective date is the
  // last business day of its month on the floating calendar); the maturity (given, unadjusted;
  // else the effective date moved by the tenor, and for a month or year tenor under the
  // end-of-month flag the month's end adjusted Preceding). Missing calendars are the index's.
  [[nodiscard]] utils::Result<OisScheduleDates> schedule_dates(time::Date anchor) const;

  // Checks, in order: unresolved dates (a date tenor, or no usable reference or effective date);
  // empty effective or maturity dates; the index (a daily in-arrears rate index); the numbers
  // ("Invalid OIS notional, rate, or lag"); the dates; "OIS maturity must follow its effective
  // date"; the legs ("Empty OIS schedule", schedule, payment-date and coupon failures); the swap.
  [[nodiscard]] utils::Result<OvernightIndexSwap> build() const;

  std::string identifier = "OIS";
  OisConventions conventions;
  indices::MarketIndex market_index;
  double fixed_rate = 0.0;
  double notional = 1.0;
  double spread = 0.0;  // of every overnight coupon
  // The length from the effective date, used when no maturity date is given.
  std::optional<time::Period> tenor;
  // Dates still given as tenors; a build refuses them.
  std::optional<time::Period> effective_tenor;
  std::optional<time::Period> first_date_tenor;
  std::optional<time::Period> next_to_last_date_tenor;
  std::optional<time::Date> reference_date;
  std::optional<time::Date> effective_date;
  std::optional<time::Date> maturity_date;
  // The fixed leg's side; the overnight leg takes the other.
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
