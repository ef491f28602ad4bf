// The stepped-coupon bond maker.
#include "instruments/fixedincome/makesteppedcouponbond.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "time/schedule.hpp"

namespace kestrix::instruments {

namespace {

// The index of a floating or option-embedded template, none for a fixed one.
const indices::MarketIndex* template_index(const CashflowType<ad::Dual>& coupon) {
  // The wrapper is viewed as its underlying variant so that std::get_if can test which kind of
  // template it holds; any other alternative, including a fixed coupon, yields nullptr.
  const auto& v = static_cast<const CashflowVariant<ad::Dual>&>(coupon);
  if (const auto* f = std::get_if<FloatingRateCoupon<ad::Dual>>(&v)) return &f->index;
  if (const auto* o = std::get_if<OptionEmbeddedCoupon<ad::Dual>>(&v)) return &o->index;
  return nullptr;
}

}  // namespace

utils::Result<SteppedCouponBond> MakeSteppedCouponBond::build() const {
  // A tenor can only be turned into a date against an evaluation date, so the presence of any
  // tenor stops build() before any date is looked at.
  if (start_tenor || maturity_tenor || first_coupon_tenor || next_to_last_coupon_tenor ||
      !call_schedule_tenors.empty()) {
    return std::unexpected(core::unresolved_tenors("MakeSteppedCouponBond"));
  }
  // Empty dates are refused before the required-field checks, so an empty start date reports empty
  // dates rather than a missing start.
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date) ||
      core::is_empty_date(first_coupon_date) || core::is_empty_date(next_to_last_coupon_date)) {
    return std::unexpected(core::empty_dates("MakeSteppedCouponBond"));
  }
  KX_TRY(start, required(start_date, "Start date"));
  KX_TRY(maturity, required(maturity_date, "Maturity date"));
  KX_TRY(n, required(notional, "Notional"));
  KX_TRY(id, required(identifier, "Identifier"));
  KX_TRY(ccy, required(currency, "Currency"));
  // Units default to 100 here, but whether they are finite and positive is checked only later, in
  // SteppedCouponBond::make.
  const double base = units.value_or(100.0);
  if (!std::isfinite(n) || !(n > 0.0)) {
    return std::unexpected(
        utils::KXError::invalid_value("Stepped-coupon bond notional must be finite and positive"));
  }

  // The termination-date convention falls back to this resolved convention, so setting only the
  // business day convention changes both.
  const time::BusinessDayConvention convention =
      business_day_convention.value_or(time::BusinessDayConvention::Unadjusted);
  time::MakeSchedule maker(start, maturity);
  maker.with_frequency(payment_frequency.value_or(time::Frequency::Semiannual))
      .with_convention(convention)
      .with_termination_date_convention(termination_date_convention.value_or(convention))
      .with_rule(date_generation_rule.value_or(time::DateGenerationRule::Backward))
      .with_end_of_month(end_of_month.value_or(false));
  // The calendar and the stub dates reach the schedule only when they are set; otherwise the
  // schedule's own defaults apply.
  if (calendar) maker.with_calendar(*calendar);
  if (first_coupon_date) maker.with_first_date(*first_coupon_date);
  if (next_to_last_coupon_date) maker.with_next_to_last_date(*next_to_last_coupon_date);
  KX_TRY(schedule, std::move(maker).build());
  const std::vector<time::Date>& dates = schedule.dates;
  if (dates.size() < 2)
    return std::unexpected(
        utils::KXError::invalid_value("Stepped-coupon bond requires at least one coupon period"));
  // A schedule of n dates has n - 1 accrual periods; a two-year semiannual schedule has 5 dates
  // and 4 periods.
  const std::size_t periods = dates.size() - 1;

  if (coupons.empty())
    return std::unexpected(utils::KXError::invalid_value(
        "Stepped-coupon bond requires at least one coupon definition"));
  if (notional_percentages.empty()) {
    return std::unexpected(utils::KXError::invalid_value(
        "Stepped-coupon bond requires at least one notional percentage"));
  }
  // Shorter lists are allowed because their last entry repeats, but a longer list would leave
  // entries with no period.
  if (coupons.size() > periods) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Coupon list has {} entries but the bond has only {} payment periods",
                    coupons.size(), periods)));
  }
  if (notional_percentages.size() > periods) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "Notional-percentage list has {} entries but the bond has only {} payment periods",
        notional_percentages.size(), periods)));
  }
  if (std::abs(notional_percentages.front() - 1.0) > 1e-12) {
    return std::unexpected(
        utils::KXError::invalid_value("The first outstanding-notional percentage must be 1.0"));
  }
  // The list is padded before the monotonic test, and padding never adds a rise: {1.0, 0.5} over 4
  // periods becomes {1.0, 0.5, 0.5, 0.5}. The (0, 1] range is enforced only in
  // SteppedCouponBond::make.
  const std::vector<double> percentages = repeat_last(notional_percentages, periods);
  for (std::size_t i = 1; i < periods; ++i) {
    if (percentages[i] > percentages[i - 1]) {
      return std::unexpected(
          utils::KXError::invalid_value("Outstanding-notional percentages must be non-increasing"));
    }
  }

  // One forward index for the leg only when every index-linked template shares it.
  std::optional<indices::MarketIndex> forward_index;
  // Once a second, different index is found the flag stays set and the leg gets no index. With no
  // floating or option-embedded templates, forward_index stays empty.
  bool several = false;
  for (const auto& coupon : coupons) {
    if (const indices::MarketIndex* index = template_index(coupon)) {
      if (!forward_index) {
        forward_index = *index;
      } else if (!(*forward_index == *index)) {
        several = true;
      }
    }
  }
  if (several) forward_index.reset();

  // With no day counter the definition stays empty and is passed to for_period as such.
  std::optional<rates::RateDefinition> definition;
  if (coupon_day_counter) {
    KX_ASSIGN(definition,
              rates::RateDefinition::make(*coupon_day_counter, rates::Compounding::Simple,
                                          time::Frequency::Annual));
  }

  Leg<ad::Dual> leg;
  // One disbursement, plus one coupon and at most one redemption for each period.
  leg.cashflows.reserve(2 * periods + 1);
  // The full notional is disbursed at the start date; SteppedCouponBond::make looks for this cash
  // flow to find the bond's start.
  leg.cashflows.emplace_back(Disbursement{n, start});
  for (std::size_t i = 0; i < periods; ++i) {
    // Periods beyond the end of the template list reuse the last template.
    const CashflowType<ad::Dual>& coupon_template =
        coupons[i < coupons.size() ? i : coupons.size() - 1];
    // The coupon accrues over the period, pays at its end, and is sized on the outstanding amount:
    // with notional 1,000,000 and percentage 0.5 it accrues on 500,000.
    KX_TRY(coupon,
           CashflowType<ad::Dual>::for_period(coupon_template, dates[i], dates[i + 1], dates[i + 1],
                                              definition, percentages[i] * n));
    leg.cashflows.push_back(std::move(coupon));
    // Using 0 after the last period makes the final redemption repay whatever remains. With {1.0,
    // 0.5, 0.5, 0.5} and notional 1,000,000, 500,000 is repaid after period 1, nothing after
    // periods 2 and 3, and 500,000 at maturity.
    const double next = i + 1 < periods ? percentages[i + 1] : 0.0;
    const double repaid = (percentages[i] - next) * n;
    // Flat steps repay nothing, so no zero-amount redemption is emitted.
    if (repaid > 0.0) leg.cashflows.emplace_back(Redemption{repaid, dates[i + 1]});
  }
  leg.market_index = std::move(forward_index);
  leg.leg_id = 0;
  // The leg's first date is the first payment date, not the disbursement date.
  leg.first_date = dates[1];
  leg.last_date = dates.back();
  leg.side = core::Side::LongReceive;
  leg.asset_class_ = core::AssetClass::FixedIncome;
  leg.currency_ = ccy;

  // The bond receives the lists as given, not padded, and the call schedule unsorted; make
  // validates and sorts it.
  return SteppedCouponBond::make(std::move(id), std::move(leg), ccy, coupons, notional_percentages,
                                 base, call_schedule);
}

}  // namespace kestrix::instruments
