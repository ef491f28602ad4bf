// Bond analytics: the records a bond evaluation builds and hands to its engine (the payments
// still to come, the valuation inputs, the per-evaluation state), the engine interface, and the
// solvers that turn payments into a Z-spread, a yield and its derivative.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/bondpricinganchor.hpp"
#include "instruments/fixedincome/bondterms.hpp"
#include "instruments/fixedincome/callschedule.hpp"
#include "rates/interestrate.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "utils/format.hpp"

namespace kestrix::pricers {

// What bond analytics read of a bond trade: its identifier and the definition its yields are
// quoted in. Both bond trade types implement it.
using BondTerms = instruments::BondTerms;

// One payment still to come: what the engines value.
template <class Num>
struct ResolvedCashflow {
  Num amount{};
  time::Date payment_date;
};

// The plain copies of AD payments: each amount's value, the same date.
[[nodiscard]] std::vector<ResolvedCashflow<double>> primal_cashflows(
    const std::vector<ResolvedCashflow<ad::Dual>>& cashflows);

// What an engine values. The curve and the leg are borrowed and must outlive the record.
template <class Num>
struct BondValuationInputs {
  // The discount curve: the plain view of the AD curve for the solves, the AD curve itself for
  // the recorded valuation.
  const rates::InterestRatesTermStructure<Num>* curve = nullptr;
  // The remaining payments, in payment-date order.
  std::vector<ResolvedCashflow<Num>> cashflows;
  // The resolved leg, in AD form in both uses: the callable engines read its redemptions.
  const instruments::Leg<ad::Dual>* leg = nullptr;
  std::vector<instruments::CallScheduleEntry> call_schedule;  // empty for a fixed-rate bond
  double units = 100.0;  // prices and call strikes are quoted per `units` of principal
  // The reference date: the settlement date in the solves, the evaluation date on the tape.
  time::Date settlement_date;
  time::DayCounter spread_day_counter = time::DayCounter::Actual365;
};

// The state of one bond evaluation. The AD numbers refer to nodes of the calling thread's tape.
struct BondState {
  std::optional<ad::Dual> pv;                  // the recorded value; set by the AD rebuild
  std::optional<ad::Dual> spread_risk_factor;  // the spread as a tape leaf; set by the AD rebuild
  // The legs the cashflow table shows: a clone of the trade's leg, then the resolved leg.
  std::vector<instruments::Leg<ad::Dual>> legs;
  std::string spread_label;  // identifier + ".ZSpread", or + ".OAS" for a bond with issuer calls
  indices::MarketIndex discount_index;
  double spread = 0.0;  // solved or anchored
  time::Date evaluation_date;
  time::Date settlement_date;
  time::DayCounter spread_day_counter = time::DayCounter::Actual365;
};

// The label of the spread's sensitivity: an option-adjusted spread for a bond with issuer calls,
// a Z-spread otherwise.
[[nodiscard]] std::string bond_spread_label(const std::string& identifier, bool has_issuer_calls);

// A bond engine values the inputs' payments at a spread, in both number forms, with its own
// model type (`Model<Num>`). The value is at the inputs' reference date, in the payments'
// currency, unsigned, and falls as the spread rises.
template <class E>
concept BondPricingEngine = requires(const E& engine, const typename E::template Model<double>& model,
                                     const typename E::template Model<ad::Dual>& ad_model,
                                     const BondValuationInputs<double>& inputs,
                                     const BondValuationInputs<ad::Dual>& ad_inputs, double spread,
                                     const ad::Dual& ad_spread) {
  { engine.value(model, inputs, spread) } -> std::same_as<utils::Result<double>>;
  { engine.value(ad_model, ad_inputs, ad_spread) } -> std::same_as<utils::Result<ad::Dual>>;
};

// ---- Remaining payments and the quoted price ----------------------------------------------

// The payments of the resolved leg strictly after settlement, disbursements left out, stably
// sorted by payment date: coupon amounts, and redemptions as fresh tape inputs. A constant
// amount or option cashflow anywhere in the leg is refused; so is a leg with nothing left to pay.
[[nodiscard]] utils::Result<std::vector<ResolvedCashflow<ad::Dual>>> remaining_cashflows(
    const instruments::Leg<ad::Dual>& leg, time::Date settlement_date);

// The redemptions paid strictly after settlement, which must be positive.
[[nodiscard]] utils::Result<double> outstanding_principal(const instruments::Leg<ad::Dual>& leg,
                                                          time::Date settlement_date);

// The dirty price of a price anchor: the dirty price itself, or the clean price plus the
// interest accrued at settlement per `units` of the outstanding principal; none for a spread.
[[nodiscard]] utils::Result<std::optional<double>> quoted_dirty_price(instruments::BondPricingAnchor::Kind kind,
                                                                      const instruments::Leg<ad::Dual>& leg,
                                                                      time::Date settlement_date, double anchor_value,
                                                                      double units, double outstanding);

// ---- Spread and yield solving --------------------------------------------------------------

// The payments discounted on the curve to the reference date t0, with a continuously compounded
// spread s over the spread day counter: Σ exp(−s·τ(t0, d)) · c · P(d) / P(t0). Fails with
// "Discount factor at valuation date must be positive"; curve failures pass unchanged.
template <class Num>
[[nodiscard]] utils::Result<Num> discounted_value(const BondValuationInputs<Num>& inputs, const Num& spread);

// (P(y), dP/dy) of the payments at the yield y under the definition, from the settlement date.
[[nodiscard]] utils::Result<std::pair<double, double>> yield_price_and_derivative(
    const std::vector<ResolvedCashflow<double>>& cashflows, time::Date settlement_date,
    const rates::RateDefinition& definition, double yield);

// The yield y with P(y) = target.
[[nodiscard]] utils::Result<double> solve_yield(const std::vector<ResolvedCashflow<double>>& cashflows,
                                                time::Date settlement_date, const rates::RateDefinition& definition,
                                                double target);

// −P′(y) / P(y) at the yield; fails with "Cannot compute duration for a zero bond price" when
// |P| is below the double epsilon.
[[nodiscard]] utils::Result<double> modified_duration(const std::vector<ResolvedCashflow<double>>& cashflows,
                                                      time::Date settlement_date,
                                                      const rates::RateDefinition& definition, double yield);

namespace detail {

// The constants shared by the spread and the yield search.
inline constexpr double kBracketStep = 0.01;
inline constexpr int kGrowthPasses = 64;
inline constexpr int kBisectionSteps = 256;
inline constexpr double kValueTolerance = 1e-12;
inline constexpr double kWidthTolerance = 1e-14;
inline constexpr double kNoProgress = 2.220446049250313e-16;
inline constexpr double kSpreadFloor = -10.0;

[[nodiscard]] utils::KXError bracket_failure(double lo, double f_lo, double hi, double f_hi);
[[nodiscard]] utils::KXError no_convergence();

// The root of a function that falls as its argument rises: the bracket [lo, hi] is widened
// (the lower end no further than `floor`, the upper end without limit) until it holds a sign
// change, then halved. `f` returns Result<double>; its first failure ends the search.
template <class F>
[[nodiscard]] utils::Result<double> falling_root(F&& f, double lo, double hi, double floor) {
  KX_TRY(f_lo, f(lo));
  KX_TRY(f_hi, f(hi));
  for (int pass = 0; pass < kGrowthPasses; ++pass) {
    if (f_hi <= 0.0 && f_lo >= 0.0) break;
    if (f_lo < 0.0) {
      // The doubling step is one fused multiply-add, as the bracket constants were fixed with it.
      const double next = std::max(std::fma(2.0, lo, -kBracketStep), floor);
      if (std::fabs(next - lo) < kNoProgress) break;  // pinned at the floor
      lo = next;
      KX_ASSIGN(f_lo, f(lo));
    }
    if (f_hi > 0.0) {
      hi = std::fma(2.0, hi, kBracketStep);
      KX_ASSIGN(f_hi, f(hi));
    }
  }
  if (std::fabs(f_lo) < kValueTolerance) return lo;
  if (std::fabs(f_hi) < kValueTolerance) return hi;
  if (!(f_hi <= 0.0) || !(f_lo >= 0.0)) return std::unexpected(bracket_failure(lo, f_lo, hi, f_hi));
  constexpr double kHuge = 8.988465674311579e307;  // beyond it lo + hi could overflow
  for (int step = 0; step < kBisectionSteps; ++step) {
    const double mid = (std::fabs(lo) > kHuge || std::fabs(hi) > kHuge) ? lo / 2.0 + hi / 2.0 : (lo + hi) / 2.0;
    KX_TRY(f_mid, f(mid));
    if (std::fabs(f_mid) < kValueTolerance) return mid;
    if (std::fabs(hi - lo) < kWidthTolerance) return mid;
    if (f_mid > 0.0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::unexpected(no_convergence());
}

}  // namespace detail

// The spread at which the engine's plain value meets the target, searched from [−0.05, 0.05]
// with the lower end held at −10 and the upper end unbounded. At most 2 + 2·64 + 256 values.
template <BondPricingEngine Engine>
[[nodiscard]] utils::Result<double> bracketed_root(const Engine& engine,
                                                   const typename Engine::template Model<double>& model,
                                                   const BondValuationInputs<double>& inputs, double target) {
  auto f = [&](double s) -> utils::Result<double> {
    KX_TRY(v, engine.value(model, inputs, s));
    return v - target;
  };
  return detail::falling_root(f, -0.05, 0.05, detail::kSpreadFloor);
}

extern template utils::Result<double> discounted_value(const BondValuationInputs<double>&, const double&);
extern template utils::Result<ad::Dual> discounted_value(const BondValuationInputs<ad::Dual>&, const ad::Dual&);

}  // namespace kestrix::pricers
