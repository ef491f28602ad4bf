// The loan maker: the payment schedule, the coupon templates repeated over its periods, the index
// observation of every floating coupon from a reset schedule, the initial amortisation rate, the
// contractual principal of every period and the leg that the loan accepts. Given a market, it
// resolves date tenors and observes the first floating rate when the principal schedule needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/makeinstrument.hpp"
#include "core/makerinput.hpp"
#include "core/marketdatahandling/forwardraterequest.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/cashflowtype.hpp"
#include "instruments/fixedincome/loan.hpp"
#include "instruments/fixedincome/loanrepaymentstructure.hpp"
#include "models/prepaymentmodel.hpp"
#include "models/prepaymentmodelconfiguration.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {
class MarketDataProvider;
}  // namespace kestrix::core

namespace kestrix::instruments {

// The schedule step of a frequency: 1 year, 12/f months, 52/f weeks or 1 day; "Unsupported loan
// frequency" for NoFrequency, Once and OtherFrequency.
[[nodiscard]] utils::Result<time::Period> require_positive_schedule_period(
    time::Frequency frequency);

// The contractual principal outstanding at the start of each period, from the per-period rate
// factors: the notional throughout for a bullet, else level instalments down to zero (French) or
// to the balloon.
[[nodiscard]] utils::Result<std::vector<double>> calculate_contractual_opening_balances(
    const std::vector<double>& rate_factors, const LoanRepaymentStructure& repayment,
    double notional);

// The observation of an index for a reset date: fixed `fixing_lag` business days before it,
// starting on the reset date adjusted ModifiedFollowing and running over the index tenor (the
// index's own frequency when absent).
[[nodiscard]] utils::Result<core::ForwardRateRequest> loan_coupon_observation(
    const indices::MarketIndex& index, time::Date reset_date, std::int64_t fixing_lag,
    std::optional<time::Period> index_tenor, const time::Calendar& calendar);

// The observed rate: the stored fixing when the market anchors fixings and the fixing date is
// before its evaluation date, else the rate projected from the index's curve.
[[nodiscard]] utils::Result<double> initial_index_rate(const core::MarketDataProvider& market,
                                                       const core::ForwardRateRequest& observation);

template <class T>
[[nodiscard]] utils::Result<T> require_loan_term(const std::optional<T>& value,
                                                 std::string_view label) {
  return core::required(value, label);
}

// The largest fixing lag accepted: a reset steps back one business day at a time.
inline constexpr std::int64_t kMaxLoanFixingLag = 1000;

// An annual CPR whose date is a tenor from the loan's start.
using CprTenorPoint = std::pair<time::Period, double>;

class MakeLoan {
 public:
  KX_MAKER_INPUT(MakeLoan, identifier, std::string)
  KX_MAKER_INPUT(MakeLoan, start_date, time::Date)
  KX_MAKER_INPUT(MakeLoan, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeLoan, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeLoan, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeLoan, notional, double)
  KX_MAKER_INPUT(MakeLoan, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeLoan, coupons, std::vector<CashflowType<ad::Dual>>)
  KX_MAKER_INPUT(MakeLoan, repayment, LoanRepaymentStructure)
  KX_MAKER_INPUT(MakeLoan, payment_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeLoan, fixing_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeLoan, index_tenor, time::Period)
  KX_MAKER_INPUT(MakeLoan, fixing_lag, std::int64_t)
  KX_MAKER_INPUT(MakeLoan, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeLoan, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeLoan, prepayment, models::PrepaymentModelConfiguration)
  KX_MAKER_INPUT(MakeLoan, prepayment_tenor_points, std::vector<CprTenorPoint>)
  KX_MAKER_INPUT(MakeLoan, prepayment_model, std::shared_ptr<const models::PrepaymentModel>)
  KX_MAKER_INPUT(MakeLoan, credit_index, indices::MarketIndex)
  KX_MAKER_INPUT(MakeLoan, recovery, double)

  MakeLoan& with_initial_amortization_rate(double rate) {
    amortization_rate = rate;
    return *this;
  }

  // Checks, in order: tenors; a missing initial floating observation; empty dates; "Loan
  // identifier", "Loan start date", "Loan maturity date", "Loan notional", "Loan currency"; the
  // terms; the frequencies, index tenor and fixing lag; the schedule; the coupon list; then
  // observations, principal schedule and the loan's own checks.
  [[nodiscard]] utils::Result<Loan> build() const;
  // Resolves the tenors against the market's evaluation date (the maturity from the resolved
  // start), dates the tenor CPR points, observes the first floating rate when needed, and builds.
  // The maker itself is not changed.
  [[nodiscard]] utils::Result<Loan> build_using(const core::MarketDataProvider& market) const;
  // False while a tenor is unresolved or an amortising loan lacks its first floating rate.
  [[nodiscard]] bool is_resolved() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;
  std::optional<time::Period> start_tenor;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> maturity_tenor;
  std::optional<double> notional;
  std::optional<currencies::Currency> currency;
  // Coupon templates; period i takes entry i, the last repeating to maturity.
  std::vector<CashflowType<ad::Dual>> coupons;
  std::optional<LoanRepaymentStructure> repayment;   // French when absent
  std::optional<time::Frequency> payment_frequency;  // Monthly when absent
  // Absent: per index, its own frequency, or the payment frequency for a daily index.
  std::optional<time::Frequency> fixing_frequency;
  std::optional<time::Period> index_tenor;  // the index's own frequency when absent
  std::optional<std::int64_t> fixing_lag;   // business days; 0 when absent
  std::optional<time::Calendar> calendar;   // the null calendar when absent
  std::optional<time::BusinessDayConvention> business_day_convention;  // Unadjusted when absent
  std::optional<double> amortization_rate;  // from the first coupon when absent
  std::optional<models::PrepaymentModelConfiguration> prepayment;  // no prepayment when absent
  // Annual CPR points dated by tenors from the start date.
  std::vector<CprTenorPoint> prepayment_tenor_points;
  // Shared with the loans built; replaces `prepayment` when given.
  std::shared_ptr<const models::PrepaymentModel> prepayment_model;
  std::optional<indices::MarketIndex> credit_index;
  std::optional<double> recovery;  // 0.4 when absent

 private:
  [[nodiscard]] bool needs_initial_observation() const;
};

}  // namespace kestrix::instruments
