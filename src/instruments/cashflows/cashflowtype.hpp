// One cashflow of a leg: three coupon kinds, three plain amounts and a leg-level option
// cashflow; with the coupon templates from which makers instantiate one coupon per period.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/fixedratecoupon.hpp"
#include "instruments/cashflows/floatingratecoupon.hpp"
#include "instruments/cashflows/optionembeddedcoupon.hpp"
#include "instruments/cashflows/payoffops.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

// Principal paid back, principal advanced, any other fixed amount: plain doubles in both number
// forms, never differentiable inputs.
struct Redemption {
  double amount = 0.0;
  time::Date payment_date;
  friend bool operator==(const Redemption&, const Redemption&) = default;
};
struct Disbursement {
  double amount = 0.0;
  time::Date payment_date;
  friend bool operator==(const Disbursement&, const Disbursement&) = default;
};
struct ConstantAmount {
  double amount = 0.0;
  time::Date payment_date;
  friend bool operator==(const ConstantAmount&, const ConstantAmount&) = default;
};

// The placeholder date of the three dates of a coupon template.
[[nodiscard]] time::Date template_date();

template <class Num>
using CashflowVariant =
    std::variant<FixedRateCoupon<Num>, FloatingRateCoupon<Num>, OptionEmbeddedCoupon<Num>,
                 Redemption, Disbursement, ConstantAmount, OptionEmbeddedCashflow<Num>>;

// The variant names in variant order (also the cashflow kinds of evaluation results).
inline constexpr std::string_view kCashflowNames[] = {
    "FixedRateCoupon", "FloatingRateCoupon", "OptionEmbeddedCoupon",  "Redemption",
    "Disbursement",    "ConstantAmount",     "OptionEmbeddedCashflow"};

template <class Num>
struct CashflowType : CashflowVariant<Num> {
  using CashflowVariant<Num>::CashflowVariant;
  using CashflowVariant<Num>::operator=;

  [[nodiscard]] std::string_view name() const noexcept { return kCashflowNames[this->index()]; }
  [[nodiscard]] bool is_coupon() const noexcept { return this->index() <= 2; }
  // The payment date; none for an option cashflow, which is paid on its leg's last date.
  [[nodiscard]] std::optional<time::Date> payment_date() const;

  // The day counter that accrues a coupon: a fixed coupon's rate's, an index-linked coupon's own,
  // an option-embedded coupon's resolved one (which can fail); other cashflows have none
  // ("Coupon schedules require coupon cashflows").
  [[nodiscard]] utils::Result<time::DayCounter> coupon_day_counter() const;

  // Checks a coupon or coupon template: a finite rate or spread, a sound payoff.
  [[nodiscard]] static utils::Result<void> validate_coupon(const CashflowType& cashflow);

  // A floating coupon template on notional 1 and the placeholder dates: an index-linked coupon,
  // or with a floor and/or cap an option-embedded one whose payoff clamps the fixing at
  // floor − spread and cap − spread (the floor wrapping the cap).
  [[nodiscard]] static CashflowType<double> floating(indices::MarketIndex index, double spread,
                                                     std::optional<double> floor,
                                                     std::optional<double> cap);

  // The template's coupon for one period. The notional must be finite and positive, the start
  // before the end and the payment not before the end ("Invalid coupon notional or accrual
  // period"). A fixed template takes the given rate definition when there is one.
  [[nodiscard]] static utils::Result<CashflowType> for_period(
      const CashflowType& coupon_template, time::Date accrual_start_date,
      time::Date accrual_end_date, time::Date payment_date,
      std::optional<rates::RateDefinition> rate_definition, double notional);

  // The AD form: rates, spreads, fixings and option notionals become tape inputs; plain amounts
  // stay doubles.
  [[nodiscard]] static CashflowType<ad::Dual> from(const CashflowType<double>& cashflow);
};

// Checks the constants of a coupon payoff and the floor/cap order of a collar
// Max(Min(x, Const(cap)), Const(floor)).
[[nodiscard]] utils::Result<void> validate_coupon_payoff(const PayoffOps& payoff);

// A checked fixed coupon; the dates and notional are not checked.
template <class Num>
[[nodiscard]] utils::Result<CashflowType<Num>> fixed_cashflow(const rates::InterestRate<Num>& rate,
                                                              time::Date accrual_start_date,
                                                              time::Date accrual_end_date,
                                                              time::Date payment_date,
                                                              double notional);

// A checked floating coupon: index-linked without floor and cap, option-embedded with either
// (the caller's spread kept with its derivatives); the dates and notional are not checked.
template <class Num>
[[nodiscard]] utils::Result<CashflowType<Num>> floating_cashflow(
    const indices::MarketIndex& index, double notional, const Num& spread,
    std::optional<double> floor, std::optional<double> cap, time::Date accrual_start_date,
    time::Date accrual_end_date, time::Date payment_date);

extern template struct CashflowType<double>;
extern template struct CashflowType<ad::Dual>;
extern template utils::Result<CashflowType<double>> fixed_cashflow(
    const rates::InterestRate<double>&, time::Date, time::Date, time::Date, double);
extern template utils::Result<CashflowType<ad::Dual>> fixed_cashflow(
    const rates::InterestRate<ad::Dual>&, time::Date, time::Date, time::Date, double);
extern template utils::Result<CashflowType<double>> floating_cashflow(
    const indices::MarketIndex&, double, const double&, std::optional<double>,
    std::optional<double>, time::Date, time::Date, time::Date);
extern template utils::Result<CashflowType<ad::Dual>> floating_cashflow(
    const indices::MarketIndex&, double, const ad::Dual&, std::optional<double>,
    std::optional<double>, time::Date, time::Date, time::Date);

}  // namespace kestrix::instruments
