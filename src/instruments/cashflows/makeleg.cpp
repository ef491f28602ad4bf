// The leg builder with its notional schedules and coupon series.
#include "instruments/cashflows/makeleg.hpp"

#include <algorithm>
#include <cmath>

#include "ad/scalar.hpp"
#include "core/makeinstrument.hpp"
#include "indices/rateindex.hpp"
#include "time/schedule.hpp"
#include "utils/format.hpp"

namespace kestrix::instruments {

std::string_view name(PaymentStructure structure) noexcept {
  return utils::record::variant_name(structure);
}

// Gives the outstanding notional of each coupon period, which is what the coupon builders charge
// interest on.
std::vector<double> notionals_vector(std::uint32_t count, double notional,
                                     PaymentStructure structure) {
  switch (structure) {
    // Every period carries the full notional; with count 0 this is empty.
    case PaymentStructure::Bullet: return std::vector<double>(count, notional);
    case PaymentStructure::EqualRedemptions: {
      std::vector<double> out;
      // With no periods there is nothing to split, so this returns before the division.
      if (count == 0) return out;
      out.reserve(count);
      const double a = notional / static_cast<double>(count);
      // A running sum, as the redemptions accumulate, not k·a.
      double redeemed = 0.0;
      for (std::uint32_t k = 0; k < count; ++k) {
        // Each entry is the notional still outstanding at the start of period k. For example,
        // count 4 and notional 100 give a = 25 and entries 100, 75, 50, 25.
        out.push_back(notional - redeemed);
        redeemed += a;
      }
      return out;
    }
    // A single entry whatever the count, because a zero structure has no coupon periods.
    case PaymentStructure::Zero: return {notional};
    // Empty for these structures: build_scheduled derives equal-payment notionals from
    // calculate_equal_payment_redemptions, and Other legs get no coupons.
    case PaymentStructure::EqualPayments:
    case PaymentStructure::Other: return {};
  }
  // Reached only for a value outside the enumerators.
  return {};
}

// Splits a level annuity payment into its redemption part for each period between consecutive
// dates, using simple growth 1 + r·t per period.
template <class Num>
std::vector<double> calculate_equal_payment_redemptions(const std::vector<time::Date>& dates,
                                                        const rates::InterestRate<Num>& rate,
                                                        double notional) {
  std::vector<double> out;
  // Fewer than two dates means no period, so the result is empty.
  if (dates.size() < 2) return out;
  const std::size_t m = dates.size() - 1;
  // Only the rate's value is used, so the redemptions are plain numbers with no sensitivity to the
  // rate.
  const double r = ad::value(rate.rate);
  const time::DayCounter day_counter = rate.rate_definition.day_counter();
  std::vector<double> growth(m);
  double discount = 1.0;
  double annuity = 0.0;
  // discount is the product of 1/growth up to period k, and annuity is the sum of those factors.
  // For r = 0.1, t = 1 and two periods, the factors are 0.9091 and 0.8264 and the annuity is
  // 1.7355.
  for (std::size_t k = 0; k < m; ++k) {
    const double t = day_counter.year_fraction(dates[k], dates[k + 1]);
    growth[k] = std::fma(r, t, 1.0);
    discount *= 1.0 / growth[k];
    annuity += discount;
  }
  // The level payment whose discounted sum equals the notional. Continuing the example, 100 /
  // 1.7355 = 57.619.
  const double payment = notional / annuity;
  out.reserve(m);
  double outstanding = notional;
  for (std::size_t k = 0; k < m; ++k) {
    // growth − 1 is r·t, so this is the payment minus the interest on what is outstanding. In the
    // example, 57.619 − 10 = 47.619 and then 57.619 − 5.238 = 52.381, which brings the outstanding
    // amount to zero.
    const double redemption = payment - outstanding * (growth[k] + (-1.0));
    out.push_back(redemption);
    outstanding -= redemption;
  }
  return out;
}

namespace {

// Requires one notional per period, that is, one fewer notional than dates.
utils::Result<void> check_series(const std::vector<time::Date>& dates,
                                 const std::vector<double>& notionals) {
  // Testing empty first keeps dates.size() - 1 from wrapping around.
  if (dates.empty() || dates.size() - 1 != notionals.size()) {
    return std::unexpected(
        utils::KXError::invalid_value("Dates and notionals must have the same length"));
  }
  // Catches a single date with no notionals, which passes the length test above.
  if (dates.size() < 2)
    return std::unexpected(utils::KXError::invalid_value("Dates must have at least two elements"));
  return {};
}

}  // namespace

// One fixed coupon per period k, accruing over [dates[k], dates[k+1]] on notionals[k] and paid at
// the period end. On a failed coupon the error is returned, and the coupons already pushed stay in
// cashflows.
template <class Num>
utils::Result<void> build_fixed_rate_coupons_from_notionals(
    std::vector<CashflowType<Num>>& cashflows, const std::vector<time::Date>& dates,
    const std::vector<double>& notionals, const rates::InterestRate<Num>& rate) {
  KX_CHECK(check_series(dates, notionals));
  for (std::size_t k = 0; k + 1 < dates.size(); ++k) {
    KX_TRY(coupon, fixed_cashflow(rate, dates[k], dates[k + 1], dates[k + 1], notionals[k]));
    cashflows.push_back(std::move(coupon));
  }
  return {};
}

// Same layout as the fixed builder, with plain floating coupons: no floor and no cap.
template <class Num>
utils::Result<void> build_floating_rate_coupons_from_notionals(
    std::vector<CashflowType<Num>>& cashflows, const std::vector<time::Date>& dates,
    const std::vector<double>& notionals, const Num& spread, const indices::MarketIndex& index) {
  KX_CHECK(check_series(dates, notionals));
  for (std::size_t k = 0; k + 1 < dates.size(); ++k) {
    KX_TRY(coupon, floating_cashflow(index, notionals[k], spread, std::nullopt, std::nullopt,
                                     dates[k], dates[k + 1], dates[k + 1]));
    cashflows.push_back(std::move(coupon));
  }
  return {};
}

// Same layout as the fixed builder, with floating coupons bounded by a floor, a cap or both.
template <class Num>
utils::Result<void> build_embedded_option_coupons_from_notionals(
    std::vector<CashflowType<Num>>& cashflows, const std::vector<time::Date>& dates,
    const std::vector<double>& notionals, const Num& spread, std::optional<double> floorlet_strike,
    std::optional<double> caplet_strike, const indices::MarketIndex& index) {
  KX_CHECK(check_series(dates, notionals));
  if (!floorlet_strike && !caplet_strike) {
    return std::unexpected(utils::KXError::invalid_value(
        "At least one of floorlet or caplet strike must be set for option-embedded coupons"));
  }
  // The strikes are shifted by the spread's value, so the bounds carry no sensitivity to the
  // spread. For example, a floorlet strike of 0.0 and a spread of 0.002 give a floor of 0.002.
  const double s = ad::value(spread);
  std::optional<double> floor;
  std::optional<double> cap;
  if (floorlet_strike) floor = *floorlet_strike + s;
  if (caplet_strike) cap = *caplet_strike + s;
  for (std::size_t k = 0; k + 1 < dates.size(); ++k) {
    KX_TRY(coupon, floating_cashflow(index, notionals[k], spread, floor, cap, dates[k],
                                     dates[k + 1], dates[k + 1]));
    cashflows.push_back(std::move(coupon));
  }
  return {};
}

// Appends one disbursement or redemption per date, pairing dates and amounts by position; entries
// beyond the shorter list are ignored.
template <class Num>
void add_cashflows_to_vec(std::vector<CashflowType<Num>>& cashflows,
                          const std::vector<time::Date>& dates, const std::vector<double>& amounts,
                          bool disbursement) {
  const std::size_t n = std::min(dates.size(), amounts.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (disbursement) {
      cashflows.push_back(CashflowType<Num>(Disbursement{amounts[i], dates[i]}));
    } else {
      cashflows.push_back(CashflowType<Num>(Redemption{amounts[i], dates[i]}));
    }
  }
}

// Gives default overnight conventions to each floating coupon that has none and whose index is
// fixed daily in arrears. Other cashflows, coupons that already carry conventions and indices
// whose details lookup fails are left as they are. It stops at the first refusal, and coupons
// converted before it stay converted.
template <class Num>
utils::Result<void> compound_overnight_coupons(Leg<Num>& leg) {
  for (auto& cashflow : leg.cashflows) {
    // get_if yields null for any cashflow that is not a floating coupon.
    auto* coupon =
        std::get_if<FloatingRateCoupon<Num>>(&static_cast<CashflowVariant<Num>&>(cashflow));
    if (coupon == nullptr || coupon->overnight_conventions()) continue;
    auto details = coupon->index.rate_index_details();
    if (!details || !details->is_daily_in_arrears()) continue;
    KX_CHECK(coupon->set_overnight_conventions(OvernightCouponConventions{}));
  }
  return {};
}

// ---- The builder --------------------------------------------------------------------------------

template <class Num>
utils::Result<LegKind> MakeLeg<Num>::check_leg_type() const {
  // A fixed leg may carry no strikes. Any other rate type becomes option-embedded when either
  // strike is set and floating otherwise, and it cannot use equal payments.
  KX_TRY(type, core::required(rate_type, "Rate type"));
  if (type == RateType::Fixed) {
    if (floorlet_strike || caplet_strike) {
      return std::unexpected(utils::KXError::invalid_value(
          "Caplet and floorlet strikes should not be set for fixed rate leg"));
    }
    return LegKind::Fixed;
  }
  if (payment_structure == PaymentStructure::EqualPayments) {
    return std::unexpected(utils::KXError::invalid_value(
        "Equal payments structure is not compatible with floating rate leg"));
  }
  return (floorlet_strike || caplet_strike) ? LegKind::OptionEmbedded : LegKind::Floating;
}

template <class Num>
Leg<Num> MakeLeg<Num>::empty_leg() const {
  // Dereferences side and currency unchecked, so build must have required them first. Dates and
  // cashflows are left for the caller to fill.
  Leg<Num> leg;
  leg.discount_index_ = discount_index;
  leg.leg_id = leg_id.value_or(0);
  leg.side = *side;
  leg.asset_class_ = asset_class;
  leg.currency_ = *currency;
  return leg;
}

template <class Num>
utils::Result<Leg<Num>> MakeLeg<Num>::build() const {
  // Tenors must already be resolved into dates before building.
  if (start_tenor || end_tenor || first_coupon_tenor || !disbursement_tenors.empty() ||
      !redemption_tenors.empty()) {
    return std::unexpected(core::unresolved_tenors("MakeLeg"));
  }
  if (core::is_empty_date(start_date) || core::is_empty_date(end_date) ||
      core::is_empty_date(first_coupon_date)) {
    return std::unexpected(core::empty_dates("MakeLeg"));
  }
  // Payment frequency is required even for Other legs, which do not read it.
  KX_TRY(structure, core::required(payment_structure, "Structure"));
  KX_CHECK(core::required(payment_frequency, "Payment frequency"));
  KX_CHECK(core::required(side, "Side"));
  KX_CHECK(core::required(currency, "Currency"));
  // Other legs take explicit amounts; every other structure is generated from a schedule.
  if (structure == PaymentStructure::Other) return build_other();
  return build_scheduled(structure);
}

// Builds a leg of explicit disbursements and redemptions only, with no coupons, rate, spread or
// market index.
template <class Num>
utils::Result<Leg<Num>> MakeLeg<Num>::build_other() const {
  KX_TRY(given_disbursements, core::required(disbursements, "Disbursements"));
  KX_TRY(given_redemptions, core::required(redemptions, "Redemptions"));
  // A NaN would pass the comparison of the sums below.
  const auto finite = [](const std::map<time::Date, double>& amounts) {
    return std::all_of(amounts.begin(), amounts.end(),
                       [](const auto& entry) { return std::isfinite(entry.second); });
  };
  if (!finite(given_disbursements) || !finite(given_redemptions)) {
    return std::unexpected(
        utils::KXError::invalid_value("Leg disbursements and redemptions must be finite"));
  }
  double disbursed = 0.0;
  double redeemed = 0.0;
  for (const auto& entry : given_disbursements) disbursed += entry.second;
  for (const auto& entry : given_redemptions) redeemed += entry.second;
  // Absolute sums are compared, so signs may differ: disbursing 100 and redeeming −100 passes,
  // while 100 against 99.9 fails.
  if (std::fabs(std::fabs(disbursed) - std::fabs(redeemed)) > 1e-6) {
    return std::unexpected(utils::KXError::invalid_value("Notional and redemption must be equal"));
  }
  Leg<Num> leg = empty_leg();
  std::optional<time::Date> first;
  std::optional<time::Date> last;
  // Maps iterate in date order, so all disbursements come first, ascending, and then all
  // redemptions; first and last track the extreme dates over both.
  const auto add = [&](const std::map<time::Date, double>& amounts, bool disbursement) {
    for (const auto& [date, amount] : amounts) {
      if (disbursement) {
        leg.cashflows.push_back(CashflowType<Num>(Disbursement{amount, date}));
      } else {
        leg.cashflows.push_back(CashflowType<Num>(Redemption{amount, date}));
      }
      if (!first || date < *first) first = date;
      if (!last || *last < date) last = date;
    }
  };
  add(given_disbursements, true);
  add(given_redemptions, false);
  // If both maps are empty, both dates fall back to template_date().
  leg.first_date = first.value_or(template_date());
  leg.last_date = last.value_or(template_date());
  return leg;
}

template <class Num>
utils::Result<void> MakeLeg<Num>::add_coupons(std::vector<CashflowType<Num>>& cashflows,
                                              LegKind kind, const std::vector<time::Date>& dates,
                                              const std::vector<double>& notionals) const {
  // A fixed leg needs a rate; every other kind needs a spread and a forward index.
  if (kind == LegKind::Fixed) {
    KX_TRY(fixed_rate, core::required(rate, "Rate"));
    return build_fixed_rate_coupons_from_notionals(cashflows, dates, notionals, fixed_rate);
  }
  KX_TRY(plain_spread, core::required(spread, "Spread"));
  KX_TRY(index, core::required(forward_index, "Forward Market Index"));
  // Build-time spreads are constants: pricing reads sensitivities to market pillars only.
  const Num s(plain_spread);
  if (kind == LegKind::Floating)
    return build_floating_rate_coupons_from_notionals(cashflows, dates, notionals, s, index);
  return build_embedded_option_coupons_from_notionals(cashflows, dates, notionals, s,
                                                      floorlet_strike, caplet_strike, index);
}

template <class Num>
utils::Result<Leg<Num>> MakeLeg<Num>::build_scheduled(PaymentStructure structure) const {
  // Zero legs have no coupons, so the rate type is not checked and kind stays Fixed unused,
  // because the Zero case returns before it is read.
  const bool with_coupons = structure != PaymentStructure::Zero;
  LegKind kind = LegKind::Fixed;
  if (with_coupons) KX_ASSIGN(kind, check_leg_type());
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(end, core::required(end_date, "End date"));
  time::MakeSchedule maker(start, end);
  maker.with_frequency(*payment_frequency)
      .with_end_of_month(end_of_month.value_or(false))
      .with_calendar(calendar.value_or(time::Calendar()))
      .with_convention(business_day_convention.value_or(time::BusinessDayConvention::Unadjusted))
      .with_termination_date_convention(
          termination_date_convention.value_or(time::BusinessDayConvention::Unadjusted))
      .with_rule(date_generation_rule.value_or(structure == PaymentStructure::Bullet
                                                   ? time::DateGenerationRule::Forward
                                                   : time::DateGenerationRule::Backward));
  if (with_coupons && first_coupon_date) {
    // The first coupon date must be strictly after the start; it is used only when the leg has
    // coupons.
    if (!(start < *first_coupon_date)) {
      return std::unexpected(
          utils::KXError::invalid_value("First coupon date must be after start date"));
    }
    maker.with_first_date(*first_coupon_date);
  }
  KX_TRY(schedule, std::move(maker).build());
  KX_TRY(n, core::required(notional, "Notional"));
  if (!std::isfinite(n)) {
    return std::unexpected(
        utils::KXError::invalid_value("Leg notional must be finite, got " + utils::display(n)));
  }
  const std::vector<time::Date>& dates = schedule.dates;
  // At least one date is needed before front, back and size() - 1 are read.
  if (dates.empty()) return std::unexpected(utils::KXError::value_not_set("Schedule dates"));
  const std::size_t m = dates.size() - 1;
  const time::Date d0 = dates.front();
  const time::Date dm = dates.back();

  Leg<Num> leg = empty_leg();
  // The first payment date, which falls back to the start when the schedule has a single date.
  leg.first_date = m > 0 ? dates[1] : d0;
  leg.last_date = dm;
  std::vector<CashflowType<Num>>& cashflows = leg.cashflows;
  switch (structure) {
    case PaymentStructure::Bullet: {
      // Cashflow order is disbursement, redemption, then coupons, with every coupon on the full
      // notional.
      add_cashflows_to_vec(cashflows, {d0}, {n}, true);
      add_cashflows_to_vec(cashflows, {dm}, {n}, false);
      KX_CHECK(add_coupons(cashflows, kind, dates,
                           notionals_vector(static_cast<std::uint32_t>(m), n, structure)));
      break;
    }
    case PaymentStructure::EqualRedemptions: {
      // Coupons come between the disbursement and the redemptions. For n = 100 and m = 4, the
      // coupons run on 100, 75, 50, 25 and each period end redeems 25.
      const std::vector<double> notionals =
          notionals_vector(static_cast<std::uint32_t>(m), n, structure);
      add_cashflows_to_vec(cashflows, {d0}, {n}, true);
      KX_CHECK(add_coupons(cashflows, kind, dates, notionals));
      const std::vector<time::Date> paid(dates.begin() + 1, dates.end());
      add_cashflows_to_vec(cashflows, paid, std::vector<double>(m, n / static_cast<double>(m)),
                           false);
      break;
    }
    case PaymentStructure::EqualPayments: {
      add_cashflows_to_vec(cashflows, {d0}, {n}, true);
      // check_leg_type has already refused a non-fixed rate type here, so this leg is fixed.
      KX_TRY(fixed_rate, core::required(rate, "Rate"));
      const std::vector<double> amounts = calculate_equal_payment_redemptions(dates, fixed_rate, n);
      std::vector<double> outstanding;
      outstanding.reserve(m);
      // Outstanding before each period, which is the notional less the redemptions already paid,
      // so coupon interest matches the split computed above.
      double o = n;
      for (std::size_t k = 0; k < m; ++k) {
        outstanding.push_back(o);
        o -= amounts[k];
      }
      KX_CHECK(add_coupons(cashflows, kind, dates, outstanding));
      const std::vector<time::Date> paid(dates.begin() + 1, dates.end());
      add_cashflows_to_vec(cashflows, paid, amounts, false);
      break;
    }
    case PaymentStructure::Zero:
      add_cashflows_to_vec(cashflows, {d0}, {n}, true);
      add_cashflows_to_vec(cashflows, {dm}, {n}, false);
      // Returns before the rate or spread is set, because a zero leg has no coupons.
      leg.first_date = d0;
      return leg;
    case PaymentStructure::Other: break;
  }
  if (kind == LegKind::Fixed) {
    // add_coupons has already required the rate for a fixed leg, so the dereference holds.
    leg.rate = *rate;
  } else {
    // Leg-level copies for readers of the leg; the coupons hold their own spread and index.
    leg.spread = Num(*spread);
    leg.market_index = forward_index;
  }
  return leg;
}

template class MakeLeg<double>;
template class MakeLeg<ad::Dual>;

// Explicit instantiations of the free series helpers for both number types.
#define KX_SERIES(Num)                                                                             \
  template std::vector<double> calculate_equal_payment_redemptions(                                \
      const std::vector<time::Date>&, const rates::InterestRate<Num>&, double);                    \
  template utils::Result<void> build_fixed_rate_coupons_from_notionals(                            \
      std::vector<CashflowType<Num>>&, const std::vector<time::Date>&, const std::vector<double>&, \
      const rates::InterestRate<Num>&);                                                            \
  template utils::Result<void> build_floating_rate_coupons_from_notionals(                         \
      std::vector<CashflowType<Num>>&, const std::vector<time::Date>&, const std::vector<double>&, \
      const Num&, const indices::MarketIndex&);                                                    \
  template utils::Result<void> build_embedded_option_coupons_from_notionals(                       \
      std::vector<CashflowType<Num>>&, const std::vector<time::Date>&, const std::vector<double>&, \
      const Num&, std::optional<double>, std::optional<double>, const indices::MarketIndex&);      \
  template void add_cashflows_to_vec(std::vector<CashflowType<Num>>&,                              \
                                     const std::vector<time::Date>&, const std::vector<double>&,   \
                                     bool);                                                        \
  template utils::Result<void> compound_overnight_coupons(Leg<Num>&);
KX_SERIES(double)
KX_SERIES(ad::Dual)
#undef KX_SERIES

}  // namespace kestrix::instruments
