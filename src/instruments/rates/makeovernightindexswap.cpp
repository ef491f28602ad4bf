// The overnight-index swap maker.
#include "instruments/rates/makeovernightindexswap.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "core/makeinstrument.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/cashflowtype.hpp"
#include "instruments/rates/swaplegs.hpp"
#include "time/schedule.hpp"

namespace kestrix::instruments {

namespace {

// Returned when a date is still a tenor or no anchor date exists; the message points to giving
// absolute dates or resolving through a context.
utils::KXError unresolved_dates() {
  return utils::KXError::unresolved_product(
      "MakeOvernightIndexSwap has unresolved date inputs. Supply a reference or effective date and "
      "absolute coupon "
      "dates, or call maker.build_using(&context)");
}

// One leg's inputs beside the maker's own.
struct LegTerms {
  std::uint64_t leg_id;
  core::Side side;
  time::Frequency frequency;
  // A reference: it must outlive the LegTerms. In build it refers into the conventions or the
  // index details, both alive while the temporary LegTerms is used.
  const time::Calendar& calendar;
  // Copied into each period by for_period, which supplies that period's accrual and payment dates.
  CashflowType<double> coupon_template;
  // Set for the fixed leg only; the overnight leg passes nullopt.
  std::optional<rates::RateDefinition> rate_definition;  // of the fixed leg
};

}  // namespace

// The conventions are declared before market_index, so for_index reads the parameter before the
// next initializer moves from it; swapping the declarations would hand for_index a moved-from
// index.
MakeOvernightIndexSwap::MakeOvernightIndexSwap(indices::MarketIndex market_index,
                                               time::Date reference_date, time::Period tenor,
                                               double fixed_rate)
    : conventions(OisConventions::for_index(market_index)),
      market_index(std::move(market_index)),
      fixed_rate(fixed_rate),
      tenor(tenor),
      reference_date(reference_date) {}

utils::Result<OisScheduleDates> MakeOvernightIndexSwap::schedule_dates(time::Date anchor) const {
  KX_TRY(details, market_index.rate_index_details());
  const time::Calendar& index_calendar = details.calendar();
  // Each optional calendar in the conventions falls back to the index's calendar when absent.
  const time::Calendar& settlement =
      conventions.settlement_calendar ? *conventions.settlement_calendar : index_calendar;
  const time::Calendar& floating =
      conventions.floating_calendar ? *conventions.floating_calendar : index_calendar;

  // The spot date: e.g. two settlement days from a Friday gives Tuesday when Monday and Tuesday
  // are business days on the settlement calendar.
  KX_TRY(spot, settlement.advance(anchor, conventions.settlement_days, time::TimeUnit::Days,
                                  time::BusinessDayConvention::Following, false));
  time::Date effective = spot;
  // A given effective date is used as is and the spot date is discarded. When build anchors on
  // that same effective date, only the settlement-day advance can fail here.
  if (effective_date) {
    effective = *effective_date;
  } else {
    const time::Period forward =
        conventions.forward_start.value_or(time::Period(0, time::TimeUnit::Days));
    KX_ASSIGN(effective, spot.try_add_period(forward));
    // A negative forward start rolls back (Preceding) and anything else forward (Following), so a
    // zero forward start leaves a business-day spot unchanged.
    effective =
        floating.adjust(effective, forward.length < 0 ? time::BusinessDayConvention::Preceding
                                                      : time::BusinessDayConvention::Following);
  }
  const bool end_of_month = conventions.end_of_month.value_or(floating.is_end_of_month(effective));

  time::Date maturity;
  if (maturity_date) {
    maturity = *maturity_date;
  } else {
    // Neither a maturity nor a tenor: nothing to count the swap's length from.
    KX_TRY(length, core::required(tenor, "Maturity date"));
    KX_ASSIGN(maturity, effective.try_add_period(length));
    // Day or week tenors skip this. E.g. an effective date of 30 April that closes its month, plus
    // 3M, is moved to July's end and adjusted Preceding.
    if (end_of_month &&
        (length.units == time::TimeUnit::Months || length.units == time::TimeUnit::Years)) {
      maturity = floating.adjust(maturity.end_of_month(), time::BusinessDayConvention::Preceding);
    }
  }
  return OisScheduleDates{effective, maturity, end_of_month};
}

namespace {

// One leg: a schedule on the leg's calendar, a coupon per period paid after the payment lag.
utils::Result<Leg<double>> build_leg(const MakeOvernightIndexSwap& maker,
                                     const OisScheduleDates& dates, const LegTerms& terms,
                                     const time::Calendar& payment_calendar,
                                     currencies::Currency currency) {
  const OisConventions& c = maker.conventions;
  // The schedule runs from the resolved effective date to the resolved maturity. The termination
  // date convention falls back to the main convention, and stub dates are passed only when set.
  time::MakeSchedule schedule_maker(dates.effective_date, dates.maturity_date);
  schedule_maker.with_frequency(terms.frequency)
      .with_calendar(terms.calendar)
      .with_end_of_month(dates.end_of_month)
      .with_convention(c.convention)
      .with_termination_date_convention(c.termination_date_convention.value_or(c.convention))
      .with_rule(c.rule);
  if (c.first_date) schedule_maker.with_first_date(*c.first_date);
  if (c.next_to_last_date) schedule_maker.with_next_to_last_date(*c.next_to_last_date);
  KX_TRY(schedule, std::move(schedule_maker).build());
  const std::vector<time::Date>& d = schedule.dates;
  // Fewer than two dates leave no period. This check also guarantees the cashflows are non-empty
  // when front() and back() are read below.
  if (d.size() < 2) return std::unexpected(utils::KXError::invalid_value("Empty OIS schedule"));

  Leg<double> leg;
  leg.cashflows.reserve(d.size() - 1);
  // One coupon per consecutive pair of dates, so n+1 schedule dates give n coupons.
  for (std::size_t i = 0; i + 1 < d.size(); ++i) {
    // Payment is the period end advanced by the payment lag in business days, then adjusted. A
    // zero lag still gets the adjustment.
    KX_TRY(lagged, payment_calendar.advance(d[i + 1], c.payment_lag, time::TimeUnit::Days,
                                            c.payment_convention, false));
    const time::Date payment = payment_calendar.adjust(lagged, c.payment_convention);
    KX_TRY(coupon, CashflowType<double>::for_period(terms.coupon_template, d[i], d[i + 1], payment,
                                                    terms.rate_definition, maker.notional));
    leg.cashflows.push_back(std::move(coupon));
  }
  leg.discount_index_ = maker.market_index;
  leg.leg_id = terms.leg_id;
  // The leg's first and last dates are payment dates, not accrual dates.
  leg.first_date = *leg.cashflows.front().payment_date();
  leg.last_date = *leg.cashflows.back().payment_date();
  leg.side = terms.side;
  leg.asset_class_ = core::AssetClass::InterestRate;
  leg.currency_ = currency;
  return leg;
}

}  // namespace

utils::Result<OvernightIndexSwap> MakeOvernightIndexSwap::build() const {
  // The reference date is preferred as the anchor; the effective date stands in only when there is
  // no reference date.
  const std::optional<time::Date>& anchor = reference_date ? reference_date : effective_date;
  // Every date given as a tenor must already be resolved, and an empty anchor counts as missing.
  if (effective_tenor || first_date_tenor || next_to_last_date_tenor || !anchor ||
      anchor->is_empty()) {
    return std::unexpected(unresolved_dates());
  }
  if (core::is_empty_date(effective_date) || core::is_empty_date(maturity_date)) {
    return std::unexpected(core::empty_dates("MakeOvernightIndexSwap"));
  }
  KX_TRY(details, market_index.rate_index_details());
  // Only daily in-arrears indices pass; any other rate index is refused before the numbers are
  // checked.
  if (!details.is_daily_in_arrears()) {
    return std::unexpected(
        utils::KXError::invalid_value("OIS requires a daily overnight rate index"));
  }
  // The negated form also rejects NaN. The notional must be finite and strictly positive, while
  // the rate and spread may be zero or negative but must be finite.
  if (!(std::isfinite(notional) && notional > 0.0) || !std::isfinite(fixed_rate) ||
      !std::isfinite(spread) || conventions.settlement_days < 0 || conventions.payment_lag < 0 ||
      conventions.overnight_conventions.lookback_days < 0) {
    return std::unexpected(utils::KXError::invalid_value("Invalid OIS notional, rate, or lag"));
  }
  KX_TRY(dates, schedule_dates(*anchor));
  // Written as a negation so that equal effective and maturity dates are rejected too.
  if (!(dates.effective_date < dates.maturity_date)) {
    return std::unexpected(
        utils::KXError::invalid_value("OIS maturity must follow its effective date"));
  }
  // The fixed leg accrues simple interest whatever the index's own rate definition.
  KX_TRY(fixed_definition,
         rates::RateDefinition::make(
             conventions.fixed_day_counter.value_or(details.rate_definition().day_counter()),
             rates::Compounding::Simple, conventions.fixed_frequency));

  const time::Calendar& index_calendar = details.calendar();
  // Returns a reference, not a copy. The fallback refers into details, which lives until build
  // returns.
  const auto calendar = [&](const std::optional<time::Calendar>& given) -> const time::Calendar& {
    return given ? *given : index_calendar;
  };
  const currencies::Currency currency = details.currency();

  // The placeholder dates are replaced per period when build_leg calls for_period.
  const FixedRateCoupon<double> fixed_template{
      rates::InterestRate<double>{fixed_rate, fixed_definition}, 1.0, template_date(),
      template_date(), template_date()};
  KX_TRY(fixed_leg, build_leg(*this, dates,
                              LegTerms{0, side, conventions.fixed_frequency,
                                       calendar(conventions.fixed_calendar),
                                       CashflowType<double>(fixed_template), fixed_definition},
                              calendar(conventions.payment_calendar), currency));
  // The fixed leg also records the quoted rate with the simple-compounding definition.
  fixed_leg.rate = rates::InterestRate<double>{fixed_rate, fixed_definition};

  // The template carries the day counter and the conventions into every coupon.
  CashflowType<double> overnight_template =
      CashflowType<double>::floating(market_index, spread, std::nullopt, std::nullopt);
  // Edits the floating alternative inside the template's variant in place, so every coupon copied
  // from it inherits the changes.
  auto& overnight = std::get<FloatingRateCoupon<double>>(
      static_cast<CashflowVariant<double>&>(overnight_template));
  if (conventions.floating_day_counter) overnight.day_counter = *conventions.floating_day_counter;
  KX_CHECK(overnight.set_overnight_conventions(conventions.overnight_conventions));
  // The overnight leg is leg 1 on the opposite side and carries no rate definition.
  KX_TRY(overnight_leg,
         build_leg(*this, dates,
                   LegTerms{1, detail::opposite(side), conventions.floating_frequency,
                            calendar(conventions.floating_calendar), std::move(overnight_template),
                            std::nullopt},
                   calendar(conventions.payment_calendar), currency));
  // Spread and index are recorded on the leg as well as in each coupon.
  overnight_leg.spread = spread;
  overnight_leg.market_index = market_index;

  return OvernightIndexSwap::make(identifier, std::move(fixed_leg), std::move(overnight_leg),
                                  market_index, currency);
}

}  // namespace kestrix::instruments
