// The refinancing benchmark rate that a prepayment model compares with a loan's coupon rate.
#include "pricers/fixedincome/loanrefinancingbenchmark.hpp"

#include "core/marketdatahandling/forwardraterequest.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "indices/rateindex.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "pricers/fixedincome/loanpricer.hpp"
#include "time/enums.hpp"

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

utils::Result<ad::Dual> LoanRefinancingBenchmark::observe(time::Date date) {
  using utils::KXError;
  if (!index_) return std::unexpected(KXError::value_not_set("Loan refinancing benchmark index"));
  if (!tenor_) {
    KX_TRY(details, index_->rate_index_details());
    KX_TRY(tenor, benchmark_tenor(details.frequency()));
    definition_ = details.rate_definition();
    tenor_ = tenor;
  }
  KX_TRY(end, date.advance(tenor_->length, tenor_->units));
  if (!state_.market_data) return std::unexpected(KXError::value_not_set("Loan market data"));
  const bool stored = state_.anchor_fixings && date < state_.evaluation_date;
  if (stored || !curve_) {
    // A stored fixing, or the first projection with every check of the resolution.
    const core::ForwardRateRequest observation{*index_, date, date, end};
    KX_TRY(rate, observation.resolve_index_rate(*state_.market_data, state_.evaluation_date,
                                                state_.anchor_fixings));
    if (!stored) curve_.emplace(state_.market_data->elements.discount_curve(*index_)->curve());
    return rate;
  }
  // Since the first projection, the index has its curve and a tenor that ends after the start.
  ad::Dual start_df = last_end_df_;
  if (date != last_end_) KX_ASSIGN(start_df, (*curve_)->discount_factor(date));
  KX_TRY(end_df, (*curve_)->discount_factor(end));
  last_end_ = end;
  last_end_df_ = end_df;
  return core::ForwardRateRequest::projected_rate(*definition_, start_df, end_df, date, end);
}

utils::Result<ad::Dual> LoanPricer::observe_refinancing_benchmark_rate(
    const LoanValuationState& state, time::Date date) const {
  return LoanRefinancingBenchmark(refinancing_benchmark_index_, state).observe(date);
}

}  // namespace kestrix::pricers
