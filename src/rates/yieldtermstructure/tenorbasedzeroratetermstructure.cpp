// A zero-rate curve on tenor pillars.
#include "rates/yieldtermstructure/tenorbasedzeroratetermstructure.hpp"

#include <utility>

namespace kestrix::rates {

utils::Result<TenorBasedZeroRateTermStructure> TenorBasedZeroRateTermStructure::make(
    time::Date reference_date, std::vector<time::Period> tenors, std::vector<double> rates,
    RateDefinition rate_definition, math::Interpolator interpolator, bool enable_extrapolation) {
  // Turns each tenor into a date by plain period addition from the reference date, in tenor order;
  // the first tenor that leaves the date range fails the whole make.
  std::vector<time::Date> dates;
  dates.reserve(tenors.size());
  for (const time::Period& tenor : tenors) {
    KX_TRY(date, reference_date.try_add_period(tenor));
    dates.push_back(date);
  }
  // Ordering, length and rate checks are left to the dated curve, whose failure is returned as is.
  KX_TRY(curve,
         ZeroRateTermStructure<double>::make(reference_date, std::move(dates), std::move(rates),
                                             rate_definition, interpolator, enable_extrapolation));
  return TenorBasedZeroRateTermStructure(std::move(tenors), std::move(curve));
}

}  // namespace kestrix::rates
