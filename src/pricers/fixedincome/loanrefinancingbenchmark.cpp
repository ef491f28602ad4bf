// The refinancing benchmark rate that a prepayment model compares with the loan's coupon rate.
#include "core/marketdatahandling/forwardraterequest.hpp"
#include "indices/rateindex.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "pricers/fixedincome/loanpricer.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"

namespace kestrix::pricers {
namespace {

// The observation tenor: one period of the index's frequency; none for a frequency without
// periods, which the rate resolution then refuses.
utils::Result<time::Period> benchmark_tenor(time::Frequency frequency) {
  switch (frequency) {
    case time::Frequency::NoFrequency: return time::Period(0, time::TimeUnit::Days);
    case time::Frequency::Once: return time::Period(0, time::TimeUnit::Years);
    case time::Frequency::OtherFrequency:
      return std::unexpected(
          utils::KXError::invalid_value("Refinancing benchmark index frequency"));
    default: return instruments::require_positive_schedule_period(frequency);
  }
}

}  // namespace

utils::Result<ad::Dual> LoanPricer::observe_refinancing_benchmark_rate(
    const LoanValuationState& state, time::Date date) const {
  using utils::KXError;
  if (!refinancing_benchmark_index_)
    return std::unexpected(KXError::value_not_set("Loan refinancing benchmark index"));
  KX_TRY(details, refinancing_benchmark_index_->rate_index_details());
  KX_TRY(tenor, benchmark_tenor(details.frequency()));
  KX_TRY(end, date.advance(tenor.length, tenor.units));
  const core::ForwardRateRequest observation{*refinancing_benchmark_index_, date, date, end};
  if (!state.market_data) return std::unexpected(KXError::value_not_set("Loan market data"));
  return observation.resolve_index_rate(*state.market_data, state.evaluation_date,
                                        state.anchor_fixings);
}

}  // namespace kestrix::pricers
