// The conversion of a plain leg into XVA claims, one per cashflow.
#include <string>

#include "indices/rateindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "xva/makecontigentclaim.hpp"

namespace kestrix::instruments {

namespace {

// Merges the lambdas passed to it into one callable whose overloads are all of theirs, so
// std::visit below picks the lambda that matches the cashflow's alternative by overload
// resolution.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// True only for plain compounding with no lookback, no lockout, no observation shift and no
// daily-compounded spread; a floating coupon with any other overnight setup is refused rather than
// valued as a standard one.
bool standard_overnight(const OvernightCouponConventions& c) {
  return c.averaging == OvernightAveraging::Compound && c.lookback_days == 0 &&
         c.lockout_days == 0 && !c.observation_shift && !c.compound_spread_daily;
}

// The day counter of an index's rate conventions, Actual360 without them.
time::DayCounter index_day_counter(const indices::MarketIndex& index) {
  auto details = index.rate_index_details();
  return details ? details->rate_definition().day_counter()
                 : time::DayCounter(time::DayCounter::Actual360);
}

}  // namespace

// Each cashflow gives exactly one claim, in cashflow order; the first cashflow whose conversion or
// build fails ends the whole leg with that error, and the claims made so far are dropped.
template <>
utils::Result<std::vector<xva::ContingentClaim>> Leg<double>::into_contingent_claims(
    std::string_view trade_id) const {
  std::vector<xva::ContingentClaim> out;
  out.reserve(cashflows.size());
  for (const CashflowType<double>& cashflow : cashflows) {
    // A fresh builder for each cashflow, so fields set for one cashflow (fixing date, accrual
    // pair, market index) never carry over to the next.
    xva::MakeContingentClaim make;
    make.trade_id = std::string(trade_id);
    make.leg_id = leg_id;
    make.side = side;
    make.currency = currency_;
    // The leg's own market index, when it has one, takes precedence over the index the cashflow
    // quotes.
    auto indexed = [&](const indices::MarketIndex& own) {
      make.market_index = market_index ? *market_index : own;
    };
    // Principal-type flows carry their amount as notional with a unit FixedAmount, so the claim
    // pays amount × 1.0 on the date; they get no fixing or accrual dates.
    auto plain = [&](double amount, time::Date date) {
      make.notional = amount;
      make.payment_date = date;
      make.evaluation_strategy = xva::FixedAmount{1.0};
    };
    utils::Result<void> step = std::visit(
        Overloaded{
            [&](const FixedRateCoupon<double>& c) -> utils::Result<void> {
              make.notional = c.notional;
              make.payment_date = c.payment_date;
              // For example, 180 days under Actual360 gives t = 0.5, and at rate 0.04 the amount
              // is 0.02 per unit of notional, while the notional stays on the claim; with zero
              // notional the division is skipped and t·rate is used directly.
              const double t = c.rate.rate_definition.day_counter().year_fraction(
                  c.accrual_start_date, c.accrual_end_date);
              // The coupon's accrued amount per unit of notional, as the pricer computes it.
              const double amount = c.notional != 0.0
                                        ? ((t * c.notional) * c.rate.rate) / c.notional
                                        : t * c.rate.rate;
              make.evaluation_strategy = xva::FixedAmount{amount};
              make.accrual_start = c.accrual_start_date;
              make.accrual_end = c.accrual_end_date;
              return {};
            },
            [&](const FloatingRateCoupon<double>& c) -> utils::Result<void> {
              // Only coupons that carry overnight conventions are checked; a floating coupon
              // without them is converted as a term coupon that fixes at accrual start, with its
              // spread and its own day counter.
              if (c.overnight_conventions() && !standard_overnight(*c.overnight_conventions())) {
                return std::unexpected(
                    utils::KXError::not_implemented("Nonstandard overnight observation conventions "
                                                    "are not supported by XVA claim conversion"));
              }
              make.notional = c.notional;
              make.payment_date = c.payment_date;
              make.evaluation_strategy = xva::FloatingCoupon{c.spread, c.day_counter};
              indexed(c.index);
              make.fixing_date = c.accrual_start_date;
              make.accrual_start = c.accrual_start_date;
              make.accrual_end = c.accrual_end_date;
              return {};
            },
            [&](const OptionEmbeddedCoupon<double>& c) -> utils::Result<void> {
              make.notional = c.notional;
              make.payment_date = c.payment_date;
              // Unlike the floating coupon, the payoff claim takes its day counter from the
              // index's rate conventions, not from the coupon.
              make.evaluation_strategy =
                  xva::PayoffCoupon{c.payoff, c.spread, index_day_counter(c.index)};
              indexed(c.index);
              make.fixing_date = c.accrual_start_date;
              make.accrual_start = c.accrual_start_date;
              make.accrual_end = c.accrual_end_date;
              return {};
            },
            [&](const Redemption& r) -> utils::Result<void> {
              plain(r.amount, r.payment_date);
              return {};
            },
            [&](const Disbursement& d) -> utils::Result<void> {
              // Principal advanced flows against the leg's redemptions, as the cashflow pricer
              // counts it.
              plain(d.amount, d.payment_date);
              // Reverses the leg's side: LongReceive becomes PayShort, and any other side becomes
              // LongReceive.
              make.side =
                  side == core::Side::LongReceive ? core::Side::PayShort : core::Side::LongReceive;
              return {};
            },
            [&](const ConstantAmount& a) -> utils::Result<void> {
              plain(a.amount, a.payment_date);
              return {};
            },
            [&](const OptionEmbeddedCashflow<double>& c) -> utils::Result<void> {
              make.notional = c.notional;
              // These pay on the leg's last_date, and the spot payoff is observed on that same
              // date; they get no fixing or accrual dates.
              make.payment_date = last_date;
              make.evaluation_strategy = xva::SpotPayoff{c.payoff, last_date};
              indexed(c.index);
              return {};
            }},
        static_cast<const CashflowVariant<double>&>(cashflow));
    // The visit's result is checked before build, so a refused coupon returns its not_implemented
    // error rather than a missing-field error.
    KX_CHECK(std::move(step));
    KX_TRY(claim, std::move(make).build());
    out.push_back(std::move(claim));
  }
  return out;
}

}  // namespace kestrix::instruments
