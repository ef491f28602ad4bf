// Helpers of the instrument tests: dates, coupon views and the check of a build failure.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "instruments/cashflows/cashflowtype.hpp"
#include "instruments/cashflows/leg.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments::testing {

inline time::Date d(int y, unsigned m, unsigned day) { return time::Date::from_ymd(y, m, day); }

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline const time::Period k1Y{1, time::TimeUnit::Years};

// The coupons of one kind in leg order.
template <class Coupon, class Num>
std::vector<const Coupon*> coupons(const Leg<Num>& leg) {
  std::vector<const Coupon*> out;
  for (const auto& cf : leg.cashflows) {
    if (const auto* c = std::get_if<Coupon>(&static_cast<const CashflowVariant<Num>&>(cf)))
      out.push_back(c);
  }
  return out;
}

// The accrual ends of the coupons, then "|" and the payment dates, both in leg order.
template <class Num>
std::string coupon_dates(const Leg<Num>& leg) {
  std::string ends;
  std::string payments;
  for (const auto& cf : leg.cashflows) {
    std::visit(
        [&](const auto& c) {
          if constexpr (requires { c.accrual_end_date; }) {
            ends += (ends.empty() ? "" : " ") + c.accrual_end_date.to_string();
            payments += (payments.empty() ? "" : " ") + c.payment_date.to_string();
          }
        },
        static_cast<const CashflowVariant<Num>&>(cf));
  }
  return ends + " | " + payments;
}

// The names of the cashflow kinds in leg order, with the dates of notional exchanges:
// "Disbursement@2024-01-15 Redemption@2034-01-16 FixedRateCoupon ...".
template <class Num>
std::string cashflow_kinds(const Leg<Num>& leg) {
  std::string out;
  for (const auto& cf : leg.cashflows) {
    if (!out.empty()) out += ' ';
    out += cf.name();
    if (!cf.is_coupon() && cf.payment_date()) out += "@" + cf.payment_date()->to_string();
  }
  return out;
}

// A failure's kind name and text, "Kind: text", or "ok".
template <class T>
std::string failure(const utils::Result<T>& result) {
  if (result) return "ok";
  return std::string(result.error().kind().second) + ": " + result.error().text();
}

// The failure of building the maker that `base` makes after `change`, as `failure` writes it.
template <class Maker>
std::function<std::string()> fails(Maker (*base)(), std::function<void(Maker&)> change) {
  return [base, change] {
    Maker maker = base();
    change(maker);
    return failure(maker.build());
  };
}

// A fixed coupon at `rate` (Actual/360) on the placeholder dates of a maker's coupon template.
inline CashflowType<ad::Dual> fixed_template(double rate) {
  const rates::RateDefinition act360;
  const time::Date p = template_date();
  return *fixed_cashflow<ad::Dual>(rates::InterestRate<ad::Dual>{ad::Dual(rate), act360}, p, p, p,
                                   1.0);
}

// The refusal of a maker whose dates are tenors when it is built without a context.
inline std::string unresolved(const std::string& maker) {
  return "UnresolvedProductErr: " + maker +
         " has unresolved date tenors. Supply the corresponding absolute dates or call "
         "maker.build_using(&context)";
}

}  // namespace kestrix::instruments::testing
