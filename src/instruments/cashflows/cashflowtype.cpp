// One cashflow of a leg, the coupon checks and the coupon templates.
#include "instruments/cashflows/cashflowtype.hpp"

#include <cmath>

#include "ad/scalar.hpp"

namespace kestrix::instruments {

// Every coupon template built by `floating` carries this date in all three date fields.
// `for_period` replaces all of them with the dates it is given.
time::Date template_date() { return time::Date::from_ymd(1970, 1, 1); }

namespace {

// This is the single error `for_period` returns for a bad notional or bad dates, so every such
// failure carries the same message.
utils::KXError invalid_coupon_period() {
  return utils::KXError::invalid_value("Invalid coupon notional or accrual period");
}

// A collar Max(Min(x, Const(cap)), Const(floor)), whatever x is.
bool is_collar(const PayoffOps& node, double& floor, double& cap) {
  if (node.kind() != PayoffOps::Kind::Max) return false;
  const PayoffOps& left = node.left();
  const PayoffOps& right = node.right();
  if (left.kind() != PayoffOps::Kind::Min || right.kind() != PayoffOps::Kind::Const) return false;
  if (left.right().kind() != PayoffOps::Kind::Const) return false;
  // The outputs are written only after the whole shape has matched, so a false return leaves
  // `floor` and `cap` as the caller set them.
  cap = left.right().value();
  floor = right.value();
  return true;
}

}  // namespace

// This recurses through the payoff tree. An index leaf always passes, and a constant leaf passes
// only when it is finite. Any other kind is treated as a node with two children: its collar order
// is checked first, then both subtrees.
utils::Result<void> validate_coupon_payoff(const PayoffOps& payoff) {
  switch (payoff.kind()) {
    case PayoffOps::Kind::Index: return {};
    case PayoffOps::Kind::Const:
      if (!std::isfinite(payoff.value())) {
        return std::unexpected(
            utils::KXError::invalid_value("Coupon payoff bounds must be finite"));
      }
      return {};
    default: break;
  }
  double floor = 0.0;
  double cap = 0.0;
  // A NaN bound passes this test and fails the constant check below.
  if (is_collar(payoff, floor, cap) && floor > cap) {
    return std::unexpected(utils::KXError::invalid_value("Coupon floor cannot exceed cap"));
  }
  // The left subtree is checked before the right one.
  KX_CHECK(validate_coupon_payoff(payoff.left()));
  return validate_coupon_payoff(payoff.right());
}

template <class Num>
std::optional<time::Date> CashflowType<Num>::payment_date() const {
  // The requires-expression picks, at compile time, the alternatives that have a `payment_date`
  // member. Every other alternative gets no date.
  return std::visit(
      [](const auto& c) -> std::optional<time::Date> {
        if constexpr (requires { c.payment_date; }) {
          return c.payment_date;
        } else {
          return std::nullopt;
        }
      },
      static_cast<const CashflowVariant<Num>&>(*this));
}

template <class Num>
utils::Result<time::DayCounter> CashflowType<Num>::coupon_day_counter() const {
  // The alternatives are tried in variant order. Only the option-embedded coupon's lookup can
  // fail, through its `resolved_day_counter`.
  if (const auto* fixed = std::get_if<FixedRateCoupon<Num>>(this))
    return fixed->rate.rate_definition.day_counter();
  if (const auto* floating = std::get_if<FloatingRateCoupon<Num>>(this))
    return floating->day_counter;
  if (const auto* option = std::get_if<OptionEmbeddedCoupon<Num>>(this))
    return option->resolved_day_counter();
  return std::unexpected(
      utils::KXError::invalid_value("Coupon schedules require coupon cashflows"));
}

template <class Num>
utils::Result<void> CashflowType<Num>::validate_coupon(const CashflowType& cashflow) {
  // Each coupon kind contributes the single number that must be finite: the fixed rate, or the
  // spread of either index-linked kind. `ad::value` reduces a dual number to its plain value
  // first.
  double value = 0.0;
  if (const auto* fixed = std::get_if<FixedRateCoupon<Num>>(&cashflow)) {
    value = ad::value(fixed->rate.rate);
  } else if (const auto* floating = std::get_if<FloatingRateCoupon<Num>>(&cashflow)) {
    value = ad::value(floating->spread);
  } else if (const auto* option = std::get_if<OptionEmbeddedCoupon<Num>>(&cashflow)) {
    // An option-embedded coupon's payoff is checked before its spread.
    KX_CHECK(validate_coupon_payoff(option->payoff));
    value = ad::value(option->spread);
  } else {
    return std::unexpected(
        utils::KXError::invalid_value("Coupon schedules require coupon cashflows"));
  }
  if (!std::isfinite(value)) {
    return std::unexpected(
        utils::KXError::invalid_value("Coupon rates and spreads must be finite"));
  }
  return {};
}

template <class Num>
CashflowType<double> CashflowType<Num>::floating(indices::MarketIndex index, double spread,
                                                 std::optional<double> floor,
                                                 std::optional<double> cap) {
  // `Num` plays no part here: the template is always built on doubles with notional 1.0.
  const time::Date placeholder = template_date();
  // With neither bound, the result is a plain index-linked coupon rather than a payoff.
  if (!floor && !cap) {
    return CashflowType<double>(std::in_place_type<FloatingRateCoupon<double>>, std::move(index),
                                1.0, spread, placeholder, placeholder, placeholder);
  }
  PayoffOps payoff = PayoffOps::index();
  // The cap wraps the index first and the floor wraps the result, which gives the collar shape
  // `is_collar` recognises. Example: spread 0.01, floor 0.0 and cap 0.05 give Max(Min(Index,
  // 0.04), -0.01). A floor alone gives Max(Index, Const), which only has its constant checked.
  if (cap) payoff = PayoffOps::min(std::move(payoff), PayoffOps::constant(*cap - spread));
  if (floor) payoff = PayoffOps::max(std::move(payoff), PayoffOps::constant(*floor - spread));
  return CashflowType<double>(
      OptionEmbeddedCoupon<double>{std::nullopt, std::move(payoff), std::move(index), 1.0, spread,
                                   placeholder, placeholder, placeholder, std::nullopt});
}

template <class Num>
utils::Result<CashflowType<Num>> CashflowType<Num>::for_period(
    const CashflowType& coupon_template, time::Date accrual_start_date, time::Date accrual_end_date,
    time::Date payment_date, std::optional<rates::RateDefinition> rate_definition,
    double notional) {
  // The template is validated before the period, so a non-coupon template fails with its own
  // message.
  KX_CHECK(validate_coupon(coupon_template));
  // The negated comparisons reject equal start and end dates. A payment exactly on the accrual end
  // is allowed. Example: start 1 Jan, end 1 Apr, payment 1 Apr passes; end 1 Jan fails.
  if (!(std::isfinite(notional) && notional > 0.0) || !(accrual_start_date < accrual_end_date) ||
      payment_date < accrual_end_date) {
    return std::unexpected(invalid_coupon_period());
  }
  if (const auto* fixed = std::get_if<FixedRateCoupon<Num>>(&coupon_template)) {
    // The fixed rate's value is kept, and only its definition is swapped when one is given.
    return CashflowType(FixedRateCoupon<Num>{
        rates::InterestRate<Num>{fixed->rate.rate,
                                 rate_definition.value_or(fixed->rate.rate_definition)},
        notional, accrual_start_date, accrual_end_date, payment_date});
  }
  if (const auto* floating = std::get_if<FloatingRateCoupon<Num>>(&coupon_template)) {
    // The new coupon starts with no fixing. Its constructor takes the day counter from the index,
    // so the template's own counter is copied over afterwards.
    FloatingRateCoupon<Num> coupon(floating->index, notional, floating->spread, accrual_start_date,
                                   accrual_end_date, payment_date);
    coupon.day_counter = floating->day_counter;
    // The overnight conventions go back through their setter, so they are checked again against
    // the index.
    if (floating->overnight_conventions())
      KX_CHECK(coupon.set_overnight_conventions(*floating->overnight_conventions()));
    return CashflowType(std::move(coupon));
  }
  // `validate_coupon` has already rejected every non-coupon, so only the option-embedded
  // alternative reaches this `std::get`.
  const auto& option = std::get<OptionEmbeddedCoupon<Num>>(coupon_template);
  // The resolved day counter is stored explicitly in the new coupon, and a failure to resolve it
  // is returned.
  KX_TRY(day_counter, option.resolved_day_counter());
  return CashflowType(OptionEmbeddedCoupon<Num>{std::nullopt, option.payoff, option.index, notional,
                                                option.spread, accrual_start_date, accrual_end_date,
                                                payment_date, day_counter});
}

template <class Num>
CashflowType<ad::Dual> CashflowType<Num>::from(const CashflowType<double>& cashflow) {
  // Plain amounts are copied unchanged. Every other alternative goes through its own `from`, which
  // turns its inputs into tape leaves.
  return std::visit(
      [](const auto& c) -> CashflowType<ad::Dual> {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Redemption> || std::is_same_v<C, Disbursement> ||
                      std::is_same_v<C, ConstantAmount>) {
          return CashflowType<ad::Dual>(c);
        } else {
          return CashflowType<ad::Dual>(C::from(c));
        }
      },
      static_cast<const CashflowVariant<double>&>(cashflow));
}

template <class Num>
utils::Result<CashflowType<Num>> fixed_cashflow(const rates::InterestRate<Num>& rate,
                                                time::Date accrual_start_date,
                                                time::Date accrual_end_date,
                                                time::Date payment_date, double notional) {
  // Only the rate's finiteness is checked after construction.
  CashflowType<Num> coupon(
      FixedRateCoupon<Num>{rate, notional, accrual_start_date, accrual_end_date, payment_date});
  KX_CHECK(CashflowType<Num>::validate_coupon(coupon));
  return coupon;
}

template <class Num>
utils::Result<CashflowType<Num>> floating_cashflow(
    const indices::MarketIndex& index, double notional, const Num& spread,
    std::optional<double> floor, std::optional<double> cap, time::Date accrual_start_date,
    time::Date accrual_end_date, time::Date payment_date) {
  // The template serves the checks only; the coupon keeps the caller's spread.
  const CashflowType<double> checked =
      CashflowType<double>::floating(index, ad::value(spread), floor, cap);
  KX_CHECK(CashflowType<double>::validate_coupon(checked));
  if (const auto* option = std::get_if<OptionEmbeddedCoupon<double>>(&checked)) {
    return CashflowType<Num>(OptionEmbeddedCoupon<Num>{
        std::nullopt, option->payoff, index, notional, spread, accrual_start_date, accrual_end_date,
        payment_date, std::nullopt});
  }
  // No floor and no cap: an index-linked coupon, built in place.
  return CashflowType<Num>(std::in_place_type<FloatingRateCoupon<Num>>, index, notional, spread,
                           accrual_start_date, accrual_end_date, payment_date);
}

// These explicit instantiations match the `extern template` declarations in the header.
template struct CashflowType<double>;
template struct CashflowType<ad::Dual>;
template utils::Result<CashflowType<double>> fixed_cashflow(const rates::InterestRate<double>&,
                                                            time::Date, time::Date, time::Date,
                                                            double);
template utils::Result<CashflowType<ad::Dual>> fixed_cashflow(const rates::InterestRate<ad::Dual>&,
                                                              time::Date, time::Date, time::Date,
                                                              double);
template utils::Result<CashflowType<double>> floating_cashflow(const indices::MarketIndex&, double,
                                                               const double&, std::optional<double>,
                                                               std::optional<double>, time::Date,
                                                               time::Date, time::Date);
template utils::Result<CashflowType<ad::Dual>> floating_cashflow(const indices::MarketIndex&,
                                                                 double, const ad::Dual&,
                                                                 std::optional<double>,
                                                                 std::optional<double>, time::Date,
                                                                 time::Date, time::Date);

}  // namespace kestrix::instruments
