// A coupon paying a payoff of its index fixing plus a spread (caps, floors, collars).
#pragma once

#include <optional>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/payoffops.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

template <class Num>
struct OptionEmbeddedCoupon {
  std::optional<Num> fixing;  // set by its owner; no lock
  PayoffOps payoff;
  indices::MarketIndex index;
  double notional = 0.0;
  Num spread{};
  time::Date accrual_start_date;
  time::Date accrual_end_date;
  time::Date payment_date;
  // When absent, the day counter of the index's rate definition, resolved when needed.
  std::optional<time::DayCounter> day_counter;

  // The own day counter, else the index's (whose lookup error is passed on).
  [[nodiscard]] utils::Result<time::DayCounter> resolved_day_counter() const;
  // (t × notional) × (payoff(fixing) + spread) over [start, end]; NotFoundErr "Fixing not set"
  // without a fixing.
  [[nodiscard]] utils::Result<Num> accrued_amount(time::Date start, time::Date end) const;
  [[nodiscard]] utils::Result<Num> amount() const {
    return accrued_amount(accrual_start_date, accrual_end_date);
  }

  // The AD form: the spread, and the fixing when set, become tape inputs.
  [[nodiscard]] static OptionEmbeddedCoupon<ad::Dual> from(
      const OptionEmbeddedCoupon<double>& coupon);
};

extern template struct OptionEmbeddedCoupon<double>;
extern template struct OptionEmbeddedCoupon<ad::Dual>;

// A leg-level option cashflow, paid on its leg's last date.
template <class Num>
struct OptionEmbeddedCashflow {
  PayoffOps payoff;
  indices::MarketIndex index;
  Num notional{};

  // The AD form: the notional becomes a tape input.
  [[nodiscard]] static OptionEmbeddedCashflow<ad::Dual> from(
      const OptionEmbeddedCashflow<double>& cashflow);
};

extern template struct OptionEmbeddedCashflow<double>;
extern template struct OptionEmbeddedCashflow<ad::Dual>;

}  // namespace kestrix::instruments
