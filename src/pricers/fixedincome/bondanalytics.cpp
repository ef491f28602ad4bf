// Bond analytics: payment records and the spread and yield solvers.
#include "pricers/fixedincome/bondanalytics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <variant>

#include "ad/scope.hpp"
#include "core/sensitivityrows.hpp"
#include "indices/rateindex.hpp"

namespace kestrix::pricers {

// Builds a plain-number copy of the payments, one entry per input in the same order, with each
// amount replaced by its value and the payment date kept.
std::vector<ResolvedCashflow<double>> primal_cashflows(
    const std::vector<ResolvedCashflow<ad::Dual>>& cashflows) {
  std::vector<ResolvedCashflow<double>> out;
  out.reserve(cashflows.size());
  for (const auto& c : cashflows) out.push_back({c.amount.value(), c.payment_date});
  return out;
}

// Appends ".OAS" when the bond has issuer calls and ".ZSpread" otherwise, so "ABC" with calls
// becomes "ABC.OAS".
std::string bond_spread_label(const std::string& identifier, bool has_issuer_calls) {
  return identifier + (has_issuer_calls ? ".OAS" : ".ZSpread");
}

// Keeps each payment dated strictly after settlement, skips disbursements, and fails the whole
// call on any constant amount or option-embedded cashflow; the result is sorted by payment date
// and is never empty.
utils::Result<std::vector<ResolvedCashflow<ad::Dual>>> remaining_cashflows(
    const instruments::Leg<ad::Dual>& leg, time::Date settlement_date) {
  using Cashflow = instruments::CashflowType<ad::Dual>;
  std::vector<ResolvedCashflow<ad::Dual>> out;
  out.reserve(leg.cashflows.size());
  for (const Cashflow& cashflow : leg.cashflows) {
    KX_TRY(
        amount,
        std::visit(
            [&](const auto& c) -> utils::Result<std::optional<ResolvedCashflow<ad::Dual>>> {
              using C = std::decay_t<decltype(c)>;
              if constexpr (std::is_same_v<C, instruments::ConstantAmount> ||
                            std::is_same_v<C, instruments::OptionEmbeddedCashflow<ad::Dual>>) {
                return std::unexpected(
                    utils::KXError::invalid_value("Bond pricing engines support fixed, floating, "
                                                  "capped/floored coupons and redemptions only"));
              } else if constexpr (std::is_same_v<C, instruments::Disbursement>) {
                return std::nullopt;
              } else {
                // Strict comparison: a payment falling on the settlement date itself is dropped
                // along with the earlier ones.
                if (c.payment_date <= settlement_date) return std::nullopt;
                if constexpr (std::is_same_v<C, instruments::Redemption>) {
                  // A redemption amount is a plain number, so it enters the tape as a fresh leaf.
                  return ResolvedCashflow<ad::Dual>{ad::Dual::new_leaf(c.amount), c.payment_date};
                } else if constexpr (std::is_same_v<C, instruments::FixedRateCoupon<ad::Dual>>) {
                  return ResolvedCashflow<ad::Dual>{c.amount(), c.payment_date};
                } else {
                  // The remaining coupon kinds compute their amount as a Result, so an amount that
                  // cannot be resolved, such as one without a fixing, fails the whole call.
                  KX_TRY(coupon, c.amount());
                  return ResolvedCashflow<ad::Dual>{std::move(coupon), c.payment_date};
                }
              }
            },
            static_cast<const instruments::CashflowVariant<ad::Dual>&>(cashflow)));
    // Disbursements and settled payments come back empty and are left out here.
    if (amount) out.push_back(std::move(*amount));
  }
  if (out.empty())
    return std::unexpected(utils::KXError::invalid_value("Bond has no cashflows after settlement"));
  // A stable sort by payment date done in place: a built leg lists its redemptions ahead of its
  // coupons, so each payment moves past a few at most and no merge buffer is worth allocating.
  auto by_date = [](const auto& a, const auto& b) { return a.payment_date < b.payment_date; };
  // An insertion sort: upper_bound finds the first earlier entry with a strictly later date, and
  // rotate moves the current entry there. For example, redemption Jun, coupon Mar, coupon Jun
  // becomes Mar, redemption Jun, coupon Jun, because equal dates keep their listed order.
  for (auto it = out.begin(); it != out.end(); ++it)
    std::rotate(std::upper_bound(out.begin(), it, *it, by_date), it, std::next(it));
  return out;
}

// Sums the plain redemption amounts dated strictly after settlement; coupons and other kinds add
// nothing.
utils::Result<double> outstanding_principal(const instruments::Leg<ad::Dual>& leg,
                                            time::Date settlement_date) {
  double principal = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* r = std::get_if<instruments::Redemption>(&cashflow);
        r && r->payment_date > settlement_date) {
      principal += r->amount;
    }
  }
  // Written as a negated comparison, so a zero, negative or NaN total is rejected.
  if (!(principal > 0.0)) {
    return std::unexpected(
        utils::KXError::invalid_value("Bond has no outstanding principal after settlement"));
  }
  return principal;
}

namespace {

// The interest accrued at settlement by the first coupon whose accrual period strictly contains
// it; 0 when none does (settlement on a period boundary accrues nothing).
utils::Result<double> accrued_at(const instruments::Leg<ad::Dual>& leg,
                                 time::Date settlement_date) {
  // Scans in leg order and returns the first coupon whose accrual period strictly contains
  // settlement; an error can only come from such a coupon, since the others return early.
  for (const auto& cashflow : leg.cashflows) {
    utils::Result<std::optional<double>> accrued = std::visit(
        [&](const auto& c) -> utils::Result<std::optional<double>> {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, instruments::FixedRateCoupon<ad::Dual>> ||
                        std::is_same_v<C, instruments::FloatingRateCoupon<ad::Dual>> ||
                        std::is_same_v<C, instruments::OptionEmbeddedCoupon<ad::Dual>>) {
            // Open interval: settlement on the accrual start or end date counts as no accrual for
            // this coupon.
            if (!(c.accrual_start_date < settlement_date && settlement_date < c.accrual_end_date))
              return std::nullopt;
            if constexpr (std::is_same_v<C, instruments::FixedRateCoupon<ad::Dual>>) {
              // A fixed coupon's accrued amount is computed directly; floating and option-embedded
              // coupons return a Result that can fail.
              return c.accrued_amount(c.accrual_start_date, settlement_date).value();
            } else {
              KX_TRY(amount, c.accrued_amount(c.accrual_start_date, settlement_date));
              return amount.value();
            }
          } else {
            return std::nullopt;
          }
        },
        static_cast<const instruments::CashflowVariant<ad::Dual>&>(cashflow));
    KX_TRY(found, std::move(accrued));
    if (found) return *found;
  }
  return 0.0;
}

}  // namespace

// Spread anchors give no price. A dirty price is returned as given, and a clean price gets the
// accrual added, scaled by units over outstanding: clean 99, units 100, accrued 1.25 and
// outstanding 1000 give 99 + 100·1.25/1000 = 99.125.
utils::Result<std::optional<double>> quoted_dirty_price(instruments::BondPricingAnchor::Kind kind,
                                                        const instruments::Leg<ad::Dual>& leg,
                                                        time::Date settlement_date,
                                                        double anchor_value, double units,
                                                        double outstanding) {
  using Kind = instruments::BondPricingAnchor::Kind;
  switch (kind) {
    case Kind::ZSpread:
    case Kind::OAS: return std::nullopt;
    case Kind::DirtyPrice: return anchor_value;
    case Kind::CleanPrice: {
      KX_TRY(accrued, accrued_at(leg, settlement_date));
      return anchor_value + units * accrued / outstanding;
    }
  }
  // Reached only for a kind outside the four enumerators handled above.
  utils::fatal("unknown bond pricing anchor");
}

namespace {

// The payments discounted at the curve read by `factor` and the spread; Value is the number the
// arithmetic runs on, `value_of` turns an amount into it.
template <class Value, class Num, class Factor, class ValueOf>
utils::Result<Value> discounted_sum(const BondValuationInputs<Num>& inputs, const Value& spread,
                                    Factor&& factor, ValueOf&& value_of) {
  // Every factor is divided by the one at settlement, so payments are discounted relative to the
  // settlement date rather than the curve's own reference date.
  const time::Date t0 = inputs.settlement_date;
  KX_TRY(p0, factor(t0));
  // ad::value reads the number on both plain and tape types, so the positivity check works the
  // same for either.
  if (ad::value(p0) <= 0.0) {
    return std::unexpected(
        utils::KXError::invalid_value("Discount factor at valuation date must be positive"));
  }
  Value sum(0.0);
  // On plain numbers a payment on the date of the one before it (a redemption beside the last
  // coupon) reuses that one's discount factor and growth; on the tape every read is recorded, so
  // that the sweep adds the same terms in the same order.
  constexpr bool kReuse = std::is_same_v<Value, double>;
  const time::Date* previous = nullptr;
  Value p(0.0);
  Value growth(0.0);
  for (const auto& cashflow : inputs.cashflows) {
    // Only the immediately preceding payment is compared, so a factor is shared only between
    // adjacent payments with equal dates.
    const bool fresh = !kReuse || previous == nullptr || !(*previous == cashflow.payment_date);
    double tau = 0.0;
    if (fresh) {
      tau = inputs.spread_day_counter.year_fraction(t0, cashflow.payment_date);
      // On failure the curve's error is returned at once; otherwise p holds the new factor.
      KX_ASSIGN(p, factor(cashflow.payment_date));
    }
    // The ratio is recomputed even when p is reused, so every term goes through the same steps.
    const Value ratio = p / p0;
    if (fresh) {
      // The spread compounds continuously over the spread day counter's fraction: spread 0.01 and
      // tau 2 give exp(−0.02) ≈ 0.9802.
      const Value exponent = spread * (-tau);
      growth = ad::exp(exponent);
      previous = &cashflow.payment_date;
    }
    // Each term is exp(−spread·tau) · amount · P(t)/P(t0), multiplied in this order on every path.
    const Value weighted = value_of(cashflow.amount) * ratio;
    const Value term = growth * weighted;
    sum += term;
  }
  return sum;
}

}  // namespace

// Chooses among three routes: prepared spread terms on doubles, plain curve values when no tape is
// recording, and otherwise a full recording through curve.discount_factor.
template <class Num>
utils::Result<Num> discounted_value(const BondValuationInputs<Num>& inputs, const Num& spread) {
  const auto& curve = *inputs.curve;
  if constexpr (std::is_same_v<Num, double>) {
    // An empty list means prepare_spread_terms was not run or gave up, so the general sum runs and
    // reports any curve error itself.
    if (!inputs.spread_terms.empty()) {
      // The same steps as below, on the factors prepared once for the whole solve.
      double sum = 0.0;
      for (const auto& [weighted, tau] : inputs.spread_terms) {
        const double growth = ad::exp(spread * (-tau));
        sum += growth * weighted;
      }
      return sum;
    }
  } else {
    // Off the tape no sweep reads the value's node: the same steps on the values give the same
    // bits, with the curve read on plain numbers.
    if (!ad::Tape::thread().recording()) {
      // The spread's value is used and the plain total is wrapped back into Num.
      KX_TRY(sum, discounted_sum(
                      inputs, spread.value(),
                      [&](time::Date d) { return curve.discount_factor_value(d); },
                      [](const Num& amount) { return ad::value(amount); }));
      return Num(sum);
    }
  }
  // The amount is passed by reference, so the recorded product uses the coupon's own node.
  return discounted_sum(
      inputs, spread, [&](time::Date d) { return curve.discount_factor(d); },
      [](const Num& amount) -> const Num& { return amount; });
}

// Caches amount × P(t)/P(t0) and tau for each payment so that a spread solve only evaluates
// exponentials. The list is cleared first and is filled only when every factor is available, so
// any failure leaves it empty.
void prepare_spread_terms(BondValuationInputs<double>& inputs) {
  inputs.spread_terms.clear();
  const auto& curve = *inputs.curve;
  const time::Date t0 = inputs.settlement_date;
  const auto p0 = curve.discount_factor(t0);
  // A missing or non-positive settlement factor leaves the list empty; the general path then
  // returns the matching error.
  if (!p0 || *p0 <= 0.0) return;
  std::vector<std::pair<double, double>> terms;
  terms.reserve(inputs.cashflows.size());
  for (const auto& cashflow : inputs.cashflows) {
    const double tau = inputs.spread_day_counter.year_fraction(t0, cashflow.payment_date);
    const auto p = curve.discount_factor(cashflow.payment_date);
    // One unreadable factor abandons all terms instead of keeping a partial list that would
    // misprice.
    if (!p) return;
    const double ratio = *p / *p0;
    // Stored as (amount·ratio, tau), the same product that discounted_sum names weighted, so both
    // routes multiply the same numbers in the same order.
    terms.emplace_back(cashflow.amount * ratio, tau);
  }
  inputs.spread_terms = std::move(terms);
}

// Instantiations for the plain and tape number types, the two the header uses.
template utils::Result<double> discounted_value(const BondValuationInputs<double>&, const double&);
template utils::Result<ad::Dual> discounted_value(const BondValuationInputs<ad::Dual>&,
                                                  const ad::Dual&);

namespace {

// The discount factor at a yield and its derivative in the yield (0 when not asked for), or the
// message of the domain check that failed. Plain values, so that the price loop inlines them and
// builds an error only when one fails.
struct DiscountAndSlope {
  // Discount factor at the yield.
  double d = 0.0;
  // Derivative of the factor in the yield; left at 0 when the slope is not asked for.
  double slope = 0.0;
  // Null on success; otherwise a string literal that the caller turns into an error.
  const char* failure = nullptr;
};

// `kSlope` false leaves the slope out: the yield search reads the price alone, many times.
template <bool kSlope>
DiscountAndSlope simple_discount(double y, double tau) {
  // 1 + y·tau with a single rounding. y 0.05 and tau 0.5 give q 1.025, d ≈ 0.9756 and slope
  // −0.5/1.025² ≈ −0.4759.
  const double q = std::fma(y, tau, 1.0);
  // A yield at or below −1/tau would make the simple factor infinite or negative.
  if (q <= 0.0) return {0.0, 0.0, "Yield produces a non-positive compound factor"};
  if constexpr (kSlope) return {1.0 / q, -tau / (q * q)};
  return {1.0 / q, 0.0};
}

template <bool kSlope>
DiscountAndSlope compounded_discount(double y, double f, double tau) {
  // d = b^(−f·tau) and dd/dy = −tau·d/b. With y 0.06, f 2 and tau 1: b 1.03, d ≈ 0.9426, slope ≈
  // −0.9151.
  const double b = 1.0 + y / f;
  if (b <= 0.0) return {0.0, 0.0, "Yield is outside the compounded-rate domain"};
  const double d = std::pow(b, -f * tau);
  if constexpr (kSlope) return {d, -tau * d / b};
  return {d, 0.0};
}

template <bool kSlope>
DiscountAndSlope yield_discount(rates::Compounding compounding, double y, double f, double tau) {
  switch (compounding) {
    case rates::Compounding::Simple: return simple_discount<kSlope>(y, tau);
    case rates::Compounding::Compounded: return compounded_discount<kSlope>(y, f, tau);
    case rates::Compounding::Continuous: {
      // The continuous factor needs no domain check.
      const double d = std::exp(-y * tau);
      return {d, kSlope ? -tau * d : 0.0};
    }
    case rates::Compounding::SimpleThenCompounded:
      // Simple compounding up to one period 1/f and compounded beyond it: with f 2, tau 0.4 is
      // simple and tau 0.6 is compounded.
      return tau <= 1.0 / f ? simple_discount<kSlope>(y, tau)
                            : compounded_discount<kSlope>(y, f, tau);
    // The reverse split: compounded within the first period and simple after it.
    case rates::Compounding::CompoundedThenSimple:
      return tau <= 1.0 / f ? compounded_discount<kSlope>(y, f, tau)
                            : simple_discount<kSlope>(y, tau);
  }
  utils::fatal("unknown compounding");
}

// Σ c·D and, with `kSlope`, Σ c·D′ in payment order, D from `discount` at each payment's time.
// A payment on the time of the one before it (a redemption beside the last coupon) has that
// one's discount factor, read once.
template <bool kSlope, class Discount>
utils::Result<std::pair<double, double>> discounted_payments(
    std::span<const ResolvedCashflow<double>> cashflows, std::span<const double> times,
    Discount&& discount) {
  // The factor is carried over between iterations so that equal consecutive times reuse it.
  double price = 0.0;
  double slope = 0.0;
  DiscountAndSlope factor;
  for (std::size_t i = 0; i < cashflows.size(); ++i) {
    // Exact equality of the year fractions, so only payments whose fractions compare equal share a
    // factor.
    if (i == 0 || times[i] != times[i - 1]) {
      factor = discount(times[i]);
      // The first time whose factor fails its domain check ends the sum with that message.
      if (factor.failure != nullptr)
        return std::unexpected(utils::KXError::invalid_value(factor.failure));
    }
    // Accumulates with fused multiply-adds in payment order.
    price = std::fma(cashflows[i].amount, factor.d, price);
    if constexpr (kSlope) slope = std::fma(cashflows[i].amount, factor.slope, slope);
  }
  return std::pair{price, slope};
}

// P(y) and, with `kSlope`, P'(y) from the payments' times. The compounding is chosen once, not
// per payment: the yield search prices the same payments many times.
template <bool kSlope = true>
utils::Result<std::pair<double, double>> price_and_derivative_at(
    std::span<const ResolvedCashflow<double>> cashflows, std::span<const double> times,
    const rates::RateDefinition& definition, double yield) {
  // Frequency and compounding are read once per pricing; the two common compoundings get a direct
  // lambda, and the rest switch on each call through yield_discount.
  const double f = definition.periods_per_year();
  switch (definition.compounding()) {
    case rates::Compounding::Compounded:
      return discounted_payments<kSlope>(
          cashflows, times, [&](double tau) { return compounded_discount<kSlope>(yield, f, tau); });
    case rates::Compounding::Simple:
      return discounted_payments<kSlope>(
          cashflows, times, [&](double tau) { return simple_discount<kSlope>(yield, tau); });
    default:
      return discounted_payments<kSlope>(cashflows, times, [&](double tau) {
        return yield_discount<kSlope>(definition.compounding(), yield, f, tau);
      });
  }
}

}  // namespace

// One year fraction per payment, from settlement under the yield definition's day counter, in the
// same order as the payments.
std::vector<double> yield_times(std::span<const ResolvedCashflow<double>> cashflows,
                                time::Date settlement_date,
                                const rates::RateDefinition& definition) {
  std::vector<double> times;
  times.reserve(cashflows.size());
  for (const auto& cashflow : cashflows) {
    times.push_back(definition.day_counter().year_fraction(settlement_date, cashflow.payment_date));
  }
  return times;
}

// Recomputes the times on each call; loops should use the span overloads with times computed once.
utils::Result<std::pair<double, double>> yield_price_and_derivative(
    const std::vector<ResolvedCashflow<double>>& cashflows, time::Date settlement_date,
    const rates::RateDefinition& definition, double yield) {
  return price_and_derivative_at(cashflows, yield_times(cashflows, settlement_date, definition),
                                 definition, yield);
}

// Builds the times and delegates to the span overload.
utils::Result<double> solve_yield(const std::vector<ResolvedCashflow<double>>& cashflows,
                                  time::Date settlement_date,
                                  const rates::RateDefinition& definition, double target) {
  return solve_yield(cashflows, yield_times(cashflows, settlement_date, definition), definition,
                     target);
}

// Solves for the yield at which P(y) equals the target.
utils::Result<double> solve_yield(std::span<const ResolvedCashflow<double>> cashflows,
                                  std::span<const double> times,
                                  const rates::RateDefinition& definition, double target) {
  // A compounded base 1 + y/f must stay positive; simple and continuous yields share the spread
  // floor.
  const double floor = rates::needs_frequency(definition.compounding())
                           ? -0.999999 * definition.periods_per_year()
                           : detail::kSpreadFloor;
  // The price at y minus the target, priced without the slope; its root is the yield.
  auto g = [&](double y) -> utils::Result<double> {
    KX_TRY(priced, price_and_derivative_at<false>(cashflows, times, definition, y));
    return priced.first - target;
  };
  // Compoundings other than plain Compounded go to falling_root with no screen, starting from
  // max(floor, −0.05) and 0.1, with floor as the lower limit.
  if (definition.compounding() != rates::Compounding::Compounded)
    return detail::falling_root(g, std::max(floor, -0.05), 0.1, floor);
  // b^(−f·τ) read as exp(−f·τ·log b); a base the exact price refuses is left to it.
  const double f = definition.periods_per_year();
  // The pairs are (amount, −f·tau), so with r = log b each term is amount·exp(−f·tau·r) =
  // amount·b^(−f·tau): tau 1, f 2 and b 1.03 give 1.03^(−2).
  const detail::CheapSum cheap(cashflows.size(), [&](std::size_t i) {
    return std::pair{cashflows[i].amount, -f * times[i]};
  });
  // Returns the cheap sum's sign of price minus target, or 0 when it cannot decide or when b is
  // not positive.
  auto screen = [&](double y) {
    const double b = 1.0 + y / f;
    return b > 0.0 ? cheap.sign(std::log(b), target) : 0;
  };
  return detail::falling_root(g, std::max(floor, -0.05), 0.1, floor, screen);
}

// Builds the times and delegates to the span overload.
utils::Result<double> modified_duration(const std::vector<ResolvedCashflow<double>>& cashflows,
                                        time::Date settlement_date,
                                        const rates::RateDefinition& definition, double yield) {
  return modified_duration(cashflows, yield_times(cashflows, settlement_date, definition),
                           definition, yield);
}

// Modified duration −P′(y)/P(y): price 100 and slope −450 give 4.5.
utils::Result<double> modified_duration(std::span<const ResolvedCashflow<double>> cashflows,
                                        std::span<const double> times,
                                        const rates::RateDefinition& definition, double yield) {
  KX_TRY(priced, price_and_derivative_at(cashflows, times, definition, yield));
  const auto [price, slope] = priced;
  // A price within kNoProgress of zero is rejected instead of dividing by it.
  if (std::fabs(price) < detail::kNoProgress) {
    return std::unexpected(
        utils::KXError::invalid_value("Cannot compute duration for a zero bond price"));
  }
  return -slope / price;
}

namespace detail {

// Returns +1 or −1 for the sign of Σ amount·exp(exponent·r) − target, and 0 when that sign is in
// doubt. Returns 0 straight away when there are no terms or largest_·|r| is not below 50, NaN
// included.
int CheapSum::sign(double r, double target) const {
  constexpr double kLargestExponent = 50.0;
  constexpr double kMargin = 1e-9;
  if (n_ == 0 || !(largest_ * std::fabs(r) < kLargestExponent)) return 0;
  // factor[0] is 1, so a term of kind 0 keeps the running exponent; factor[c + 1] applies
  // step_[c]. Only the first classes_ + 1 entries are read.
  std::array<double, kMostClasses + 1> factor{1.0};
  for (std::size_t c = 0; c < classes_; ++c) factor[c + 1] = std::exp(step_[c] * r);
  // Exponents build up by multiplication: first_ −1, step_[0] −1 and kinds 0, 1, 1 give e^(−r),
  // e^(−2r), e^(−3r), at the cost of two exp calls.
  double d = std::exp(first_ * r);
  double sum = 0.0;
  double scale = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    d *= factor[kind_[i]];
    sum += amount_[i] * d;
    scale += std::fabs(amount_[i]) * d;
  }
  const double gap = sum - target;
  // The doubt band grows with the magnitude of the terms: Σ|a|·d 100 and target 98 allow
  // kValueTolerance + 1e-9·198.
  const double doubt = kValueTolerance + kMargin * (scale + std::fabs(target));
  // A gap inside the band, or NaN, returns 0 so that the exact price decides.
  if (!(std::fabs(gap) > doubt)) return 0;
  return gap > 0.0 ? 1 : -1;
}

// Reports both trial points and their values in the solver error.
utils::KXError bracket_failure(double lo, double f_lo, double hi, double f_hi) {
  return utils::KXError::solver(fmt::format("Could not bracket bond root: f({})={}, f({})={}",
                                            utils::display(lo), utils::display(f_lo),
                                            utils::display(hi), utils::display(f_hi)));
}

utils::KXError no_convergence() {
  return utils::KXError::solver("Bond root solve did not converge after 256 iterations");
}

}  // namespace detail

}  // namespace kestrix::pricers

// ---- Market data and fixings ---------------------------------------------------------------

namespace kestrix::pricers {
namespace {

// The index and accrual period of an index-linked coupon; none for the other kinds.
struct IndexLinked {
  // Points into the coupon, so it is valid only while the leg it came from lives.
  const indices::MarketIndex* index;
  time::Date accrual_start;
  time::Date accrual_end;
};

// Only floating and option-embedded coupons are index-linked; every other kind gives none.
std::optional<IndexLinked> index_linked(const instruments::CashflowType<ad::Dual>& cashflow) {
  if (const auto* f = std::get_if<instruments::FloatingRateCoupon<ad::Dual>>(&cashflow)) {
    return IndexLinked{&f->index, f->accrual_start_date, f->accrual_end_date};
  }
  if (const auto* o = std::get_if<instruments::OptionEmbeddedCoupon<ad::Dual>>(&cashflow)) {
    return IndexLinked{&o->index, o->accrual_start_date, o->accrual_end_date};
  }
  return std::nullopt;
}

}  // namespace

// Asks for the discount index's curve first, then each other linked index's curve once, a fixing
// for every linked coupon that started before the evaluation date, and FX for the leg currency.
core::MarketDataRequest contractual_market_request(const instruments::Leg<ad::Dual>& leg,
                                                   const indices::MarketIndex& discount_index,
                                                   time::Date evaluation_date) {
  std::vector<core::ConstructedElementRequest> curves{
      core::ConstructedElementRequest::discount_curve(discount_index)};
  std::vector<core::FixingRequest> fixings;
  for (const auto& cashflow : leg.cashflows) {
    const auto linked = index_linked(cashflow);
    if (!linked) continue;
    // A linear scan over the curves asked for so far, so no index is requested twice.
    const bool requested = std::ranges::any_of(
        curves,
        [&](const core::ConstructedElementRequest& r) { return r.market_index == *linked->index; });
    if (!requested)
      curves.push_back(core::ConstructedElementRequest::discount_curve(*linked->index));
    // Strictly earlier: a coupon starting on the evaluation date is projected from its curve, as
    // resolve_coupon_fixing does.
    if (linked->accrual_start < evaluation_date)
      fixings.push_back({*linked->index, linked->accrual_start, false});
  }
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(curves))
      .with_fixings_request(std::move(fixings))
      .with_fx_request({core::FxRequest{leg.currency(), std::nullopt, std::nullopt}});
}

// A coupon whose accrual started before the evaluation date takes its stored fixing as a new leaf,
// or fails with not_found. Later ones take the curve's forward over the accrual period, using the
// index's own compounding and frequency.
utils::Result<ad::Dual> resolve_coupon_fixing(const core::MarketData& market,
                                              const indices::MarketIndex& index,
                                              time::Date accrual_start, time::Date accrual_end,
                                              time::Date evaluation_date) {
  if (accrual_start < evaluation_date) {
    if (auto series = market.fixings.find(index); series != market.fixings.end()) {
      if (auto it = series->second.find(accrual_start); it != series->second.end()) {
        return ad::Dual::new_leaf(it->second);
      }
    }
    return std::unexpected(utils::KXError::not_found(fmt::format(
        "Fixing for index {} on date {} not found", index.to_string(), accrual_start.to_string())));
  }
  // A null curve for the index fails with not_found instead of being dereferenced.
  const core::DiscountCurveElement* element = market.elements.discount_curve(index);
  if (element == nullptr) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("Forward curve not found for {}", index.to_string())));
  }
  // Fails when the index has no rate details; the curve is read only after that succeeds.
  KX_TRY(details, index.rate_index_details());
  const rates::RateDefinition definition = details.rate_definition();
  return element->curve()->forward_rate(accrual_start, accrual_end, definition.compounding(),
                                        definition.frequency());
}

// Gives none when any coupon is index-linked, or when no payment remains or a cashflow kind is
// unsupported: those errors are dropped here.
std::optional<SettledPayments> settled_payments(const instruments::Leg<ad::Dual>& leg,
                                                time::Date settlement_date) {
  auto linked = [](const instruments::CashflowType<ad::Dual>& c) {
    return index_linked(c).has_value();
  };
  if (std::ranges::any_of(leg.cashflows, linked)) return std::nullopt;
  // Kept beyond this evaluation: the redemptions must be constants, not leaves of this tape.
  const ad::PausedRecording pause;
  // Computed with recording paused, so the redemption leaves are not added to this evaluation's
  // tape.
  auto payments = remaining_cashflows(leg, settlement_date);
  if (!payments) return std::nullopt;
  return SettledPayments{settlement_date, std::move(*payments)};
}

// Works on a copy of the leg, so the input leg keeps its fixings. The first coupon that cannot be
// resolved fails the whole call.
utils::Result<instruments::Leg<ad::Dual>> resolve_leg(const instruments::Leg<ad::Dual>& leg,
                                                      const core::MarketData& market,
                                                      time::Date evaluation_date) {
  instruments::Leg<ad::Dual> resolved = leg;
  for (auto& cashflow : resolved.cashflows) {
    if (auto* f = std::get_if<instruments::FloatingRateCoupon<ad::Dual>>(&cashflow)) {
      KX_TRY(fixing, resolve_coupon_fixing(market, f->index, f->accrual_start_date,
                                           f->accrual_end_date, evaluation_date));
      f->set_fixing(std::move(fixing));
    } else if (auto* o = std::get_if<instruments::OptionEmbeddedCoupon<ad::Dual>>(&cashflow)) {
      KX_TRY(fixing, resolve_coupon_fixing(market, o->index, o->accrual_start_date,
                                           o->accrual_end_date, evaluation_date));
      o->fixing = std::move(fixing);
    }
  }
  return resolved;
}

}  // namespace kestrix::pricers

// ---- Frame checks, sensitivities and the cashflow table ------------------------------------

namespace kestrix::pricers {

namespace detail {

// Checks the anchor and the requested outputs against whether the bond has calls: OAS only with
// calls, ZSpread output only without them.
utils::Result<void> check_spread_kind(bool stepped_coupon, bool has_calls,
                                      instruments::BondPricingAnchor::Kind anchor,
                                      std::span<const core::Request> requests) {
  using Kind = instruments::BondPricingAnchor::Kind;
  auto requested = [&](core::Request::Kind kind) {
    return std::ranges::any_of(requests, [&](const core::Request& r) { return r.kind() == kind; });
  };
  auto fail = [](const char* text) -> utils::Result<void> {
    return std::unexpected(utils::KXError::invalid_value(text));
  };
  // A Z-spread anchor is refused only when the bond both has a stepped coupon and has calls.
  if (stepped_coupon && has_calls && anchor == Kind::ZSpread) {
    return fail("An issuer-call bond must be anchored by clean price, dirty price, or OAS");
  }
  if (!has_calls && anchor == Kind::OAS)
    return fail("OAS requires a bond with an issuer call schedule");
  if (!has_calls && requested(core::Request::Kind::OAS)) {
    return fail("OAS is not defined for a bond without an issuer call schedule");
  }
  if (has_calls && requested(core::Request::Kind::ZSpread)) {
    return fail("Use OAS rather than ZSpread for an issuer-call bond");
  }
  return {};
}

}  // namespace detail

namespace {

// The rows of every pillar of the elements, ordered by their index's text.
template <class Map, class Read>
utils::Result<void> collect_pillars(const Map& map, Read&& read,
                                    core::SensitivityRows::OffTape off_tape,
                                    core::SensitivityRows& rows) {
  // Sorted by index text, so the rows come out in the same order whatever the map's iteration
  // order.
  std::vector<std::pair<std::string, const typename Map::mapped_type*>> keyed;
  for (const auto& [index, element] : map) keyed.emplace_back(index.to_string(), &element);
  std::ranges::sort(keyed, {}, &std::pair<std::string, const typename Map::mapped_type*>::first);
  for (const auto& [text, element] : keyed) {
    const auto handle = read(*element);
    // The off-tape rule decides what happens to a pillar that the sweep never reached.
    KX_CHECK(rows.add_pillars(*handle, off_tape));
  }
  return {};
}

}  // namespace

// The first successful call sweeps back from the PV node and caches the map in state.swept; later
// calls return that cache unchanged.
utils::Result<core::SensitivityMap> sensitivities(BondState& state) {
  if (state.swept) return *state.swept;
  if (!state.pv) return std::unexpected(utils::KXError::value_not_set("Bond PV"));
  if (!state.pv->has_node()) return std::unexpected(utils::KXError::node_not_indexed());
  // The sweep runs before the market data is checked, so a failure after it still leaves the
  // adjoints set.
  KX_CHECK(state.pv->backward_to_mark());
  if (!state.market_data) return std::unexpected(utils::KXError::value_not_set("Bond market data"));
  const core::ConstructedElementStore& elements = state.market_data->elements;
  using OffTape = core::SensitivityRows::OffTape;
  core::SensitivityRows rows;
  // A discount pillar the bond never read is off the tape and reads 0.
  KX_CHECK(collect_pillars(
      elements.discount_curves, [](const auto& e) { return e.curve(); }, OffTape::Zero, rows));
  // Volatility pillars are added with the Fails rule, unlike discount pillars, which read 0 when
  // off the tape.
  KX_CHECK(collect_pillars(
      elements.volatility_surfaces, [](const auto& e) { return e.surface(); }, OffTape::Fails,
      rows));
  KX_CHECK(collect_pillars(
      elements.volatility_cubes, [](const auto& e) { return e.cube(); }, OffTape::Fails, rows));
  if (!state.spread_risk_factor)
    return std::unexpected(utils::KXError::value_not_set("Bond spread risk factor"));
  // Added after all pillars, under the label from bond_spread_label.
  KX_CHECK(rows.add(state.spread_label, *state.spread_risk_factor));
  KX_CHECK(rows.add_fx(state));
  // Building consumes the rows, and the result is cached for later calls.
  state.swept = std::move(rows).build();
  return *state.swept;
}

// Writes one row per cashflow of every leg, signed by the leg's side and tagged with the leg's
// position k. Each coupon row also gets coupon details, and any unsupported kind fails the whole
// table.
utils::Result<core::CashflowsTable> bond_cashflows_table(const BondState& state) {
  using core::CashflowKind;
  core::CashflowsTable table;
  std::size_t rows = 0;
  // The total row count is known before the loop, so the table reserves it once.
  for (const instruments::Leg<ad::Dual>& leg : state.legs) rows += leg.cashflows.size();
  table.reserve(rows);
  for (std::size_t k = 0; k < state.legs.size(); ++k) {
    const instruments::Leg<ad::Dual>& leg = state.legs[k];
    const double sigma = core::sign(leg.side);
    const currencies::Currency currency = leg.currency();
    for (const auto& cashflow : leg.cashflows) {
      utils::Result<void> row = std::visit(
          [&](const auto& c) -> utils::Result<void> {
            using C = std::decay_t<decltype(c)>;
            // Rows without a fixing or accrual details: period 0 and no coupon details.
            auto plain = [&](time::Date date, CashflowKind::Named kind, double amount) {
              table.add_cashflow(date, kind, amount, std::nullopt, 0.0, currency, std::nullopt,
                                 std::nullopt, k);
            };
            if constexpr (std::is_same_v<C, instruments::FixedRateCoupon<ad::Dual>>) {
              const rates::RateDefinition definition = c.rate.rate_definition;
              // The period uses the fixed rate's own day counter, the same one stored in the
              // details below.
              const double period =
                  definition.day_counter().year_fraction(c.accrual_start_date, c.accrual_end_date);
              table.add_cashflow(c.payment_date, CashflowKind::Named::FixedRateCoupon,
                                 sigma * c.amount().value(), std::nullopt, period, currency,
                                 std::nullopt, std::nullopt, k);
              core::CouponDetails details;
              details.accrual_start = c.accrual_start_date;
              details.accrual_end = c.accrual_end_date;
              // The notional carries the leg's sign, like the amounts.
              details.notional = sigma * c.notional;
              details.rate = c.rate.rate.value();
              details.day_counter = definition.day_counter();
              details.rate_definition = definition;
              table.set_last_coupon_details(std::move(details));
            } else if constexpr (std::is_same_v<C, instruments::FloatingRateCoupon<ad::Dual>>) {
              KX_TRY(amount, c.amount());
              const double period =
                  c.day_counter.year_fraction(c.accrual_start_date, c.accrual_end_date);
              std::optional<double> fixing;
              // Left empty when the coupon has no fixing.
              if (auto f = c.fixing()) fixing = f->value();
              table.add_cashflow(c.payment_date, CashflowKind::Named::FloatingRateCoupon,
                                 sigma * amount.value(), fixing, period, currency, std::nullopt,
                                 std::nullopt, k);
              core::CouponDetails details;
              details.accrual_start = c.accrual_start_date;
              details.accrual_end = c.accrual_end_date;
              details.notional = sigma * c.notional;
              details.day_counter = c.day_counter;
              details.overnight_conventions = c.overnight_conventions();
              details = std::move(details).with_floating_rate(c.index, c.spread.value());
              // The forward index is added only when the leg names a market index.
              if (leg.market_index)
                details = std::move(details).with_forward_index(*leg.market_index);
              table.set_last_coupon_details(std::move(details));
            } else if constexpr (std::is_same_v<C, instruments::OptionEmbeddedCoupon<ad::Dual>>) {
              KX_TRY(amount, c.amount());
              // Resolving the day counter can fail, and that failure fails the table.
              KX_TRY(day_counter, c.resolved_day_counter());
              const double period =
                  day_counter.year_fraction(c.accrual_start_date, c.accrual_end_date);
              std::optional<double> fixing;
              if (c.fixing) fixing = c.fixing->value();
              table.add_cashflow(c.payment_date, CashflowKind::Named::OptionEmbeddedCoupon,
                                 sigma * amount.value(), fixing, period, currency, std::nullopt,
                                 std::nullopt, k);
              core::CouponDetails details;
              details.accrual_start = c.accrual_start_date;
              details.accrual_end = c.accrual_end_date;
              details.notional = sigma * c.notional;
              details.day_counter = day_counter;
              details = std::move(details)
                            .with_floating_rate(c.index, c.spread.value())
                            .with_payoff(c.payoff);
              if (leg.market_index)
                details = std::move(details).with_forward_index(*leg.market_index);
              table.set_last_coupon_details(std::move(details));
            } else if constexpr (std::is_same_v<C, instruments::Redemption>) {
              plain(c.payment_date, CashflowKind::Named::Redemption, sigma * c.amount);
            } else if constexpr (std::is_same_v<C, instruments::Disbursement>) {
              // Disbursements take the opposite sign to the leg's other payments.
              plain(c.payment_date, CashflowKind::Named::Disbursement, -sigma * c.amount);
            } else if constexpr (std::is_same_v<C, instruments::ConstantAmount>) {
              plain(c.payment_date, CashflowKind::Named::ConstantAmount, sigma * c.amount);
            } else {
              // The kinds not listed above fail the table with the same message that
              // remaining_cashflows uses.
              return std::unexpected(
                  utils::KXError::invalid_value("Bond pricing engines support fixed, floating, "
                                                "capped/floored coupons and redemptions only"));
            }
            return {};
          },
          static_cast<const instruments::CashflowVariant<ad::Dual>&>(cashflow));
      KX_CHECK(std::move(row));
    }
  }
  return table;
}

}  // namespace kestrix::pricers
