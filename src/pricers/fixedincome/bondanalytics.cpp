// Bond analytics: payment records and the spread and yield solvers.
#include "pricers/fixedincome/bondanalytics.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace kestrix::pricers {

std::vector<ResolvedCashflow<double>> primal_cashflows(const std::vector<ResolvedCashflow<ad::Dual>>& cashflows) {
  std::vector<ResolvedCashflow<double>> out;
  out.reserve(cashflows.size());
  for (const auto& c : cashflows) out.push_back({c.amount.value(), c.payment_date});
  return out;
}

std::string bond_spread_label(const std::string& identifier, bool has_issuer_calls) {
  return identifier + (has_issuer_calls ? ".OAS" : ".ZSpread");
}

utils::Result<std::vector<ResolvedCashflow<ad::Dual>>> remaining_cashflows(const instruments::Leg<ad::Dual>& leg,
                                                                           time::Date settlement_date) {
  using Cashflow = instruments::CashflowType<ad::Dual>;
  std::vector<ResolvedCashflow<ad::Dual>> out;
  for (const Cashflow& cashflow : leg.cashflows) {
    KX_TRY(amount, std::visit(
        [&](const auto& c) -> utils::Result<std::optional<ResolvedCashflow<ad::Dual>>> {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, instruments::ConstantAmount> ||
                        std::is_same_v<C, instruments::OptionEmbeddedCashflow<ad::Dual>>) {
            return std::unexpected(utils::KXError::invalid_value(
                "Bond pricing engines support fixed, floating, capped/floored coupons and redemptions only"));
          } else if constexpr (std::is_same_v<C, instruments::Disbursement>) {
            return std::nullopt;
          } else {
            if (c.payment_date <= settlement_date) return std::nullopt;
            if constexpr (std::is_same_v<C, instruments::Redemption>) {
              return ResolvedCashflow<ad::Dual>{ad::Dual::new_leaf(c.amount), c.payment_date};
            } else if constexpr (std::is_same_v<C, instruments::FixedRateCoupon<ad::Dual>>) {
              return ResolvedCashflow<ad::Dual>{c.amount(), c.payment_date};
            } else {
              KX_TRY(coupon, c.amount());
              return ResolvedCashflow<ad::Dual>{std::move(coupon), c.payment_date};
            }
          }
        },
        static_cast<const instruments::CashflowVariant<ad::Dual>&>(cashflow)));
    if (amount) out.push_back(std::move(*amount));
  }
  if (out.empty()) return std::unexpected(utils::KXError::invalid_value("Bond has no cashflows after settlement"));
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.payment_date < b.payment_date; });
  return out;
}

utils::Result<double> outstanding_principal(const instruments::Leg<ad::Dual>& leg, time::Date settlement_date) {
  double principal = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* r = std::get_if<instruments::Redemption>(&cashflow); r && r->payment_date > settlement_date) {
      principal += r->amount;
    }
  }
  if (!(principal > 0.0)) {
    return std::unexpected(utils::KXError::invalid_value("Bond has no outstanding principal after settlement"));
  }
  return principal;
}

namespace {

// The interest accrued at settlement by the first coupon whose accrual period strictly contains
// it; 0 when none does (settlement on a period boundary accrues nothing).
utils::Result<double> accrued_at(const instruments::Leg<ad::Dual>& leg, time::Date settlement_date) {
  for (const auto& cashflow : leg.cashflows) {
    utils::Result<std::optional<double>> accrued = std::visit(
        [&](const auto& c) -> utils::Result<std::optional<double>> {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, instruments::FixedRateCoupon<ad::Dual>> ||
                        std::is_same_v<C, instruments::FloatingRateCoupon<ad::Dual>> ||
                        std::is_same_v<C, instruments::OptionEmbeddedCoupon<ad::Dual>>) {
            if (!(c.accrual_start_date < settlement_date && settlement_date < c.accrual_end_date)) return std::nullopt;
            if constexpr (std::is_same_v<C, instruments::FixedRateCoupon<ad::Dual>>) {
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

utils::Result<std::optional<double>> quoted_dirty_price(instruments::BondPricingAnchor::Kind kind,
                                                        const instruments::Leg<ad::Dual>& leg,
                                                        time::Date settlement_date, double anchor_value, double units,
                                                        double outstanding) {
  using Kind = instruments::BondPricingAnchor::Kind;
  switch (kind) {
    case Kind::ZSpread:
    case Kind::OAS:
      return std::nullopt;
    case Kind::DirtyPrice:
      return anchor_value;
    case Kind::CleanPrice: {
      KX_TRY(accrued, accrued_at(leg, settlement_date));
      return anchor_value + units * accrued / outstanding;
    }
  }
  utils::fatal("unknown bond pricing anchor");
}

template <class Num>
utils::Result<Num> discounted_value(const BondValuationInputs<Num>& inputs, const Num& spread) {
  const auto& curve = *inputs.curve;
  const time::Date t0 = inputs.settlement_date;
  KX_TRY(p0, curve.discount_factor(t0));
  if (ad::value(p0) <= 0.0) {
    return std::unexpected(utils::KXError::invalid_value("Discount factor at valuation date must be positive"));
  }
  Num sum(0.0);
  for (const auto& cashflow : inputs.cashflows) {
    const double tau = inputs.spread_day_counter.year_fraction(t0, cashflow.payment_date);
    KX_TRY(p, curve.discount_factor(cashflow.payment_date));
    const Num ratio = p / p0;
    const Num exponent = spread * (-tau);
    const Num growth = ad::exp(exponent);
    const Num weighted = cashflow.amount * ratio;
    const Num term = growth * weighted;
    sum += term;
  }
  return sum;
}

template utils::Result<double> discounted_value(const BondValuationInputs<double>&, const double&);
template utils::Result<ad::Dual> discounted_value(const BondValuationInputs<ad::Dual>&, const ad::Dual&);

namespace {

struct DiscountAndSlope {
  double d;      // the discount factor at the yield
  double slope;  // its derivative in the yield
};

utils::Result<DiscountAndSlope> simple_discount(double y, double tau) {
  const double q = std::fma(y, tau, 1.0);
  if (q <= 0.0) return std::unexpected(utils::KXError::invalid_value("Yield produces a non-positive compound factor"));
  return DiscountAndSlope{1.0 / q, -tau / (q * q)};
}

utils::Result<DiscountAndSlope> compounded_discount(double y, double f, double tau) {
  const double b = 1.0 + y / f;
  if (b <= 0.0) return std::unexpected(utils::KXError::invalid_value("Yield is outside the compounded-rate domain"));
  const double d = std::pow(b, -f * tau);
  return DiscountAndSlope{d, -tau * d / b};
}

utils::Result<DiscountAndSlope> yield_discount(rates::Compounding compounding, double y, double f, double tau) {
  switch (compounding) {
    case rates::Compounding::Simple:
      return simple_discount(y, tau);
    case rates::Compounding::Compounded:
      return compounded_discount(y, f, tau);
    case rates::Compounding::Continuous: {
      const double d = std::exp(-y * tau);
      return DiscountAndSlope{d, -tau * d};
    }
    case rates::Compounding::SimpleThenCompounded:
      return tau <= 1.0 / f ? simple_discount(y, tau) : compounded_discount(y, f, tau);
    case rates::Compounding::CompoundedThenSimple:
      return tau <= 1.0 / f ? compounded_discount(y, f, tau) : simple_discount(y, tau);
  }
  utils::fatal("unknown compounding");
}

}  // namespace

utils::Result<std::pair<double, double>> yield_price_and_derivative(
    const std::vector<ResolvedCashflow<double>>& cashflows, time::Date settlement_date,
    const rates::RateDefinition& definition, double yield) {
  const double f = definition.periods_per_year();
  double price = 0.0;
  double slope = 0.0;
  for (const auto& cashflow : cashflows) {
    const double tau = definition.day_counter().year_fraction(settlement_date, cashflow.payment_date);
    KX_TRY(discount, yield_discount(definition.compounding(), yield, f, tau));
    price = std::fma(cashflow.amount, discount.d, price);
    slope = std::fma(cashflow.amount, discount.slope, slope);
  }
  return std::pair{price, slope};
}

utils::Result<double> solve_yield(const std::vector<ResolvedCashflow<double>>& cashflows, time::Date settlement_date,
                                  const rates::RateDefinition& definition, double target) {
  // A compounded base 1 + y/f must stay positive; simple and continuous yields share the spread floor.
  const double floor = rates::needs_frequency(definition.compounding())
                           ? -0.999999 * definition.periods_per_year()
                           : detail::kSpreadFloor;
  auto g = [&](double y) -> utils::Result<double> {
    KX_TRY(priced, yield_price_and_derivative(cashflows, settlement_date, definition, y));
    return priced.first - target;
  };
  return detail::falling_root(g, std::max(floor, -0.05), 0.1, floor);
}

utils::Result<double> modified_duration(const std::vector<ResolvedCashflow<double>>& cashflows,
                                        time::Date settlement_date, const rates::RateDefinition& definition,
                                        double yield) {
  KX_TRY(priced, yield_price_and_derivative(cashflows, settlement_date, definition, yield));
  const auto [price, slope] = priced;
  if (std::fabs(price) < detail::kNoProgress) {
    return std::unexpected(utils::KXError::invalid_value("Cannot compute duration for a zero bond price"));
  }
  return -slope / price;
}

namespace detail {

utils::KXError bracket_failure(double lo, double f_lo, double hi, double f_hi) {
  return utils::KXError::solver(fmt::format("Could not bracket bond root: f({})={}, f({})={}", utils::display(lo),
                                            utils::display(f_lo), utils::display(hi), utils::display(f_hi)));
}

utils::KXError no_convergence() {
  return utils::KXError::solver("Bond root solve did not converge after 256 iterations");
}

}  // namespace detail

}  // namespace kestrix::pricers
