// The checks that accept a leg as a loan.
#include "instruments/fixedincome/loan.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <cctype>

namespace kestrix::instruments {

namespace {

// True for an empty string too, since all_of over no characters holds. The cast to unsigned char
// keeps std::isspace defined for bytes above 127.
bool is_blank(const std::string& text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

utils::Result<void> validate_coupon_balance_and_accrual_dates(
    time::Date accrual_start, time::Date accrual_end, std::optional<time::Date> previous_end,
    double expected_principal, double coupon_notional) {
  // The tolerance is relative above a principal of 1 and absolute below it: an expected principal
  // of 1,000,000 allows a gap of 1e-4, and 0.5 allows 1e-10. An empty previous_end lets the first
  // coupon start on any date.
  const bool ok =
      std::isfinite(coupon_notional) && coupon_notional > 0.0 &&
      std::abs(expected_principal - coupon_notional) <= std::max(expected_principal, 1.0) * 1e-10 &&
      accrual_start < accrual_end && (!previous_end || accrual_start == *previous_end);
  if (!ok) {
    return std::unexpected(utils::KXError::invalid_value(
        "Loan coupons must use the contractual outstanding principal and contiguous "
        "accrual periods"));
  }
  return {};
}

utils::Result<Loan> Loan::make(
    std::string identifier, Leg<ad::Dual> leg,
    std::vector<std::optional<core::ForwardRateRequest>> coupon_observations,
    std::shared_ptr<const models::PrepaymentModel> prepayment, double notional,
    LoanRepaymentStructure repayment, double recovery,
    std::optional<indices::MarketIndex> credit_index) {
  // A leg that carries its own discount index is refused, because the loan reports none and leaves
  // the choice of curve to the policy.
  if (leg.discount_index())
    return std::unexpected(
        utils::KXError::invalid_value("Loan discount curves belong to the pricing policy"));
  // !(notional > 0.0) rejects NaN as well as zero. Recovery must lie in [0, 1] inclusive. A credit
  // index, when given, must be of the Credit kind.
  if (is_blank(identifier) || !std::isfinite(notional) || !(notional > 0.0) ||
      !std::isfinite(recovery) || recovery < 0.0 || recovery > 1.0 ||
      (credit_index && credit_index->kind() != indices::MarketIndex::Credit)) {
    return std::unexpected(utils::KXError::invalid_value("Invalid loan principal or credit terms"));
  }

  // Scales with the original principal: a notional of 1,000,000 lets a redemption overshoot, or
  // the final balance stay, by up to 1e-4.
  const double tolerance = 1e-10 * notional;
  double outstanding = notional;
  time::Date previous_end = leg.first_date;
  // Counts accepted coupons and indexes coupon_observations, so that list must follow the coupons
  // in leg order.
  std::size_t k = 0;
  bool advance_seen = false;
  // The payment date of the latest accepted coupon; each redemption must fall on it.
  std::optional<time::Date> last_payment;

  // The observation of an index-linked coupon: present, on the coupon's index, with ordered dates.
  const auto check_observation = [&](const indices::MarketIndex& index,
                                     const char* missing) -> utils::Result<void> {
    // A slot past the end of the list and an empty slot both fail with the caller's message.
    if (k >= coupon_observations.size() || !coupon_observations[k])
      return std::unexpected(utils::KXError::invalid_value(missing));
    const core::ForwardRateRequest& o = *coupon_observations[k];
    // Both observation dates must be present and strictly ordered.
    if (!(o.market_index == index) || !o.observation_start || !o.observation_end ||
        !(*o.observation_start < *o.observation_end)) {
      return std::unexpected(utils::KXError::invalid_value("Invalid loan index observation"));
    }
    return {};
  };
  // The shared tail for all three coupon kinds. previous_end, last_payment and k move forward only
  // after the balance and date check passes, so a refused coupon leaves them unchanged.
  const auto accept_coupon = [&](time::Date start, time::Date end, time::Date payment,
                                 double coupon_notional) -> utils::Result<void> {
    KX_CHECK(validate_coupon_balance_and_accrual_dates(start, end, previous_end, outstanding,
                                                       coupon_notional));
    previous_end = end;
    last_payment = payment;
    ++k;
    return {};
  };

  for (const CashflowType<ad::Dual>& cashflow : leg.cashflows) {
    // Viewed as its variant base so std::get_if can pick out the alternative.
    const auto& v = static_cast<const CashflowVariant<ad::Dual>&>(cashflow);
    if (const auto* c = std::get_if<FixedRateCoupon<ad::Dual>>(&v)) {
      KX_CHECK(CashflowType<ad::Dual>::validate_coupon(cashflow));
      // A fixed coupon still uses up one slot in coupon_observations, and that slot must be empty.
      if (k >= coupon_observations.size())
        return std::unexpected(
            utils::KXError::invalid_value("Missing loan coupon observation entry"));
      if (coupon_observations[k])
        return std::unexpected(
            utils::KXError::invalid_value("Fixed coupons cannot require index observations"));
      KX_CHECK(
          accept_coupon(c->accrual_start_date, c->accrual_end_date, c->payment_date, c->notional));
    } else if (const auto* f = std::get_if<FloatingRateCoupon<ad::Dual>>(&v)) {
      KX_CHECK(CashflowType<ad::Dual>::validate_coupon(cashflow));
      KX_CHECK(check_observation(f->index, "Floating loan coupon requires an observation request"));
      KX_CHECK(
          accept_coupon(f->accrual_start_date, f->accrual_end_date, f->payment_date, f->notional));
    } else if (const auto* o = std::get_if<OptionEmbeddedCoupon<ad::Dual>>(&v)) {
      KX_CHECK(CashflowType<ad::Dual>::validate_coupon(cashflow));
      KX_CHECK(check_observation(o->index,
                                 "Bounded floating loan coupon requires an observation request"));
      KX_CHECK(
          accept_coupon(o->accrual_start_date, o->accrual_end_date, o->payment_date, o->notional));
    } else if (const auto* r = std::get_if<Redemption>(&v)) {
      // A redemption must follow a coupon in leg order and share its payment date. Example: with a
      // notional of 100 and coupons paid on two dates, redemptions of 50 on each date leave 50 and
      // then 0 outstanding.
      if (!last_payment || !std::isfinite(r->amount) || !(r->amount > 0.0) ||
          r->payment_date != *last_payment || r->amount > outstanding + tolerance) {
        return std::unexpected(
            utils::KXError::invalid_value("Invalid contractual loan redemption"));
      }
      // Clamped at zero, so an overshoot within tolerance does not leave a small negative
      // principal for the next coupon's check.
      outstanding = std::max(outstanding - r->amount, 0.0);
    } else if (const auto* a = std::get_if<Disbursement>(&v)) {
      // The advance must come before every coupon (k == 0), appear once, fall on the leg's first
      // date and equal the notional within tolerance.
      if (k != 0 || advance_seen || a->payment_date != leg.first_date ||
          !(std::abs(a->amount - notional) <= tolerance)) {
        return std::unexpected(
            utils::KXError::invalid_value("Loan leg requires one initial principal advance"));
      }
      advance_seen = true;
    } else {
      return std::unexpected(utils::KXError::invalid_value(
          "Loan legs require coupons, redemptions and an initial advance"));
    }
  }
  // After the walk the leg must hold an advance and at least one coupon, exactly one observation
  // slot per coupon, and a principal repaid to within tolerance.
  if (!advance_seen || !last_payment || k != coupon_observations.size() ||
      !(outstanding <= tolerance)) {
    return std::unexpected(
        utils::KXError::invalid_value("Loan cashflows must repay the full original principal"));
  }

  // Set to long whatever side the leg arrived with; the borrower's view is carried by
  // LoanTrade::side.
  leg.side = core::Side::LongReceive;
  // The private default constructor makes make() the only way to obtain a Loan. amortization_rate
  // is left empty here.
  Loan loan;
  loan.leg = std::move(leg);
  loan.repayment = repayment;
  loan.identifier = std::move(identifier);
  loan.coupon_observations = std::move(coupon_observations);
  loan.credit_index = std::move(credit_index);
  loan.prepayment = std::move(prepayment);
  loan.notional = notional;
  loan.recovery = recovery;
  return loan;
}

}  // namespace kestrix::instruments
