// Bond analytics: the records a bond evaluation builds and hands to its engine (the payments
// still to come, the valuation inputs, the per-evaluation state), the engine interface, and the
// solvers that turn payments into a Z-spread, a yield and its derivative.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "ad/tape.hpp"
#include "core/request.hpp"
#include "core/trade.hpp"
#include "core/evaluationresults.hpp"
#include "core/collateral.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricer.hpp"
#include "core/pricerstate.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/bondpricinganchor.hpp"
#include "instruments/fixedincome/bondterms.hpp"
#include "instruments/fixedincome/callschedule.hpp"
#include "instruments/fixedincome/fixedratebond.hpp"
#include "instruments/fixedincome/steppedcouponbond.hpp"
#include "rates/yieldtermstructure/primalcurve.hpp"
#include "rates/interestrate.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "utils/format.hpp"
#include "utils/interrupt.hpp"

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
  // For the solves on plain numbers: each payment's amount times P(d) / P(t0) and its spread time
  // τ(t0, d), which no spread changes; empty when not prepared.
  std::vector<std::pair<double, double>> spread_terms;
};

// The state of one bond evaluation: the prepared market data and its lookups come from the
// common pricer state. The AD numbers refer to nodes of the calling thread's tape.
struct BondState : core::PricerState {
  std::optional<ad::Dual> pv;                  // the recorded value; set by the AD rebuild
  std::optional<ad::Dual> spread_risk_factor;  // the spread as a tape leaf; set by the AD rebuild
  // The legs the cashflow table shows: the resolved leg, set by the AD rebuild (none when no
  // table is asked of a leg that needed no resolution).
  std::vector<instruments::Leg<ad::Dual>> legs;
  std::string spread_label;  // identifier + ".ZSpread", or + ".OAS" for a bond with issuer calls
  indices::MarketIndex discount_index;
  double spread = 0.0;  // solved or anchored
  time::Date evaluation_date;
  time::Date settlement_date;
  time::DayCounter spread_day_counter = time::DayCounter::Actual365;
  // The first sweep's answer: a second sweep would add into the adjoints the first one left.
  std::optional<core::SensitivityMap> swept;
};

// The label of the spread's sensitivity: an option-adjusted spread for a bond with issuer calls,
// a Z-spread otherwise.
[[nodiscard]] std::string bond_spread_label(const std::string& identifier, bool has_issuer_calls);

// A bond engine values the inputs' payments at a spread, in both number forms, with its own
// model type (`Model<Num>`). The value is at the inputs' reference date, in the payments'
// currency, unsigned, and falls as the spread rises.
template <class E>
concept BondPricingEngine = requires(const E& engine,
                                     const typename E::template Model<double>& model,
                                     const typename E::template Model<ad::Dual>& ad_model,
                                     const BondValuationInputs<double>& inputs,
                                     const BondValuationInputs<ad::Dual>& ad_inputs, double spread,
                                     const ad::Dual& ad_spread) {
  { engine.value(model, inputs, spread) } -> std::same_as<utils::Result<double>>;
  { engine.value(ad_model, ad_inputs, ad_spread) } -> std::same_as<utils::Result<ad::Dual>>;
};

// What an engine's `prepare` hands back: the market data its request was answered with, and
// its model in double form.
template <class Model>
struct PreparedBond {
  core::MarketData market_data;
  Model model;
};

// A bond engine for one trade type: besides valuing, it states and fetches the market data the
// trade needs (`prepare`), converts its model to AD form once the market's pillars are on the
// tape (`ad_model`) and holds the discount policy the caller installs.
template <class E, class Trade>
concept BondPricingEngineFor = BondPricingEngine<E> &&
    requires(const E& engine, const Trade& trade, const indices::MarketIndex& index,
             const core::MarketDataProvider& provider,
             const typename E::template Model<double>& model, const core::MarketData& market) {
  {
    engine.prepare(trade, index, provider)
    } -> std::same_as<utils::Result<PreparedBond<typename E::template Model<double>>>>;
  {
    engine.ad_model(model, market)
    } -> std::same_as<utils::Result<typename E::template Model<ad::Dual>>>;
  { engine.discount_policy() } -> std::same_as<const core::DiscountPolicy*>;
};

// ---- Market data and fixings ---------------------------------------------------------------

// What a bond leg needs of the market: the discount curve, then one curve per further coupon
// index in leg order; a fixing per index-linked coupon that accrues from before the evaluation
// date; one FX request for the leg's currency.
[[nodiscard]] core::MarketDataRequest contractual_market_request(
    const instruments::Leg<ad::Dual>& leg, const indices::MarketIndex& discount_index,
    time::Date evaluation_date);

// The fixing of an index-linked coupon: the stored fixing of its accrual start when that is
// before the evaluation date (a fresh tape leaf, reported by no sensitivity), else the forward
// rate of the index's curve over the accrual period under the index's rate definition.
[[nodiscard]] utils::Result<ad::Dual> resolve_coupon_fixing(const core::MarketData& market,
                                                            const indices::MarketIndex& index,
                                                            time::Date accrual_start,
                                                            time::Date accrual_end,
                                                            time::Date evaluation_date);

// A copy of the leg with every index-linked coupon's fixing resolved, paid or not.
[[nodiscard]] utils::Result<instruments::Leg<ad::Dual>> resolve_leg(
    const instruments::Leg<ad::Dual>& leg, const core::MarketData& market,
    time::Date evaluation_date);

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
[[nodiscard]] utils::Result<std::optional<double>> quoted_dirty_price(
    instruments::BondPricingAnchor::Kind kind, const instruments::Leg<ad::Dual>& leg,
    time::Date settlement_date, double anchor_value, double units, double outstanding);

// ---- Spread and yield solving --------------------------------------------------------------

// The payments discounted on the curve to the reference date t0, with a continuously compounded
// spread s over the spread day counter: Σ exp(−s·τ(t0, d)) · c · P(d) / P(t0). Fails with
// "Discount factor at valuation date must be positive"; curve failures pass unchanged.
template <class Num>
[[nodiscard]] utils::Result<Num> discounted_value(const BondValuationInputs<Num>& inputs,
                                                  const Num& spread);

// Fills the inputs' spread terms from their curve and payments; leaves them empty when a discount
// factor fails or P(t0) is not positive, so that the valuation reports it.
void prepare_spread_terms(BondValuationInputs<double>& inputs);

// (P(y), dP/dy) of the payments at the yield y under the definition, from the settlement date.
[[nodiscard]] utils::Result<std::pair<double, double>> yield_price_and_derivative(
    const std::vector<ResolvedCashflow<double>>& cashflows, time::Date settlement_date,
    const rates::RateDefinition& definition, double yield);

// The yield y with P(y) = target.
[[nodiscard]] utils::Result<double> solve_yield(
    const std::vector<ResolvedCashflow<double>>& cashflows, time::Date settlement_date,
    const rates::RateDefinition& definition, double target);

// −P′(y) / P(y) at the yield; fails with "Cannot compute duration for a zero bond price" when
// |P| is below the double epsilon.
[[nodiscard]] utils::Result<double> modified_duration(
    const std::vector<ResolvedCashflow<double>>& cashflows, time::Date settlement_date,
    const rates::RateDefinition& definition, double yield);

// Each payment's time from settlement under the yield's day counter: what the yield search and
// the duration read of the dates, the same at every yield.
[[nodiscard]] std::vector<double> yield_times(std::span<const ResolvedCashflow<double>> cashflows,
                                              time::Date settlement_date,
                                              const rates::RateDefinition& definition);

// The same from the times read once for the payments, so that an evaluation asking for both
// reads them once.
[[nodiscard]] utils::Result<double> solve_yield(std::span<const ResolvedCashflow<double>> cashflows,
                                                std::span<const double> times,
                                                const rates::RateDefinition& definition,
                                                double target);
[[nodiscard]] utils::Result<double> modified_duration(
    std::span<const ResolvedCashflow<double>> cashflows, std::span<const double> times,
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
// The halving steps ask whether the caller's run was stopped before every this many values of f.
inline constexpr unsigned kEvaluationsPerPoll = 8;

[[nodiscard]] utils::KXError bracket_failure(double lo, double f_lo, double hi, double f_hi);
[[nodiscard]] utils::KXError no_convergence();

// A cheap reading of Σ a_i·exp(k_i·r) − target at the many r of one search, to screen its steps
// (see `falling_root`). The terms are fixed for the search: their steps k_i − k_{i−1} are sorted
// once into a few classes (steps within 1e-13 of their size count as one, as differences of
// rounded times are rarely equal to the bit), so that a reading costs one exponential per class
// and a product per term. With every |k_i·r| under 50 and at most 1,000 terms the reading is
// within 2e-11 of the sum taken term by term relative to Σ|a_i|·exp(k_i·r); `sign` settles only
// when the reading lies further than 1e-9 of that scale (plus the value tolerance) from the
// target, where the exact sum can neither be on the other side nor within the tolerance.
class CheapSum {
 public:
  static constexpr std::size_t kMostTerms = 1'000;
  static constexpr std::size_t kMostClasses = 4;

  // `term(i)` gives (a_i, k_i), k moving one way; terms that do not fit leave it unusable.
  template <class Term>
  CheapSum(std::size_t n, Term&& term) {
    if (n == 0 || n > kMostTerms) return;
    for (std::size_t i = 0; i < n; ++i) {
      const auto [a, k] = term(i);
      if (!std::isfinite(k)) return;
      amount_[i] = a;
      largest_ = std::max(largest_, std::fabs(k));
      const double step = k - last_;
      last_ = k;
      if (i == 0) {
        first_ = k;
        kind_[i] = 0;
        continue;
      }
      if (step == 0.0) {
        kind_[i] = 0;
        continue;
      }
      std::size_t c = 0;
      while (c < classes_ && !(std::fabs(step_[c] - step) <= 1e-13 * std::fabs(step))) ++c;
      if (c == kMostClasses) return;
      if (c == classes_) step_[classes_++] = step;
      kind_[i] = static_cast<std::uint8_t>(c + 1);
    }
    n_ = n;
  }

  // The sign of the sum less the target when the reading settles it, else 0.
  [[nodiscard]] int sign(double r, double target) const;

 private:
  std::size_t n_ = 0;  // 0: unusable
  std::size_t classes_ = 0;
  double first_ = 0.0;
  double last_ = 0.0;
  double largest_ = 0.0;
  std::array<double, kMostClasses> step_{};
  std::array<std::uint8_t, kMostTerms> kind_;  // 0: the factor of the term before; c: step c − 1
  std::array<double, kMostTerms> amount_;
};

// What a search knows of f at a point without evaluating it: the sign f certainly has there,
// with |f| certainly at least the value tolerance and f certain not to fail; 0 when unsure.
inline int no_screen(double) { return 0; }

// The root of a function that falls as its argument rises: the bracket [lo, hi] is widened
// (the lower end no further than `floor`, the upper end without limit) until it holds a sign
// change, then halved. `f` returns Result<double>; its first failure ends the search, and so does
// a stop of the caller's run (utils/interrupt.hpp) before f is asked again. A halving step
// whose midpoint `screen` settles takes the step f would have taken, without evaluating f; once
// the screen cannot settle a step, the later ones, nearer the root, are left to f.
template <class F, class Screen = int (*)(double)>
[[nodiscard]] utils::Result<double> falling_root(F&& f, double lo, double hi, double floor,
                                                 Screen&& screen = no_screen) {
  KX_TRY(f_lo, f(lo));
  KX_TRY(f_hi, f(hi));
  for (int pass = 0; pass < kGrowthPasses; ++pass) {
    if (f_hi <= 0.0 && f_lo >= 0.0) break;
    KX_CHECK(utils::check_interrupt());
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
  bool screening = true;
  unsigned evaluated = 0;
  for (int step = 0; step < kBisectionSteps; ++step) {
    const double mid =
        (std::fabs(lo) > kHuge || std::fabs(hi) > kHuge) ? lo / 2.0 + hi / 2.0 : (lo + hi) / 2.0;
    const int settled = screening ? screen(mid) : 0;
    bool root_above = settled > 0;
    if (settled == 0) {
      screening = false;
      // Asking the host costs about what a short bond's f does: every eighth f is soon enough.
      if (evaluated++ % kEvaluationsPerPoll == 0) KX_CHECK(utils::check_interrupt());
      KX_TRY(f_mid, f(mid));
      if (std::fabs(f_mid) < kValueTolerance) return mid;
      root_above = f_mid > 0.0;
    }
    if (std::fabs(hi - lo) < kWidthTolerance) return mid;
    if (root_above) {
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
// An engine whose value is `discounted_value` itself says so (`kValueIsDiscounted`), so that a
// cheaper value settles the search steps far from the root.
template <BondPricingEngine Engine>
[[nodiscard]] utils::Result<double> bracketed_root(
    const Engine& engine, const typename Engine::template Model<double>& model,
    const BondValuationInputs<double>& inputs, double target) {
  auto f = [&](double s) -> utils::Result<double> {
    KX_TRY(v, engine.value(model, inputs, s));
    return v - target;
  };
  if constexpr (requires { requires Engine::kValueIsDiscounted; }) {
    // The prepared terms are the value's sum: Σ (c·P/P0)·exp(−τ·s). None prepared: no screen.
    const auto& terms = inputs.spread_terms;
    const detail::CheapSum cheap(terms.size(), [&](std::size_t i) {
      return std::pair{terms[i].first, -terms[i].second};
    });
    auto screen = [&](double s) { return cheap.sign(s, target); };
    return detail::falling_root(f, -0.05, 0.05, detail::kSpreadFloor, screen);
  } else {
    return detail::falling_root(f, -0.05, 0.05, detail::kSpreadFloor);
  }
}

extern template utils::Result<double> discounted_value(const BondValuationInputs<double>&,
                                                       const double&);
extern template utils::Result<ad::Dual> discounted_value(const BondValuationInputs<ad::Dual>&,
                                                         const ad::Dual&);

// ---- Sensitivities and the cashflow table --------------------------------------------------

// One backward sweep from the recorded value: the pillars of every discount curve (0 for a
// pillar the valuation never reached), volatility surface and cube, then the spread, then the FX
// rates; equal labels summed at the place of the first. A repeated request returns the first map.
[[nodiscard]] utils::Result<core::SensitivityMap> sensitivities(BondState& state);

// Every cashflow of the state's legs, past and future, undiscounted, signed by the leg's side,
// with the coupon facts of each coupon row.
[[nodiscard]] utils::Result<core::CashflowsTable> bond_cashflows_table(const BondState& state);

namespace detail {

// What every bond engine holds and answers alike: the discount policy the caller installs, and
// the cashflow table, which describes the bond and so has the same rows whatever the engine.
class BondEngineBase {
 public:
  template <class Trade>
  [[nodiscard]] utils::Result<core::CashflowsTable> handle_cashflows(const Trade&,
                                                                     const BondState& state) const {
    return bond_cashflows_table(state);
  }

  // Replaces the policy held before.
  void set_discount_policy(std::unique_ptr<core::DiscountPolicy> policy) {
    discount_policy_ = std::move(policy);
  }
  [[nodiscard]] const core::DiscountPolicy* discount_policy() const {
    return discount_policy_.get();
  }

 private:
  std::unique_ptr<core::DiscountPolicy> discount_policy_;
};

}  // namespace detail

// ---- The evaluation frame ------------------------------------------------------------------

namespace detail {

// What the frame reads of the two bond trade types.
inline const instruments::Leg<ad::Dual>& bond_leg(
    const instruments::FixedRateBondTrade<ad::Dual>& t) {
  return t.bond.leg;
}
inline const instruments::Leg<ad::Dual>& bond_leg(const instruments::SteppedCouponBondTrade& t) {
  return t.bond.leg;
}
inline double bond_units(const instruments::FixedRateBondTrade<ad::Dual>& t) {
  return t.bond.units;
}
inline double bond_units(const instruments::SteppedCouponBondTrade& t) { return t.bond.units; }
inline std::vector<instruments::CallScheduleEntry> bond_calls(
    const instruments::FixedRateBondTrade<ad::Dual>&) {
  return {};
}
inline std::vector<instruments::CallScheduleEntry> bond_calls(
    const instruments::SteppedCouponBondTrade& t) {
  return t.bond.call_schedule;
}
template <class Trade>
inline constexpr bool kSteppedCoupon = std::is_same_v<Trade, instruments::SteppedCouponBondTrade>;

// The anchor and the requests must name the spread that fits the bond.
[[nodiscard]] utils::Result<void> check_spread_kind(bool stepped_coupon, bool has_calls,
                                                    instruments::BondPricingAnchor::Kind anchor,
                                                    std::span<const core::Request> requests);

}  // namespace detail

// The payments a leg owes after settlement when the leg alone decides them (no index-linked
// coupon), made as constants so that a caller may keep them for its evaluations on that date;
// none otherwise, or when resolving fails (the evaluation then reports why).
struct SettledPayments {
  time::Date settlement_date;
  std::vector<ResolvedCashflow<ad::Dual>> cashflows;
};

[[nodiscard]] std::optional<SettledPayments> settled_payments(
    const instruments::Leg<ad::Dual>& leg, time::Date settlement_date);

// A bond trade as a market cache keeps it between the trade's evaluations on one date.
template <class Trade>
struct ResolvedBondTrade {
  Trade trade;
  std::optional<SettledPayments> payments;
};

template <class Trade>
[[nodiscard]] ResolvedBondTrade<Trade> resolve_bond_trade(Trade trade,
                                                          time::Date evaluation_date) {
  const time::Date settlement_date = trade.settlement_date.value_or(evaluation_date);
  std::optional<SettledPayments> payments =
      settled_payments(detail::bond_leg(trade), settlement_date);
  return {std::move(trade), std::move(payments)};
}

// Records the bond's value once on a fresh tape at the state's spread, as seen from the
// evaluation date, signed by the side and in the market's base currency; stores it, the spread
// leaf and the resolved leg in the state. Recording stops on every exit. Without `record` the
// tape is emptied all the same and the value computed off it, for requests that never sweep.
// `resolved_before`, when given, is used instead of resolving the leg again: the caller passes it
// off the tape, or for payments that read nothing of the market.
// The resolved leg of a bond and its payments after settlement. No leg: the trade's own, which
// has no index-linked coupon to resolve and no cashflow table to show it.
struct ResolvedBond {
  std::optional<instruments::Leg<ad::Dual>> leg;
  std::vector<ResolvedCashflow<ad::Dual>> payments;
};

template <class Engine, class Trade>
  requires BondPricingEngineFor<Engine, Trade>
[[nodiscard]] utils::Result<double> build_ad_value(
    const Engine& engine, const Trade& trade, BondState& state,
    const typename Engine::template Model<double>& model, bool record = true,
    std::optional<ResolvedBond> resolved_before = std::nullopt) {
  ad::Tape::start_recording_fwd();
  ad::Tape::set_mark_fwd();
  if (!record) ad::Tape::stop_recording_fwd();
  auto recorded = [&]() -> utils::Result<double> {
    // Off the tape the pillars' nodes are never read: their values are all the valuation needs.
    if (record) state.put_pillars_on_tape();
    if (!state.market_data)
      return std::unexpected(utils::KXError::value_not_set("Bond market data"));
    const core::MarketData& market = *state.market_data;
    if (record) {
      for (const auto& [index, cube] : market.elements.volatility_cubes)
        cube.cube_mut()->put_pillars_on_tape();
    }
    KX_TRY(ad_model, engine.ad_model(model, market));
    ad::Dual spread = ad::Dual::new_leaf(state.spread);
    const instruments::Leg<ad::Dual>& leg = detail::bond_leg(trade);
    auto resolve = [&]() -> utils::Result<ResolvedBond> {
      if (resolved_before) return std::move(*resolved_before);
      KX_TRY(resolved_leg, resolve_leg(leg, market, state.evaluation_date));
      KX_TRY(remaining, remaining_cashflows(resolved_leg, state.settlement_date));
      return ResolvedBond{std::move(resolved_leg), std::move(remaining)};
    };
    KX_TRY(bundle, resolve());
    const instruments::Leg<ad::Dual>& resolved = bundle.leg ? *bundle.leg : leg;
    std::vector<ResolvedCashflow<ad::Dual>>& payments = bundle.payments;
    const core::DiscountCurveElement* element =
        market.elements.discount_curve(state.discount_index);
    if (element == nullptr)
      return std::unexpected(utils::KXError::not_found("Bond discount curve"));
    const auto curve = element->curve();
    BondValuationInputs<ad::Dual> inputs;
    inputs.curve = &*curve;
    inputs.cashflows = std::move(payments);
    inputs.leg = &resolved;
    inputs.call_schedule = detail::bond_calls(trade);
    inputs.units = detail::bond_units(trade);
    inputs.settlement_date = state.evaluation_date;
    inputs.spread_day_counter = state.spread_day_counter;
    KX_TRY(value, engine.value(ad_model, inputs, spread));
    ad::Dual pv = value * core::sign(trade.side);
    state.legs.clear();
    if (bundle.leg) {
      bundle.leg->side = trade.side;
      state.legs.push_back(std::move(*bundle.leg));
    }
    const currencies::Currency currency = leg.currency();
    if (market.base_currency != currency) {
      KX_TRY(rate, state.get_exchange_rate(currency, market.base_currency));
      pv = pv * rate;
    }
    state.pv = pv;
    state.spread_risk_factor = std::move(spread);
    return pv.value();
  }();
  ad::Tape::stop_recording_fwd();
  return recorded;
}

namespace detail {

// The answers of one bond evaluation: the value, the spread and the yield are settled before the
// requests are read, the duration, sensitivities and cashflow table are made when asked; bonds
// have no fair rate.
template <class Engine>
struct BondAnswers {
  const Engine& engine;
  double price;
  double spread;
  double yield;
  const std::vector<ResolvedCashflow<double>>& payments;
  // The payments' yield times; read whenever a yield or a duration is asked for.
  std::span<const double> times;
  // Present whenever a yield or a duration is asked for.
  const std::optional<rates::RateDefinition>& definition;

  template <class Trade>
  [[nodiscard]] utils::Result<double> handle_value(const Trade&, BondState&) const {
    return price;
  }
  template <class Trade>
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(const Trade&,
                                                                         BondState& state) const {
    return sensitivities(state);
  }
  template <class Trade>
  [[nodiscard]] utils::Result<core::CashflowsTable> handle_cashflows(const Trade& trade,
                                                                     BondState& state) const {
    return engine.handle_cashflows(trade, state);
  }
  // The Z-spread and the OAS are both the solved or anchored spread.
  template <class Trade>
  [[nodiscard]] utils::Result<double> handle_bond_measure(const Trade&, BondState&,
                                                          core::Request::Kind kind) const {
    if (kind == core::Request::Kind::YieldToMaturity) return yield;
    if (kind == core::Request::Kind::ModifiedDuration)
      return modified_duration(payments, times, *definition, yield);
    return spread;
  }
};

}  // namespace detail

// Values a bond trade from its pricing anchor with the engine and answers the requests in list
// order. Every failure ends the evaluation with no partial result. `settled`, when given, holds
// the trade's payments already resolved for a settlement date.
template <class Engine, class Trade>
  requires BondPricingEngineFor<Engine, Trade>
[[nodiscard]] utils::Result<core::EvaluationResults> evaluate_bond(
    const Engine& engine, const Trade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& provider, const SettledPayments* settled = nullptr) {
  using Kind = instruments::BondPricingAnchor::Kind;
  constexpr bool stepped = detail::kSteppedCoupon<Trade>;
  const instruments::BondPricingAnchor anchor = trade.pricing_anchor;
  KX_CHECK(anchor.validate());
  const std::vector<instruments::CallScheduleEntry> calls = detail::bond_calls(trade);
  const bool has_calls = !calls.empty();
  KX_CHECK(detail::check_spread_kind(stepped, has_calls, anchor.kind, requests));

  const time::Date evaluation_date = provider.evaluation_date();
  const time::Date settlement_date = trade.settlement_date.value_or(evaluation_date);
  if (settlement_date < evaluation_date) {
    return std::unexpected(
        utils::KXError::invalid_value("Bond settlement date cannot precede the evaluation date"));
  }
  if (stepped && has_calls && settlement_date != evaluation_date) {
    return std::unexpected(utils::KXError::invalid_value(
        "Callable-bond lattice settlement must equal the context evaluation date"));
  }

  const core::DiscountPolicy* policy = engine.discount_policy();
  if (policy == nullptr)
    return std::unexpected(utils::KXError::value_not_set("Bond discount policy"));
  const instruments::Leg<ad::Dual>& leg = detail::bond_leg(trade);
  KX_TRY(discount_index, policy->accept(leg));
  // Read in place: the market data is moved once, into the state.
  auto prepared_result = engine.prepare(trade, discount_index, provider);
  if (!prepared_result) return std::unexpected(std::move(prepared_result).error());
  auto& prepared = *prepared_result;

  const core::DiscountCurveElement* element =
      prepared.market_data.elements.discount_curve(discount_index);
  if (element == nullptr) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("Discount curve not found for index {}", discount_index.to_string())));
  }
  std::optional<time::DayCounter> spread_day_counter = trade.spread_day_counter;
  if (!spread_day_counter) spread_day_counter = element->curve()->day_counter();
  const time::DayCounter spread_dc = spread_day_counter.value_or(time::DayCounter::Actual365);

  const bool tabulates = std::ranges::any_of(requests, [](const core::Request& r) {
    return r.kind() == core::Request::Kind::Cashflows;
  });
  // Settled payments mean a leg without index-linked coupons, its own resolution: a copy is made
  // only for the cashflow table.
  const bool reuses = settled != nullptr && settled->settlement_date == settlement_date;
  std::optional<instruments::Leg<ad::Dual>> resolved_copy;
  if (!reuses || tabulates)
    KX_ASSIGN(resolved_copy, resolve_leg(leg, prepared.market_data, evaluation_date));
  const instruments::Leg<ad::Dual>& resolved = resolved_copy ? *resolved_copy : leg;
  std::vector<ResolvedCashflow<ad::Dual>> ad_payments;
  if (reuses) {
    ad_payments = settled->cashflows;
  } else {
    KX_ASSIGN(ad_payments, remaining_cashflows(resolved, settlement_date));
  }
  const double units = detail::bond_units(trade);

  const bool wants_yield = std::ranges::any_of(requests, [](const core::Request& r) {
    return r.kind() == core::Request::Kind::YieldToMaturity ||
           r.kind() == core::Request::Kind::ModifiedDuration;
  });
  double spread = anchor.value;
  double settlement_value = 0.0;
  KX_TRY(outstanding, outstanding_principal(resolved, settlement_date));
  KX_TRY(dirty, quoted_dirty_price(anchor.kind, resolved, settlement_date, anchor.value, units,
                                   outstanding));
  const bool solves = anchor.kind == Kind::CleanPrice || anchor.kind == Kind::DirtyPrice;
  std::vector<ResolvedCashflow<double>> payments;
  // A spread given by the anchor and no yield asked: nothing is valued on doubles.
  if (solves || wants_yield) {
    payments = primal_cashflows(ad_payments);
    // The double view reads the AD curve under its shared lock for the whole solve.
    const auto curve = element->curve();
    const rates::PrimalCurve primal(*curve);
    BondValuationInputs<double> inputs;
    inputs.curve = &primal;
    inputs.cashflows = payments;
    inputs.leg = &resolved;
    inputs.call_schedule = calls;
    inputs.units = units;
    inputs.settlement_date = settlement_date;
    inputs.spread_day_counter = spread_dc;
    prepare_spread_terms(inputs);

    if (solves) {
      if (!dirty) return std::unexpected(utils::KXError::value_not_set("Dirty settlement value"));
      KX_ASSIGN(spread,
                bracketed_root(engine, prepared.model, inputs, outstanding * *dirty / units));
    }
    // Only the yield reads the settlement value: a callable bond, which has none, is valued
    // once, on the tape.
    if (wants_yield) KX_ASSIGN(settlement_value, engine.value(prepared.model, inputs, spread));
  }

  std::optional<rates::RateDefinition> definition;
  if (wants_yield) KX_ASSIGN(definition, trade.yield_rate_definition());

  const std::string identifier = trade.identifier();
  BondState state;
  state.market_data = std::move(prepared.market_data);
  state.spread_label = bond_spread_label(identifier, stepped && has_calls);
  state.discount_index = discount_index;
  state.spread = spread;
  state.evaluation_date = evaluation_date;
  state.settlement_date = settlement_date;
  state.spread_day_counter = spread_dc;

  const bool sweeps = std::ranges::any_of(requests, [](const core::Request& r) {
    return r.kind() == core::Request::Kind::Sensitivities;
  });
  // Off the tape the leg resolved above is the same numbers; settled payments read nothing of
  // the market, so that the tape needs no fresh resolution of them either.
  std::optional<ResolvedBond> resolved_before;
  if (!sweeps || reuses) resolved_before = ResolvedBond{std::move(resolved_copy), std::move(ad_payments)};
  KX_TRY(price,
         build_ad_value(engine, trade, state, prepared.model, sweeps, std::move(resolved_before)));
  double yield = 0.0;
  std::vector<double> times;
  if (definition) {
    times = yield_times(payments, settlement_date, *definition);
    KX_ASSIGN(yield, solve_yield(payments, times, *definition, settlement_value));
  }

  core::EvaluationResults results;
  results.evaluation_date = evaluation_date;
  results.identifier = identifier;
  const detail::BondAnswers<Engine> answers{engine, price, spread, yield, payments, times, definition};
  return core::answer_requests(answers, trade, requests, state, std::move(results));
}

}  // namespace kestrix::pricers
