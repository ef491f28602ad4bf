// The fixed-rate bond maker: one received fixed leg over the schedule from start to maturity,
// semiannual and bullet unless told otherwise.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/fixedincome/fixedratebond.hpp"
#include "rates/interestrate.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
class MakeFixedRateBond {
 public:
  KX_MAKER_INPUT(MakeFixedRateBond, identifier, std::string)
  KX_MAKER_INPUT(MakeFixedRateBond, start_date, time::Date)
  KX_MAKER_INPUT(MakeFixedRateBond, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeFixedRateBond, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeFixedRateBond, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeFixedRateBond, first_coupon_tenor, time::Period)
  KX_MAKER_INPUT(MakeFixedRateBond, notional, double)
  KX_MAKER_INPUT(MakeFixedRateBond, rate, double)
  KX_MAKER_INPUT(MakeFixedRateBond, rate_definition, rates::RateDefinition)
  KX_MAKER_INPUT(MakeFixedRateBond, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeFixedRateBond, discount_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeFixedRateBond, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeFixedRateBond, payment_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeFixedRateBond, payment_structure, PaymentStructure)
  KX_MAKER_INPUT(MakeFixedRateBond, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeFixedRateBond, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeFixedRateBond, end_of_month, bool)
  KX_MAKER_INPUT(MakeFixedRateBond, units, double)

  // Setting the date clears a first-coupon tenor.
  MakeFixedRateBond& with_first_coupon_date(time::Date date) {
    first_coupon_date = date;
    first_coupon_tenor.reset();
    return *this;
  }

  // Checks, in order: tenors, empty dates (start, maturity, first coupon), then "Notional",
  // "Start date", "Maturity date", "Rate", "Rate definition", "Currency", "Identifier"; the leg's
  // own failures.
  [[nodiscard]] utils::Result<FixedRateBond<Num>> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Date> maturity_date;
  std::optional<time::Date> first_coupon_date;  // the end of a short or long first period
  std::optional<time::Period> start_tenor;
  std::optional<time::Period> maturity_tenor;
  std::optional<time::Period> first_coupon_tenor;
  std::optional<double> notional;
  std::optional<double> rate;
  std::optional<rates::RateDefinition> rate_definition;
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex> discount_index;
  std::optional<time::Calendar> calendar;
  std::optional<time::Frequency> payment_frequency;   // Semiannual when absent
  std::optional<PaymentStructure> payment_structure;  // Bullet when absent
  // Absent: the leg builder's own defaults.
  std::optional<time::BusinessDayConvention> business_day_convention;
  std::optional<time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
  std::optional<double> units;  // 100 when absent
};

extern template class MakeFixedRateBond<double>;
extern template class MakeFixedRateBond<ad::Dual>;

}  // namespace kestrix::instruments
