// The amortising loan seen from the lender: one leg of contractual cashflows (the advance, a
// coupon per period on the outstanding principal, the scheduled redemptions), the observation
// behind every index-linked coupon, the prepayment model and the borrower's credit terms.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/marketdatahandling/forwardraterequest.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/loanrepaymentstructure.hpp"
#include "models/prepaymentmodel.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

// One coupon of a loan: a finite positive notional within max(expected, 1) × 1e-10 of the
// expected principal, a start before the end, and a start on the previous coupon's end when there
// is one; else "Loan coupons must use the contractual outstanding principal and contiguous
// accrual periods".
[[nodiscard]] utils::Result<void> validate_coupon_balance_and_accrual_dates(
    time::Date accrual_start, time::Date accrual_end, std::optional<time::Date> previous_end,
    double expected_principal, double coupon_notional);

struct Loan final : core::Discountable {
  // Accepts a leg as a loan: no discount index, sound principal and credit terms, then the
  // cashflows walked in order (one advance first, contiguous coupons on the outstanding
  // principal each with its observation, redemptions on their coupon's payment date) and the
  // whole principal repaid. Computes nothing; the leg is held long.
  [[nodiscard]] static utils::Result<Loan> make(
      std::string identifier, Leg<ad::Dual> leg,
      std::vector<std::optional<core::ForwardRateRequest>> coupon_observations,
      std::shared_ptr<const models::PrepaymentModel> prepayment, double notional,
      LoanRepaymentStructure repayment, double recovery,
      std::optional<indices::MarketIndex> credit_index);

  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::FixedIncome;
  }
  // The fixed-income discount policy picks the curve from the currency.
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return std::nullopt;
  }
  [[nodiscard]] currencies::Currency currency() const override { return leg.currency(); }

  Leg<ad::Dual> leg;
  // The initial annual all-in rate of the principal schedule; set by the loan maker.
  std::optional<double> amortization_rate;
  LoanRepaymentStructure repayment;
  std::string identifier;
  // One per coupon in leg order: none for a fixed coupon.
  std::vector<std::optional<core::ForwardRateRequest>> coupon_observations;
  std::optional<indices::MarketIndex> credit_index;  // a Credit index; none: no default
  // Shared by the loan's copies.
  std::shared_ptr<const models::PrepaymentModel> prepayment;
  double notional = 0.0;
  double recovery = 0.0;

 private:
  Loan() = default;
};

}  // namespace kestrix::instruments

namespace kestrix::instruments {

// A position in a loan: the lender's (LongReceive) or the borrower's (PayShort).
struct LoanTrade {
  Loan loan;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;

  [[nodiscard]] const std::string& identifier() const noexcept { return loan.identifier; }
  // Loans built by the maker always carry their repayment structure; a custom schedule would not.
  [[nodiscard]] const LoanRepaymentStructure* repayment_structure() const noexcept {
    return &loan.repayment;
  }
};

}  // namespace kestrix::instruments
