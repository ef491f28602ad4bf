// The floating-rate note maker: one leg of index-linked coupons over the schedule from start to
// maturity, quarterly and bullet unless told otherwise.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/fixedincome/floatingratenote.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeFloatingRateNote {
 public:
  KX_MAKER_INPUT(MakeFloatingRateNote, identifier, std::string)
  KX_MAKER_INPUT(MakeFloatingRateNote, start_date, time::Date)
  KX_MAKER_INPUT(MakeFloatingRateNote, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeFloatingRateNote, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeFloatingRateNote, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeFloatingRateNote, first_coupon_tenor, time::Period)
  KX_MAKER_INPUT(MakeFloatingRateNote, notional, double)
  KX_MAKER_INPUT(MakeFloatingRateNote, spread, double)
  KX_MAKER_INPUT(MakeFloatingRateNote, forward_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeFloatingRateNote, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFloatingRateNote, discount_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeFloatingRateNote, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeFloatingRateNote, payment_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeFloatingRateNote, payment_structure, PaymentStructure)
  KX_MAKER_INPUT(MakeFloatingRateNote, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeFloatingRateNote, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeFloatingRateNote, end_of_month, bool)
  KX_MAKER_INPUT(MakeFloatingRateNote, side, core::Side)
  KX_MAKER_INPUT(MakeFloatingRateNote, units, double)

  // Setting the date clears a first-coupon tenor.
  MakeFloatingRateNote& with_first_coupon_date(time::Date date) {
    first_coupon_date = date;
    first_coupon_tenor.reset();
    return *this;
  }

  // Checks, in order: tenors, empty dates (start, maturity, first coupon), then "Notional",
  // "Start date", "Maturity date", "Currency", "Forward index", "Identifier"; the leg's own
  // failures.
  [[nodiscard]] utils::Result<FloatingRateNote<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Date> maturity_date;
  std::optional<time::Date> first_coupon_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> maturity_tenor;
  std::optional<time::Period> first_coupon_tenor;
  std::optional<double> notional;
  std::optional<double> spread;  // 0 when absent
  std::optional<indices::MarketIndex> forward_index;
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex> discount_index;
  std::optional<time::Calendar> calendar;
  std::optional<time::Frequency> payment_frequency;   // Quarterly when absent
  std::optional<PaymentStructure> payment_structure;  // Bullet when absent
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
  std::optional<core::Side> side;  // LongReceive when absent
  std::optional<double> units;     // 100 when absent
};

extern template class MakeFloatingRateNote<double>;
extern template class MakeFloatingRateNote<ad::Dual>;

}  // namespace kestrix::instruments
