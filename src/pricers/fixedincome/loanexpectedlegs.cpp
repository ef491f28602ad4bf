// The three expected legs of a loan valuation: contractual receipts, prepayments, recoveries.
#include <variant>

#include "pricers/fixedincome/loanpricer.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using instruments::CashflowType;
using instruments::Leg;

// An empty leg with the loan leg's currency, dates and side. Its id is the position given, and its
// cashflows are filled by the caller.
Leg<Dual> expected_leg(const instruments::LoanTrade& loan, std::uint64_t position) {
  Leg<Dual> leg;
  leg.currency_ = loan.loan.leg.currency();
  leg.asset_class_ = core::AssetClass::FixedIncome;
  leg.first_date = loan.loan.leg.first_date;
  leg.last_date = loan.loan.leg.last_date;
  leg.side = loan.side;
  leg.leg_id = position;
  return leg;
}

}  // namespace

std::vector<Leg<Dual>> LoanPricer::expected_legs(const instruments::LoanTrade& loan,
                                                 const LoanCashflows& cashflows,
                                                 std::span<const LoanExpectedPeriod> periods) {
  // Leg 0 holds receipts, leg 1 prepayments and leg 2 recoveries. Leg 0 reserves two entries per
  // period because each period can add a coupon and a redemption.
  std::vector<Leg<Dual>> legs{expected_leg(loan, 0), expected_leg(loan, 1), expected_leg(loan, 2)};
  legs[0].cashflows.reserve(2 * periods.size());
  legs[1].cashflows.reserve(periods.size());
  legs[2].cashflows.reserve(periods.size());
  for (const LoanExpectedPeriod& period : periods) {
    CashflowType<Dual> expected = cashflows[period.cashflow];
    // A copy of the period's cashflow, whose payment date is dereferenced without a check.
    const time::Date payment = *expected.payment_date();
    std::visit(
        [&](auto& c) {
          // Only alternatives with an accrual end date have their notional scaled. With weight
          // 0.9, a notional of 100 becomes 90.
          if constexpr (requires { c.accrual_end_date; }) c.notional = c.notional * period.weight;
        },
        static_cast<instruments::CashflowVariant<Dual>&>(expected));
    legs[0].cashflows.push_back(std::move(expected));
    // Zero amounts add no entry, so a leg can end with fewer cashflows than periods.
    if (period.scheduled != 0.0)
      legs[0].cashflows.push_back(instruments::Redemption{period.scheduled, payment});
    if (period.prepayment != 0.0)
      legs[1].cashflows.push_back(instruments::Redemption{period.prepayment, payment});
    if (period.recovery != 0.0)
      legs[2].cashflows.push_back(instruments::ConstantAmount{period.recovery, payment});
  }
  return legs;
}

}  // namespace kestrix::pricers
