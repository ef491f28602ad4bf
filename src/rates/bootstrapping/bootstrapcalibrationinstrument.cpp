// Pricing calibration instruments in a bootstrap step.
#include "rates/bootstrapping/bootstrapcalibrationinstrument.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "indices/marketindexformat.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/overnightrate.hpp"

namespace kestrix::rates {

namespace {

using instruments::Leg;

// Wraps the instrument's debug text in an invalid_value error.
utils::KXError unsupported(const quotes::CalibrationInstrumentType& instrument) {
  return utils::KXError::invalid_value(
      fmt::format("Calibration Instrumet of type {} is not supported for curve bootstrapping.",
                  instrument.debug()));
}

// The compound factor of a flat yield over t by the compounding rules.
double yield_compound_factor(double y, const RateDefinition& definition, double t) {
  // f is periods per year. With y = 0.05, f = 2 and t = 1, Compounded gives 1.025^2 = 1.050625.
  const double f = definition.periods_per_year();
  switch (definition.compounding()) {
    case Compounding::Simple: return 1.0 + y * t;
    case Compounding::Compounded: return std::pow(1.0 + y / f, f * t);
    case Compounding::Continuous: return std::exp(y * t);
    case Compounding::SimpleThenCompounded:
      // The mixed modes switch at one period, t = 1/f. With f = 2, a t of 0.25 uses the simple
      // branch of SimpleThenCompounded.
      return t <= 1.0 / f ? 1.0 + y * t : std::pow(1.0 + y / f, f * t);
    case Compounding::CompoundedThenSimple:
      return t <= 1.0 / f ? std::pow(1.0 + y / f, f * t) : 1.0 + y * t;
  }
  // Reached only for a compounding value outside the enumerators listed above.
  return 1.0;
}

}  // namespace

// Sums the discounted amount of each cashflow, times the sign of the leg side, using fma.
// Disbursements enter with the opposite sign. Any other cashflow type fails the whole leg.
utils::Result<double> BootstrapStepEvaluation::leg_pv(const Leg<double>& leg,
                                                      const BootstrappedCurve& discount,
                                                      const BootstrappedCurve* forward) const {
  const double s = core::sign(leg.side);
  double sum = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* fixed = std::get_if<instruments::FixedRateCoupon<double>>(&cashflow)) {
      KX_TRY(d, discount.discount_factor(fixed->payment_date));
      sum = std::fma(s * fixed->amount(), d, sum);
    } else if (const auto* floating =
                   std::get_if<instruments::FloatingRateCoupon<double>>(&cashflow)) {
      // A floating coupon needs the leg's market index, its rate index details and a forward curve
      // before it can be fixed.
      if (!leg.market_index) {
        return std::unexpected(utils::KXError::invalid_value(
            "Floating leg market index is required for forward rate calculation"));
      }
      KX_TRY(details, leg.market_index->rate_index_details());
      if (forward == nullptr)
        return std::unexpected(utils::KXError::value_not_set("Missing forward curve"));
      double fixing = 0.0;
      // A coupon without overnight conventions takes the forward rate over its accrual period. An
      // overnight coupon is built from step fixings by date and from the forward curve's discount
      // factors.
      if (!floating->overnight_conventions()) {
        KX_ASSIGN(fixing,
                  forward->forward_rate(floating->accrual_start_date, floating->accrual_end_date,
                                        details.rate_definition()));
      } else {
        const indices::MarketIndex& index = floating->index;
        KX_ASSIGN(fixing, floating->overnight_rate(
                              step_->reference_date(),
                              [&](time::Date date) { return step_->fixing(index, date); },
                              [&](time::Date date) { return forward->discount_factor(date); }));
      }
      // The fixing is set on the coupon before amount() is read.
      floating->set_fixing(fixing);
      KX_TRY(amount, floating->amount());
      KX_TRY(d, discount.discount_factor(floating->payment_date));
      sum = std::fma(s * amount, d, sum);
    } else if (const auto* redemption = std::get_if<instruments::Redemption>(&cashflow)) {
      KX_TRY(d, discount.discount_factor(redemption->payment_date));
      sum = std::fma(s * redemption->amount, d, sum);
    } else if (const auto* disbursement = std::get_if<instruments::Disbursement>(&cashflow)) {
      KX_TRY(d, discount.discount_factor(disbursement->payment_date));
      sum = std::fma(-s * disbursement->amount, d, sum);
    } else {
      return std::unexpected(
          utils::KXError::invalid_value("Unsupported cashflow type for PV calculation"));
    }
  }
  return sum;
}

// Each leg is priced on the discount and forward curves the step assigns to it. The two PVs are
// summed, so zero means the quote is fair.
utils::Result<double> BootstrapStepEvaluation::fixed_float_pv(const Leg<double>& first,
                                                              const Leg<double>& second) const {
  double total = 0.0;
  for (const Leg<double>* leg : {&first, &second}) {
    KX_TRY(discount, step_->discount_curve_for_leg(*leg));
    KX_TRY(forward, step_->forward_curve_for_leg(*leg));
    KX_TRY(pv, leg_pv(*leg, *discount, forward));
    total += pv;
  }
  return total;
}

// pv/s undoes the leg sign, and adding weighted restores the discounted disbursements that leg_pv
// subtracted. This leaves the PV of coupons and redemptions, scaled by price_base over the nominal
// disbursed. For example, disbursing 100 at DF 1 against 101 of other PV, with price_base 100,
// gives 101.
utils::Result<double> BootstrapStepEvaluation::fixed_leg_price(const Leg<double>& leg,
                                                               const BootstrappedCurve& curve,
                                                               double price_base) const {
  KX_TRY(pv, leg_pv(leg, curve, nullptr));
  const double s = core::sign(leg.side);
  double disbursed = 0.0;
  double weighted = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* disbursement = std::get_if<instruments::Disbursement>(&cashflow)) {
      KX_TRY(d, curve.discount_factor(disbursement->payment_date));
      disbursed += disbursement->amount;
      weighted = std::fma(disbursement->amount, d, weighted);
    }
  }
  // A total disbursement of zero within machine epsilon fails instead of dividing.
  if (std::abs(disbursed) < std::numeric_limits<double>::epsilon()) {
    return std::unexpected(utils::KXError::invalid_value(
        "Cannot normalize fixed-leg price without an initial disbursement"));
  }
  return price_base * (pv / s + weighted) / disbursed;
}

// Prices the leg on a flat curve built from yield y, with times measured from the earliest
// disbursement date.
utils::Result<double> BootstrapStepEvaluation::yield_price(
    const Leg<double>& leg, std::optional<time::DayCounter> yield_day_counter, double price_base,
    double y) const {
  std::optional<time::Date> start;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* disbursement = std::get_if<instruments::Disbursement>(&cashflow)) {
      if (!start || disbursement->payment_date < *start) start = disbursement->payment_date;
    }
  }
  if (!start)
    return std::unexpected(
        utils::KXError::value_not_set("Initial disbursement date for yield calibration"));
  if (!leg.rate) return std::unexpected(utils::KXError::value_not_set("Fixed-leg rate definition"));
  const RateDefinition& definition = leg.rate->rate_definition;
  // A quoted yield day counter takes precedence over the leg's rate definition.
  const time::DayCounter dc = yield_day_counter.value_or(definition.day_counter());

  std::vector<time::Date> dates;
  dates.reserve(leg.cashflows.size());
  // Only fixed coupons, redemptions and disbursements are accepted. A floating coupon fails yield
  // calibration.
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* fixed = std::get_if<instruments::FixedRateCoupon<double>>(&cashflow)) {
      dates.push_back(fixed->payment_date);
    } else if (const auto* redemption = std::get_if<instruments::Redemption>(&cashflow)) {
      dates.push_back(redemption->payment_date);
    } else if (const auto* disbursement = std::get_if<instruments::Disbursement>(&cashflow)) {
      dates.push_back(disbursement->payment_date);
    } else {
      return std::unexpected(
          utils::KXError::invalid_value("Yield calibration requires a fixed-rate leg"));
    }
  }
  // Dates are sorted and deduplicated so curve times rise strictly. Dates on or before the start
  // are skipped, since the start is the t = 0 node with DF 1.
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

  BootstrappedCurve flat;
  flat.times = {0.0};
  flat.discount_factors = {1.0};
  for (const time::Date d : dates) {
    if (d <= *start) continue;
    const double t = dc.year_fraction(*start, d);
    flat.times.push_back(t);
    // With y = 0.04, Simple compounding and t = 0.5, the discount factor is 1/1.02.
    flat.discount_factors.push_back(1.0 / yield_compound_factor(y, definition, t));
  }
  // The flat curve interpolates log-linearly, is labelled with an Other index and is anchored at
  // the start date.
  flat.interpolation = math::Interpolator::LogLinear;
  flat.market_index = indices::MarketIndex::other("fixed-rate-bond-yield");
  flat.reference_date = *start;
  flat.day_counter = dc;
  return fixed_leg_price(leg, flat, price_base);
}

// Returns a residual, model value minus quote, that the bootstrap drives to zero.
utils::Result<double> BootstrapStepEvaluation::price(
    const quotes::CalibrationInstrument& ci) const {
  const double quote = ci.value;
  return std::visit(
      [&](const auto& held) -> utils::Result<double> {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, instruments::FixedRateDeposit<double>>) {
          // A deposit calibrates the curve of its discount index.
          if (!held.discount_index_)
            return std::unexpected(utils::KXError::not_found("Deposit has no market index"));
          const BootstrappedCurve* curve = step_->get(*held.discount_index_);
          if (curve == nullptr) {
            return std::unexpected(utils::KXError::not_found(
                fmt::format("Missing curve {} for deposit", *held.discount_index_)));
          }
          if (!held.leg.rate)
            return std::unexpected(utils::KXError::value_not_set("Deposit rate not set"));
          KX_TRY(r, curve->forward_rate(held.start_date, held.maturity_date,
                                        held.leg.rate->rate_definition));
          // For example, a curve forward of 0.031 against a quote of 0.03 gives 0.001.
          return r - quote;
        } else if constexpr (std::is_same_v<T, quotes::BondCalibration>) {
          const auto& bond = held.bond;
          if (!bond.discount_index_) {
            return std::unexpected(
                utils::KXError::not_found("Fixed-rate bond has no market index"));
          }
          const BootstrappedCurve* curve = step_->get(*bond.discount_index_);
          if (curve == nullptr) {
            return std::unexpected(utils::KXError::not_found(
                fmt::format("Missing curve {} for fixed-rate bond", *bond.discount_index_)));
          }
          KX_TRY(p, fixed_leg_price(bond.leg, *curve, bond.units));
          // With AnchorPrice the quote is a price. Otherwise it is a yield, converted to a price
          // on the flat curve and compared with the curve price.
          if (held.strategy == quotes::BondCalibrationStrategy::AnchorPrice) return p - quote;
          KX_TRY(q, yield_price(bond.leg, ci.quote.details.yield_day_counter, bond.units, quote));
          return p - q;
        } else if constexpr (std::is_same_v<T, instruments::RateFutures>) {
          const BootstrappedCurve* curve = step_->get(held.market_index);
          if (curve == nullptr) {
            return std::unexpected(utils::KXError::not_found(
                fmt::format("Missing curve {} for rate futures", held.market_index)));
          }
          KX_TRY(f, curve->forward_rate(held.start_date, held.end_date, held.rate_definition));
          // A futures price of 97.5 implies a rate of 0.025.
          return f - (100.0 - held.futures_price) / 100.0;
        } else if constexpr (std::is_same_v<T, quotes::FxForwardCalibration>) {
          const auto& fwd = held.forward;
          KX_TRY(spot, step_->fx_store().get_fx_rate(fwd.base_currency, fwd.quote_currency));
          KX_TRY(base_index, step_->policy().discount_index_for_currency(fwd.base_currency));
          KX_TRY(quote_index, step_->policy().discount_index_for_currency(fwd.quote_currency));
          const BootstrappedCurve* base_curve = step_->get(base_index);
          if (base_curve == nullptr) {
            return std::unexpected(utils::KXError::not_found(
                fmt::format("Missing discount curve {} for FX forward base currency", base_index)));
          }
          const BootstrappedCurve* quote_curve = step_->get(quote_index);
          if (quote_curve == nullptr) {
            return std::unexpected(utils::KXError::not_found(fmt::format(
                "Missing discount curve {} for FX forward quote currency", quote_index)));
          }
          KX_TRY(db, base_curve->discount_factor(fwd.delivery_date));
          KX_TRY(dq, quote_curve->discount_factor(fwd.delivery_date));
          const double s = ad::value(spot);
          // The forward is spot times the base discount factor over the quote discount factor.
          // AnchorOutrightPrice compares it with the quote directly; otherwise the quote is
          // compared with forward minus spot.
          const double forward = s * db / dq;
          if (held.strategy == quotes::FxForwardCalibrationStrategy::AnchorOutrightPrice)
            return forward - quote;
          return forward - s - quote;
        } else if constexpr (std::is_same_v<T, instruments::FixFloatCrossCurrencySwap<double>> ||
                             std::is_same_v<T, instruments::FloatFloatCrossCurrencySwap<double>>) {
          // Both legs on their own curves; the foreign value converted into the domestic currency.
          std::array<double, 2> pv{};
          std::array<const BootstrappedCurve*, 2> discount{};
          std::array<const BootstrappedCurve*, 2> forward{};
          for (std::size_t l = 0; l < 2; ++l) {
            KX_ASSIGN(discount[l], step_->discount_curve_for_leg(held.legs[l]));
            KX_ASSIGN(forward[l], step_->forward_curve_for_leg(held.legs[l]));
          }
          KX_TRY(x, step_->fx_store().get_fx_rate(held.domestic_currency, held.foreign_currency));
          for (std::size_t l = 0; l < 2; ++l)
            KX_ASSIGN(pv[l], leg_pv(held.legs[l], *discount[l], forward[l]));
          // The second leg's PV is divided by the rate for the domestic/foreign pair before it is
          // added.
          return pv[0] + pv[1] / ad::value(x);
        } else if constexpr (std::is_same_v<T, instruments::OvernightIndexSwap> ||
                             std::is_same_v<T, instruments::Swap<double>> ||
                             std::is_same_v<T, instruments::BasisSwap<double>>) {
          // The quote is built into the legs.
          if (held.legs.size() < 2) return std::unexpected(unsupported(ci.instrument));
          return fixed_float_pv(held.legs[0], held.legs[1]);
        } else {
          return std::unexpected(unsupported(ci.instrument));
        }
      },
      static_cast<const quotes::CalibrationVariant&>(ci.instrument));
}

// Gives the derivative of price()'s residual for each instrument type.
utils::Result<double> BootstrapStepEvaluation::sensitivity(
    const quotes::CalibrationInstrument& ci) const {
  return std::visit(
      [&](const auto& held) -> utils::Result<double> {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, instruments::FixedRateDeposit<double>> ||
                      std::is_same_v<T, quotes::FxForwardCalibration>) {
          // The residual is model minus quote, so its slope in the quote is -1.
          return -1.0;
        } else if constexpr (std::is_same_v<T, quotes::BondCalibration>) {
          if (held.strategy == quotes::BondCalibrationStrategy::AnchorPrice) return -1.0;
          const auto& dc = ci.quote.details.yield_day_counter;
          KX_TRY(up, yield_price(held.bond.leg, dc, held.bond.units, ci.value + 1e-6));
          KX_TRY(down, yield_price(held.bond.leg, dc, held.bond.units, ci.value - 1e-6));
          // A central difference with a 1e-6 bump. The slope of p - q(y) in y is minus q's slope.
          return (up - down) / -2e-6;
        } else if constexpr (std::is_same_v<T, instruments::RateFutures>) {
          // In the futures residual, d/dP of -(100 - P)/100 is +0.01.
          return 0.01;
        } else if constexpr (std::is_same_v<T, instruments::BasisSwap<double>> ||
                             std::is_same_v<T, instruments::FloatFloatCrossCurrencySwap<double>>) {
          // Basis and float-float swaps use the floating annuity of their first leg.
          return floating_leg_annuity(held.legs[0], *step_);
        } else if constexpr (std::is_same_v<T, instruments::OvernightIndexSwap> ||
                             std::is_same_v<T, instruments::Swap<double>> ||
                             std::is_same_v<T, instruments::FixFloatCrossCurrencySwap<double>>) {
          // These swap types use the fixed annuity of their first leg.
          return fixed_leg_annuity(held.legs[0], *step_);
        } else {
          return std::unexpected(
              utils::KXError::invalid_value("Unsupported instrument type for quote sensitivity"));
        }
      },
      static_cast<const quotes::CalibrationVariant&>(ci.instrument));
}

// Sums sign times accrual fraction times notional times discount factor over fixed coupons,
// ignoring other cashflows. One coupon with tau 0.5, notional 1e6 and DF 0.98 on a leg whose side
// has sign +1 gives 490000.
utils::Result<double> fixed_leg_annuity(const Leg<double>& leg, const BootstrapStep& step) {
  KX_TRY(curve, step.discount_curve_for_leg(leg));
  const double s = core::sign(leg.side);
  double sum = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* fixed = std::get_if<instruments::FixedRateCoupon<double>>(&cashflow)) {
      const double tau = fixed->rate.rate_definition.day_counter().year_fraction(
          fixed->accrual_start_date, fixed->accrual_end_date);
      KX_TRY(d, curve->discount_factor(fixed->payment_date));
      sum += s * tau * fixed->notional * d;
    }
  }
  return sum;
}

// The same sum over floating coupons, using each coupon's own day counter.
utils::Result<double> floating_leg_annuity(const Leg<double>& leg, const BootstrapStep& step) {
  KX_TRY(curve, step.discount_curve_for_leg(leg));
  const double s = core::sign(leg.side);
  double sum = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* floating = std::get_if<instruments::FloatingRateCoupon<double>>(&cashflow)) {
      const double tau = floating->day_counter.year_fraction(floating->accrual_start_date,
                                                             floating->accrual_end_date);
      KX_TRY(d, curve->discount_factor(floating->payment_date));
      sum += s * tau * floating->notional * d;
    }
  }
  return sum;
}

}  // namespace kestrix::rates
