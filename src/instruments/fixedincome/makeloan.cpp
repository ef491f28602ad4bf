// The loan maker.
#include "instruments/fixedincome/makeloan.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "core/marketdatahandling/marketdata.hpp"
#include "indices/rateindex.hpp"
#include "time/schedule.hpp"

namespace kestrix::instruments {

namespace {

using Template = CashflowType<ad::Dual>;

// Views a template as its underlying variant so std::get_if can pick out the coupon kind.
const CashflowVariant<ad::Dual>& variant(const Template& coupon) {
  return static_cast<const CashflowVariant<ad::Dual>&>(coupon);
}

// The index of a floating or option-embedded template; none for a fixed one.
const indices::MarketIndex* linked_index(const Template& coupon) {
  // The returned pointer points into the template, so it stays valid only while that template
  // lives.
  if (const auto* f = std::get_if<FloatingRateCoupon<ad::Dual>>(&variant(coupon))) return &f->index;
  if (const auto* o = std::get_if<OptionEmbeddedCoupon<ad::Dual>>(&variant(coupon)))
    return &o->index;
  return nullptr;
}

// An index-linked template without the fixing from which an amortisation rate could be read.
bool lacks_fixing(const Template& coupon) {
  // A floating coupon gives its fixing through a call and an option-embedded one through a field;
  // a fixed template never counts as lacking one.
  if (const auto* f = std::get_if<FloatingRateCoupon<ad::Dual>>(&variant(coupon)))
    return !f->fixing();
  if (const auto* o = std::get_if<OptionEmbeddedCoupon<ad::Dual>>(&variant(coupon)))
    return !o->fixing;
  return false;
}

// A negative lag fails, and so does a lag above kMaxLoanFixingLag.
utils::Result<void> check_fixing_lag(std::int64_t lag) {
  if (lag < 0)
    return std::unexpected(utils::KXError::invalid_value("Loan fixing lag must be nonnegative"));
  if (lag > kMaxLoanFixingLag)
    return std::unexpected(
        utils::KXError::invalid_value("Loan fixing lag must not exceed 1000 business days"));
  return {};
}

// The all-in rate of an index-linked template at an index rate: the rate, or the payoff at it,
// plus the spread.
utils::Result<double> all_in_rate(const Template& coupon, const ad::Dual& index_rate) {
  // Only plain values are taken, so the result carries no derivatives.
  if (const auto* f = std::get_if<FloatingRateCoupon<ad::Dual>>(&variant(coupon))) {
    return ad::value(index_rate) + ad::value(f->spread);
  }
  // Anything that is not floating is read as option-embedded, so callers must pass only
  // index-linked templates.
  const auto& o = std::get<OptionEmbeddedCoupon<ad::Dual>>(variant(coupon));
  // The payoff is evaluated at the index rate, and its failure is returned as is.
  KX_TRY(paid, o.payoff.eval(index_rate));
  return ad::value(paid) + ad::value(o.spread);
}

}  // namespace

// The month and week cases divide by the enumerator's value as a count per year; for example, a
// value of 4 gives 3 months.
utils::Result<time::Period> require_positive_schedule_period(time::Frequency frequency) {
  using time::Frequency;
  using time::TimeUnit;
  switch (frequency) {
    case Frequency::Annual: return time::Period(1, TimeUnit::Years);
    case Frequency::Semiannual:
    case Frequency::EveryFourthMonth:
    case Frequency::Quarterly:
    case Frequency::Bimonthly:
    case Frequency::Monthly:
      return time::Period(12 / static_cast<int>(frequency), TimeUnit::Months);
    case Frequency::EveryFourthWeek:
    case Frequency::Biweekly:
    // With a value of 26, the step is 52 / 26 = 2 weeks.
    case Frequency::Weekly: return time::Period(52 / static_cast<int>(frequency), TimeUnit::Weeks);
    case Frequency::Daily: return time::Period(1, TimeUnit::Days);
    // These frequencies have no step and fall through to the error; the switch has no default
    // case.
    case Frequency::NoFrequency:
    case Frequency::Once:
    case Frequency::OtherFrequency: break;
  }
  return std::unexpected(utils::KXError::invalid_value("Unsupported loan frequency"));
}

// Each r entry is a per-period factor (rate times year fraction) and must be above -1, so every 1
// + r stays positive.
utils::Result<std::vector<double>> calculate_contractual_opening_balances(
    const std::vector<double>& r, const LoanRepaymentStructure& repayment, double notional) {
  if (!std::isfinite(notional) || !(notional > 0.0) || r.empty() ||
      !std::ranges::all_of(r, [](double x) { return std::isfinite(x) && x > -1.0; })) {
    return std::unexpected(
        utils::KXError::invalid_value("Invalid loan amortization rate or schedule"));
  }
  const std::size_t n = r.size();
  // A bullet keeps the full notional in every period, and the balloon fraction is not read.
  if (repayment.kind == LoanRepaymentStructure::Kind::Bullet)
    return std::vector<double>(n, notional);
  double balloon = 0.0;
  // A French structure leaves the balloon at 0, so the instalments pay the principal down to zero.
  if (repayment.kind == LoanRepaymentStructure::Kind::Balloon) {
    const double f = repayment.residual_fraction;
    if (!std::isfinite(f) || f < 0.0 || f > 1.0)
      return std::unexpected(
          utils::KXError::invalid_value("Loan balloon fraction must be in [0, 1]"));
    balloon = f * notional;
  }
  // D_j = 1 / ((1 + r_0) ... (1 + r_{j-1})), S = D_1 + ... + D_n in period order.
  double product = 1.0;
  double discount = 1.0;
  double annuity = 0.0;
  // After the loop, discount holds D_n for the instalment. For r = {0.1, 0.1}: D_1 = 0.90909 and
  // D_2 = 0.82645, so S = 1.73554.
  for (double x : r) {
    product *= 1.0 + x;
    discount = 1.0 / product;
    annuity += discount;
  }
  // L = (N - B D_n) / S, the numerator as one fused multiply-add.
  const double instalment = std::fma(-balloon, discount, notional) / annuity;
  // These checks catch an overflowed or underflowed product that leaves the instalment or the
  // annuity unusable.
  if (!std::isfinite(instalment) || !(annuity > 0.0))
    return std::unexpected(utils::KXError::invalid_value("Invalid loan annuity factor"));
  std::vector<double> balances(n);
  balances[0] = notional;
  // The loop runs n - 1 times, since balances[0] is the notional. Continuing the example: 100 ×
  // 1.1 − 57.619 = 52.381.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // c_k (1 + r_k) - L as one fused multiply-add.
    const double m = std::fma(balances[k], 1.0 + r[k], -instalment);
    // The next balance must stay positive and may not rise above the previous one by more than
    // 1e-10 of the notional, so growing principal or early payoff fails.
    if (!std::isfinite(m) || !(m > 0.0) || m > balances[k] + 1e-10 * notional) {
      return std::unexpected(utils::KXError::invalid_value(
          "Loan amortization must retain positive, nonincreasing principal"));
    }
    // Taking the minimum removes a rise within the tolerance, which keeps the balances
    // nonincreasing.
    balances[k + 1] = std::min(m, balances[k]);
  }
  // The final balance is not reduced here; the caller repays balances[n-1] in the last period.
  return balances;
}

utils::Result<core::ForwardRateRequest> loan_coupon_observation(
    const indices::MarketIndex& index, time::Date reset_date, std::int64_t fixing_lag,
    std::optional<time::Period> index_tenor, const time::Calendar& calendar) {
  KX_CHECK(check_fixing_lag(fixing_lag));
  if (index_tenor && index_tenor->length < 1)
    return std::unexpected(utils::KXError::invalid_value("Loan index tenor must be positive"));
  // The fixing date steps back lag business days, rolling Preceding.
  KX_TRY(fixing_date,
         calendar.advance(reset_date, -static_cast<std::int32_t>(fixing_lag), time::TimeUnit::Days,
                          time::BusinessDayConvention::Preceding, false));
  // The accrual start is the reset date adjusted ModifiedFollowing, independent of the fixing
  // date.
  const time::Date start =
      calendar.adjust(reset_date, time::BusinessDayConvention::ModifiedFollowing);
  // The details are fetched even when a tenor is given, so an index without rate details fails
  // here either way.
  KX_TRY(details, index.rate_index_details());
  time::Period period;
  if (index_tenor) {
    period = *index_tenor;
  } else {
    // Without an index tenor, the index's own frequency sets the period; for example, a Quarterly
    // index observes 3 months.
    KX_ASSIGN(period, require_positive_schedule_period(details.frequency()));
  }
  KX_TRY(end, calendar.advance(start, period.length, period.units,
                               time::BusinessDayConvention::ModifiedFollowing, false));
  return core::ForwardRateRequest{index, fixing_date, start, end};
}

utils::Result<double> initial_index_rate(const core::MarketDataProvider& market,
                                         const core::ForwardRateRequest& observation) {
  const time::Date evaluation_date = market.evaluation_date();
  const bool anchored = market.anchor_fixings();
  core::MarketDataRequest request;
  // The stored fixing is read only when fixings are anchored and the fixing date is strictly
  // before the evaluation date; otherwise the index's curve is requested.
  if (anchored && observation.fixing_date < evaluation_date) {
    request = std::move(request).with_fixings_request(
        {core::FixingRequest{observation.market_index, observation.fixing_date, false}});
  } else {
    request = std::move(request).with_constructed_elements_request(
        {core::ConstructedElementRequest::discount_curve(observation.market_index)});
  }
  KX_TRY(data, market.handle_request(request));
  // The same anchored flag is passed on, so resolution follows the choice made above.
  KX_TRY(rate, observation.resolve_index_rate(data, evaluation_date, anchored));
  // Only the value is returned, because the amortisation rate is a plain double.
  return ad::value(rate);
}

// This is true only for an amortising loan (French when absent) with no explicit rate, whose first
// template is index-linked and has no fixing.
bool MakeLoan::needs_initial_observation() const {
  return repayment.value_or(LoanRepaymentStructure::french()).kind !=
             LoanRepaymentStructure::Kind::Bullet &&
         !amortization_rate && !coupons.empty() && lacks_fixing(coupons.front());
}

bool MakeLoan::is_resolved() const {
  return !start_tenor && !maturity_tenor && prepayment_tenor_points.empty() &&
         !needs_initial_observation();
}

utils::Result<Loan> MakeLoan::build() const {
  // Tenors and CPR tenor points are refused before anything else; build_using resolves them.
  if (start_tenor || maturity_tenor || !prepayment_tenor_points.empty()) {
    return std::unexpected(
        utils::KXError::unresolved_product("MakeLoan has unresolved date tenors. Supply absolute "
                                           "start, maturity, and prepayment dates or call "
                                           "maker.build_using(&context)"));
  }
  // This check runs before the empty-date and required-field checks.
  if (needs_initial_observation()) {
    return std::unexpected(utils::KXError::unresolved_product(
        "MakeLoan needs an initial floating coupon observation for amortization. Set "
        "with_initial_amortization_rate(...), set the first coupon fixing, or call "
        "maker.build_using(&context)"));
  }
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date)) {
    return std::unexpected(core::empty_dates("MakeLoan"));
  }
  KX_TRY(id, require_loan_term(identifier, "Loan identifier"));
  KX_TRY(start, require_loan_term(start_date, "Loan start date"));
  KX_TRY(maturity, require_loan_term(maturity_date, "Loan maturity date"));
  KX_TRY(n, require_loan_term(notional, "Loan notional"));
  KX_TRY(ccy, require_loan_term(currency, "Loan currency"));
  // An identifier made only of whitespace, or an empty one, counts as blank.
  const bool blank = std::ranges::all_of(id, [](unsigned char c) { return std::isspace(c) != 0; });
  // Writing !(n > 0.0) also rejects a NaN notional.
  if (blank || !(start < maturity) || !std::isfinite(n) || !(n > 0.0)) {
    return std::unexpected(utils::KXError::invalid_value("Invalid loan dates or principal"));
  }

  const time::Frequency pay_frequency = payment_frequency.value_or(time::Frequency::Monthly);
  KX_TRY(payment_period, require_positive_schedule_period(pay_frequency));
  // A set fixing frequency is checked up front, even when no template is index-linked.
  if (fixing_frequency) KX_CHECK(require_positive_schedule_period(*fixing_frequency));
  if (index_tenor && index_tenor->length < 1)
    return std::unexpected(utils::KXError::invalid_value("Loan index tenor must be positive"));
  const std::int64_t lag = fixing_lag.value_or(0);
  KX_CHECK(check_fixing_lag(lag));

  // The schedule is generated without the calendar; the calendar only adjusts payments and
  // observations. periods counts the intervals between consecutive dates.
  KX_TRY(schedule, time::MakeSchedule(start, maturity)
                       .with_tenor(payment_period)
                       .with_rule(time::DateGenerationRule::Forward)
                       .build());
  const std::vector<time::Date>& dates = schedule.dates;
  const std::size_t periods = dates.size() - 1;
  if (coupons.empty())
    return std::unexpected(
        utils::KXError::invalid_value("Loan requires at least one coupon definition"));
  // More templates than periods fails, while fewer is allowed because the last one repeats.
  if (coupons.size() > periods) {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "Loan coupon list has {} entries for {} payment periods", coupons.size(), periods)));
  }
  for (const Template& coupon : coupons) KX_CHECK(Template::validate_coupon(coupon));
  // With 2 templates and 5 periods, period 0 uses entry 0 and periods 1 to 4 use entry 1.
  const auto template_of = [&](std::size_t i) -> const Template& {
    return coupons[std::min(i, coupons.size() - 1)];
  };

  const time::Calendar cal = calendar.value_or(time::Calendar());
  const time::BusinessDayConvention convention =
      business_day_convention.value_or(time::BusinessDayConvention::Unadjusted);

  // Observations, with the reset schedule of the current run of periods on one index.
  std::vector<std::optional<core::ForwardRateRequest>> observations;
  observations.reserve(periods);
  std::optional<indices::MarketIndex> reset_index;
  std::vector<time::Date> resets;
  // There is one observation per period. A fixed period records none and ends the run, so a later
  // period on the same index starts a new reset schedule.
  for (std::size_t i = 0; i < periods; ++i) {
    const indices::MarketIndex* index = linked_index(template_of(i));
    if (index == nullptr) {
      observations.emplace_back();
      reset_index.reset();
      continue;
    }
    KX_TRY(details, index->rate_index_details());
    // A new run starts whenever the index changes; j ends up one past the run's last period.
    if (!reset_index || !(*reset_index == *index)) {
      std::size_t j = i;
      while (j < periods) {
        const indices::MarketIndex* next = linked_index(template_of(j));
        if (next == nullptr || !(*next == *index)) break;
        ++j;
      }
      // A daily index resets at the payment frequency, any other index at its own frequency, and a
      // set fixing frequency overrides both.
      time::Frequency reset_frequency =
          details.frequency() == time::Frequency::Daily ? pay_frequency : details.frequency();
      if (fixing_frequency) reset_frequency = *fixing_frequency;
      KX_TRY(reset_period, require_positive_schedule_period(reset_frequency));
      KX_TRY(reset_schedule, time::MakeSchedule(dates[i], dates[j])
                                 .with_tenor(reset_period)
                                 .with_rule(time::DateGenerationRule::Forward)
                                 .build());
      // Every reset must fall on a payment date: quarterly resets over monthly periods pass, but
      // monthly resets over quarterly periods fail. binary_search relies on the payment dates
      // being ascending.
      for (const time::Date reset : reset_schedule.dates) {
        if (!std::ranges::binary_search(dates, reset)) {
          return std::unexpected(utils::KXError::invalid_value(
              "Loan resets must align with payment accrual boundaries"));
        }
      }
      resets = std::move(reset_schedule.dates);
      reset_index = *index;
    }
    // The latest reset on or before the period's start.
    const auto after = std::ranges::upper_bound(resets, dates[i]);
    const time::Date reset = *std::prev(after);
    KX_TRY(observation, loan_coupon_observation(*index, reset, lag, index_tenor, cal));
    observations.emplace_back(std::move(observation));
  }

  // The initial amortisation rate.
  const LoanRepaymentStructure structure = repayment.value_or(LoanRepaymentStructure::french());
  double initial_rate = 0.0;
  // The order is: the explicit rate, then a fixed first template's rate, then the first fixing's
  // all-in rate when amortising. A floating bullet keeps 0, since its balances do not depend on
  // the rate.
  if (amortization_rate) {
    initial_rate = *amortization_rate;
  } else if (const auto* fixed = std::get_if<FixedRateCoupon<ad::Dual>>(&variant(template_of(0)))) {
    initial_rate = ad::value(fixed->rate.rate);
  } else if (structure.kind != LoanRepaymentStructure::Kind::Bullet) {
    // The fixing is there: a missing one was refused above.
    const Template& first = template_of(0);
    const auto* f = std::get_if<FloatingRateCoupon<ad::Dual>>(&variant(first));
    // The dereference relies on build having already returned an error when this fixing is
    // missing.
    const ad::Dual fixing = f != nullptr
                                ? *f->fixing()
                                : *std::get<OptionEmbeddedCoupon<ad::Dual>>(variant(first)).fixing;
    KX_ASSIGN(initial_rate, all_in_rate(first, fixing));
  }

  // Each period uses its own template's day counter; for example, 6% with a 30/360 month gives
  // 0.005.
  std::vector<double> factors(periods);
  for (std::size_t i = 0; i < periods; ++i) {
    KX_TRY(day_counter, template_of(i).coupon_day_counter());
    factors[i] = initial_rate * day_counter.year_fraction(dates[i], dates[i + 1]);
  }
  // One initial rate drives the whole principal schedule, even for a floating loan.
  KX_TRY(balances, calculate_contractual_opening_balances(factors, structure, n));

  // The leg holds a disbursement, then per period a coupon on the opening balance and a redemption
  // of the principal drop, at most 2 × periods + 1 flows.
  Leg<ad::Dual> leg;
  leg.cashflows.reserve(2 * periods + 1);
  leg.cashflows.emplace_back(Disbursement{n, start});
  for (std::size_t i = 0; i < periods; ++i) {
    // Payments are adjusted, while accrual uses the unadjusted schedule dates.
    const time::Date payment = cal.adjust(dates[i + 1], convention);
    KX_TRY(coupon, Template::for_period(template_of(i), dates[i], dates[i + 1], payment,
                                        std::nullopt, balances[i]));
    leg.cashflows.push_back(std::move(coupon));
    // The last period repays the whole remaining balance; for balances {100, 52.381}, this gives
    // 47.619 and then 52.381. Zero repayments are skipped.
    const double repaid = balances[i] - (i + 1 < periods ? balances[i + 1] : 0.0);
    if (repaid > 0.0) leg.cashflows.emplace_back(Redemption{repaid, payment});
  }

  // The configuration is validated even when a supplied model will replace it.
  const models::PrepaymentModelConfiguration configuration =
      prepayment.value_or(models::PrepaymentModelConfiguration());
  KX_CHECK(configuration.validate_parameters());
  std::shared_ptr<const models::PrepaymentModel> model =
      prepayment_model
          ? prepayment_model
          : std::make_shared<const models::PrepaymentModelConfiguration>(configuration);

  // The leg's index only when every index-linked template shares one.
  std::optional<indices::MarketIndex> common;
  bool several = false;
  // Any two different indices among the templates leave the leg with no index.
  for (const Template& coupon : coupons) {
    if (const indices::MarketIndex* index = linked_index(coupon)) {
      if (!common) {
        common = *index;
      } else if (!(*common == *index)) {
        several = true;
      }
    }
  }
  if (several) common.reset();
  leg.market_index = std::move(common);
  leg.first_date = start;
  leg.last_date = cal.adjust(maturity, convention);
  // The side is always LongReceive; the maker offers no side input.
  leg.side = core::Side::LongReceive;
  leg.asset_class_ = core::AssetClass::FixedIncome;
  leg.currency_ = ccy;

  // Recovery is 0.4 when absent.
  KX_TRY(loan, Loan::make(std::move(id), std::move(leg), std::move(observations), std::move(model),
                          n, structure, recovery.value_or(0.4), credit_index));
  loan.amortization_rate = initial_rate;
  return loan;
}

// All resolution happens on a copy, so the maker itself is left unchanged.
utils::Result<Loan> MakeLoan::build_using(const core::MarketDataProvider& market) const {
  MakeLoan copy = *this;
  const time::Calendar cal = calendar.value_or(time::Calendar());
  const time::BusinessDayConvention convention =
      business_day_convention.value_or(time::BusinessDayConvention::Unadjusted);
  // The start is resolved from the evaluation date, and the maturity from the resolved start.
  KX_TRY(start, core::resolve_date(start_date, start_tenor, market.evaluation_date(), "start_date",
                                   cal, convention, false));
  copy.start_date = start;
  copy.start_tenor.reset();
  KX_TRY(maturity, core::resolve_date(maturity_date, maturity_tenor, start, "maturity_date", cal,
                                      convention, false));
  copy.maturity_date = maturity;
  copy.maturity_tenor.reset();
  if (!prepayment_tenor_points.empty()) {
    models::PrepaymentModelConfiguration::CprCurve curve;
    curve.points.reserve(prepayment_tenor_points.size());
    // Each CPR point is dated from the resolved start with the maker's calendar and convention,
    // and the points replace any set prepayment configuration.
    for (const auto& [tenor, cpr] : prepayment_tenor_points) {
      KX_TRY(date, cal.advance(start, tenor.length, tenor.units, convention, false));
      curve.points.emplace_back(date, cpr);
    }
    copy.prepayment = models::PrepaymentModelConfiguration(std::move(curve));
    copy.prepayment_tenor_points.clear();
  }
  // Once resolved, the loan is built without any market request.
  if (copy.is_resolved()) return copy.build();

  // With the tenors cleared, only a missing initial observation remains, so the first template is
  // index-linked and linked_index returns non-null. The resolved start is used as the reset date.
  const Template& first = copy.coupons.front();
  KX_TRY(observation, loan_coupon_observation(*linked_index(first), start, fixing_lag.value_or(0),
                                              index_tenor, cal));
  KX_TRY(rate, initial_index_rate(market, observation));
  // The rate enters as a plain Dual built from a double, so no market derivatives carry into the
  // amortisation.
  KX_TRY(all_in, all_in_rate(first, ad::Dual(rate)));
  // A set rate makes needs_initial_observation false, so build goes ahead.
  copy.amortization_rate = all_in;
  return copy.build();
}

}  // namespace kestrix::instruments
