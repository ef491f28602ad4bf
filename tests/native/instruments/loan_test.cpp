// Loans: the contractual principal schedule, the walk that accepts a leg as a loan, the loan
// maker with its resets and observations, its market build against a small fake market, and the
// repayment structure's record form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/marketdatahandling/marketdata.hpp"
#include "core/marketfixtures.hpp"
#include "indices/rateindex.hpp"
#include "instrument_test_util.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "support/result.hpp"
#include "time/calendars/kind.hpp"

namespace kestrix::instruments {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using testing::d;
using testing::failure;
using testing::fixed_template;
using Template = CashflowType<ad::Dual>;
using Observation = std::optional<core::ForwardRateRequest>;

// ---- Principal schedules -----------------------------------------------------------------------

struct BalanceRow {
  std::string name;
  LoanRepaymentStructure repayment;
  std::vector<double> balances;
};
class OpeningBalances : public ::testing::TestWithParam<BalanceRow> {};
// Each row builds the same three-period, 1 %-per-period schedule on 1000 and compares the opening
// balances. French: D = 1/1.01 + 1/1.01² + 1/1.01³ ≈ 2.940985, so L ≈ 340.0221 and the second
// balance is 1010 − 340.0221 ≈ 669.9779. Balloon 0.25: L = (1000 − 250 × 0.970590) / 2.940985 ≈
// 257.5166, so the second balance is ≈ 752.4834. Bullet: L equals the interest, so every balance
// stays 1000.
TEST_P(OpeningBalances, ThreeFactorsOfOnePercent) {
  // Level instalment L = (N - B D_3) / (D_1 + D_2 + D_3), D_j = 1.01^-j; each balance is the
  // previous one grown by 1 % less L.
  auto got =
      calculate_contractual_opening_balances({0.01, 0.01, 0.01}, GetParam().repayment, 1000.0);
  // The result is checked before it is dereferenced, because a refused schedule carries no vector.
  ASSERT_OK(got);
  ASSERT_EQ(got->size(), 3U);
  // The index is streamed into the message so a failure names the period; 1e-9 allows for rounding
  // in the discount factors.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*got)[i], GetParam().balances[i], 1e-9) << i;
}
INSTANTIATE_TEST_SUITE_P(Rows, OpeningBalances,
                         ::testing::Values(BalanceRow{"French",
                                                      LoanRepaymentStructure::french(),
                                                      {1000.0, 669.9778885185, 336.6555559222}},
                                           BalanceRow{"Balloon",
                                                      LoanRepaymentStructure::balloon(0.25),
                                                      {1000.0, 752.4834163889, 502.4916669417}},
                                           BalanceRow{"Bullet",
                                                      LoanRepaymentStructure::bullet(),
                                                      {1000.0, 1000.0, 1000.0}}),
                         [](const auto& info) { return info.param.name; });

// These checks read instalments back out of the balances, with no separate instalment API, and
// list the inputs the schedule refuses.
TEST(OpeningBalances, InstalmentsAndRefusals) {
  // The French instalment is the interest plus the principal part: 1000 × 1.01 − 669.97...
  auto french = *calculate_contractual_opening_balances({0.01, 0.01, 0.01},
                                                        LoanRepaymentStructure::french(), 1000.0);
  // The first French instalment is the grown principal, 1000 × 1.01 = 1010, less the next opening
  // balance.
  EXPECT_NEAR(1010.0 - french[1], 340.0221114815, 1e-9);
  // The last opening balance grown by one period equals the same level instalment, so the final
  // payment leaves nothing outstanding.
  EXPECT_NEAR(french[2] * 1.01, 340.0221114815, 1e-9);
  auto balloon = *calculate_contractual_opening_balances(
      {0.01, 0.01, 0.01}, LoanRepaymentStructure::balloon(0.25), 1000.0);
  // For the balloon, the wider 5e-5 tolerance matches the four decimals of the expected
  // instalment.
  EXPECT_NEAR(1010.0 - balloon[1], 257.5166, 5e-5);
  // The last balloon payment, 502.4917 × 1.01 ≈ 507.5166, is the level instalment 257.5166 plus
  // the 250 residual, which is 0.25 of 1000.
  EXPECT_NEAR(balloon[2] * 1.01 - 250.0, 257.5166, 5e-5);

  // One message covers three different inputs: a −100 % period rate, an empty rate list and a zero
  // principal.
  const std::string bad = "InvalidValueErr: Invalid loan amortization rate or schedule";
  EXPECT_EQ(failure(calculate_contractual_opening_balances(
                {0.01, -1.0}, LoanRepaymentStructure::french(), 1000.0)),
            bad);
  EXPECT_EQ(
      failure(calculate_contractual_opening_balances({}, LoanRepaymentStructure::french(), 1000.0)),
      bad);
  EXPECT_EQ(failure(calculate_contractual_opening_balances({0.01}, LoanRepaymentStructure::french(),
                                                           0.0)),
            bad);
  // Fractions outside [0, 1] get their own message rather than the shared one above.
  EXPECT_EQ(failure(calculate_contractual_opening_balances(
                {0.01}, LoanRepaymentStructure::balloon(1.2), 1000.0)),
            "InvalidValueErr: Loan balloon fraction must be in [0, 1]");
  // A first period whose interest exceeds the level instalment would make the principal grow.
  EXPECT_EQ(failure(calculate_contractual_opening_balances(
                {1.0, 0.0, 0.0}, LoanRepaymentStructure::french(), 1000.0)),
            "InvalidValueErr: Loan amortization must retain positive, nonincreasing principal");
}

// Each supported frequency maps to exactly one period length, in years, months, weeks or days,
// which later drives the payment and reset grids.
TEST(LoanFrequencies, SchedulePeriods) {
  EXPECT_EQ(*require_positive_schedule_period(time::Frequency::Annual),
            time::Period(1, time::TimeUnit::Years));
  EXPECT_EQ(*require_positive_schedule_period(time::Frequency::EveryFourthMonth),
            time::Period(4, time::TimeUnit::Months));
  EXPECT_EQ(*require_positive_schedule_period(time::Frequency::Biweekly),
            time::Period(2, time::TimeUnit::Weeks));
  EXPECT_EQ(*require_positive_schedule_period(time::Frequency::Daily),
            time::Period(1, time::TimeUnit::Days));
  // These three frequencies have no fixed step, so each is refused with the same message.
  for (auto f :
       {time::Frequency::NoFrequency, time::Frequency::Once, time::Frequency::OtherFrequency}) {
    EXPECT_EQ(failure(require_positive_schedule_period(f)),
              "InvalidValueErr: Unsupported loan frequency");
  }
}

// ---- Coupon templates --------------------------------------------------------------------------

Template floating_template(MarketIndex index, double spread,
                           std::optional<double> fixing = std::nullopt) {
  // The last argument is the cap, so passing none keeps the coupon a plain floating-rate coupon.
  CashflowType<double> coupon =
      CashflowType<double>::floating(index, spread, std::nullopt, std::nullopt);
  // The optional fixing is written onto the floating-coupon alternative, which the maker can then
  // use as the first observed rate.
  if (fixing) std::get<FloatingRateCoupon<double>>(coupon).set_fixing(*fixing);
  // The double-valued coupon is converted into the Dual template type that MakeLoan::with_coupons
  // takes.
  return Template::from(coupon);
}
Template capped_template(MarketIndex index, double spread, double cap,
                         std::optional<double> fixing = std::nullopt) {
  // With a cap, the same factory yields an OptionEmbeddedCoupon, so the fixing below is set
  // through that alternative and its public field.
  CashflowType<double> coupon = CashflowType<double>::floating(index, spread, std::nullopt, cap);
  if (fixing) std::get<OptionEmbeddedCoupon<double>>(coupon).fixing = *fixing;
  return Template::from(coupon);
}

// Baseline maker for most tests: 1000 USD from 2025-01-15 to 2026-01-15 with one 6 % fixed
// template. Under the maker's defaults this yields 12 payment periods and French repayment, as the
// tests below check.
MakeLoan fixed_loan() {
  MakeLoan m;
  m.with_identifier("LOAN")
      .with_start_date(d(2025, 1, 15))
      .with_maturity_date(d(2026, 1, 15))
      .with_notional(1000.0)
      .with_currency(Currency::USD)
      .with_coupons({fixed_template(0.06)});
  return m;
}

// Collects the principal repaid at each Redemption, in leg order.
std::vector<double> redemptions(const Loan& loan) {
  std::vector<double> out;
  for (const auto* r : testing::coupons<Redemption>(loan.leg)) out.push_back(r->amount);
  return out;
}
// Each coupon's notional is the outstanding principal over its accrual period, so this reads the
// opening-balance schedule back out of a built loan.
template <class Coupon>
std::vector<double> notionals(const Loan& loan) {
  std::vector<double> out;
  for (const auto* c : testing::coupons<Coupon>(loan.leg)) out.push_back(c->notional);
  return out;
}

// Twelve coupons and twelve redemptions show one principal payment per monthly period under French
// repayment.
TEST(MakeLoan, FrenchFixedAmortisesToZero) {
  auto loan = fixed_loan().build();
  ASSERT_OK(loan);
  const auto balances = notionals<FixedRateCoupon<ad::Dual>>(*loan);
  ASSERT_EQ(balances.size(), 12U);
  const auto repaid = redemptions(*loan);
  ASSERT_EQ(repaid.size(), 12U);
  // The principal parts grow (equal periods give equal factors) and the last repays the last
  // balance.
  EXPECT_GT(repaid[11], repaid[0]);
  // Equality with the last coupon's notional means the final redemption clears exactly the balance
  // still outstanding.
  EXPECT_DOUBLE_EQ(repaid[11], balances[11]);
  // With fixed coupons and no explicit setting, the amortisation rate is the fixed rate itself.
  EXPECT_EQ(loan->amortization_rate, 0.06);
  EXPECT_EQ(loan->leg.side, core::Side::LongReceive);
  EXPECT_EQ(loan->leg.first_date, d(2025, 1, 15));
  // Recovery is not set on the maker, so 0.4 is its default.
  EXPECT_EQ(loan->recovery, 0.4);
  EXPECT_EQ(loan->asset_class(), core::AssetClass::FixedIncome);
  // A loan leg carries no discount index; the walk below refuses one.
  EXPECT_EQ(loan->discount_index(), std::nullopt);
  EXPECT_EQ(loan->currency(), Currency::USD);
  // Fixed coupons need no index observation, so every one of the 12 entries is empty.
  EXPECT_EQ(loan->coupon_observations, std::vector<Observation>(12));
  // A copy shares the model.
  const Loan copy = *loan;
  // The copy holds the same prepayment object, not a duplicate, so the model is shared between
  // copies.
  EXPECT_EQ(copy.prepayment.get(), loan->prepayment.get());
}

// A quarter of the principal, 250, is held back until maturity, so the last redemption is larger
// than a plain instalment.
TEST(MakeLoan, BalloonKeepsAQuarterForTheLastPayment) {
  auto loan = fixed_loan().with_repayment(LoanRepaymentStructure::balloon(0.25)).build();
  ASSERT_OK(loan);
  const auto balances = notionals<FixedRateCoupon<ad::Dual>>(*loan);
  const auto repaid = redemptions(*loan);
  // The final redemption still equals the final balance, so nothing remains after maturity.
  EXPECT_DOUBLE_EQ(repaid.back(), balances.back());
  EXPECT_GT(repaid.back(), 250.0);
  // The excess over 250 is the last regular principal part. Principal parts grow from period to
  // period, so this bounds it loosely against the first one.
  EXPECT_LT(repaid.back() - 250.0, repaid.front() * 1.1);
}

TEST(MakeLoan, ShortLastPeriodAndCouponRepetition) {
  // Forward from the start: a maturity off the monthly grid ends on a short period.
  auto loan = fixed_loan()
                  .with_maturity_date(d(2026, 1, 31))
                  .with_coupons({fixed_template(0.06), fixed_template(0.03)})
                  .build();
  // 2026-01-31 lies 16 days past the twelfth monthly date, so a thirteenth, short period from
  // 2026-01-15 is added at the end.
  ASSERT_OK(loan);
  const auto coupons = testing::coupons<FixedRateCoupon<ad::Dual>>(loan->leg);
  ASSERT_EQ(coupons.size(), 13U);
  EXPECT_EQ(coupons[12]->accrual_start_date, d(2026, 1, 15));
  EXPECT_EQ(coupons[12]->accrual_end_date, d(2026, 1, 31));
  // The first template applies to the first period only; the last template in the list fills every
  // remaining period.
  EXPECT_EQ(ad::value(coupons[0]->rate.rate), 0.06);
  for (std::size_t i = 1; i < 13; ++i) EXPECT_EQ(ad::value(coupons[i]->rate.rate), 0.03) << i;

  // A list may be shorter than the number of periods, but never longer; 13 templates on the
  // 12-period baseline is refused with both counts in the message.
  EXPECT_EQ(
      failure(fixed_loan().with_coupons(std::vector<Template>(13, fixed_template(0.05))).build()),
      "InvalidValueErr: Loan coupon list has 13 entries for 12 payment periods");
}

// Bullet repayment needs no amortisation rate, so a floating coupon without a fixing still leaves
// the maker resolved.
TEST(MakeLoan, BulletFloatingWithoutFixingBuilds) {
  MakeLoan maker = fixed_loan();
  maker.with_repayment(LoanRepaymentStructure::bullet())
      .with_coupons({floating_template(MarketIndex::TermSOFR1m, 0.01)});
  EXPECT_TRUE(maker.is_resolved());
  auto loan = maker.build();
  ASSERT_OK(loan);
  // Bullet reports a rate of zero instead of projecting one.
  EXPECT_EQ(loan->amortization_rate, 0.0);
  // No principal is repaid before maturity, so every coupon accrues on the full 1000.
  EXPECT_EQ(notionals<FloatingRateCoupon<ad::Dual>>(*loan), std::vector<double>(12, 1000.0));
  // A single redemption of the whole principal is paid on the maturity date.
  EXPECT_EQ(redemptions(*loan), std::vector<double>{1000.0});
  EXPECT_EQ(testing::coupons<Redemption>(loan->leg).front()->payment_date, d(2026, 1, 15));
  EXPECT_EQ(loan->leg.market_index, MarketIndex::TermSOFR1m);
  // The fourth period, 2025-04-15 to 2025-05-15, observes the one-month index over exactly its own
  // accrual span.
  ASSERT_TRUE(loan->coupon_observations[3]);
  EXPECT_EQ(loan->coupon_observations[3]->observation_start, d(2025, 4, 15));
  EXPECT_EQ(loan->coupon_observations[3]->observation_end, d(2025, 5, 15));
}

TEST(MakeLoan, InitialAmortisationRateOfEachCouponKind) {
  // A failed build or an absent rate both come back as −1, so the EXPECT_DOUBLE_EQ checks below
  // fail visibly instead of dereferencing a missing value.
  const auto rate_of = [](MakeLoan maker) -> double {
    auto loan = maker.build();
    EXPECT_OK(loan);
    return loan ? loan->amortization_rate.value_or(-1.0) : -1.0;
  };
  EXPECT_DOUBLE_EQ(rate_of(fixed_loan()), 0.06);
  // An explicit initial rate takes precedence over the 6 % fixed coupon.
  EXPECT_DOUBLE_EQ(rate_of(fixed_loan().with_initial_amortization_rate(0.02)), 0.02);
  // Floating: the first fixing 0.04 plus the 0.01 spread gives 0.05.
  EXPECT_DOUBLE_EQ(
      rate_of(fixed_loan().with_coupons({floating_template(MarketIndex::TermSOFR1m, 0.01, 0.04)})),
      0.05);
  // The cap clamps the fixing before the spread is added.
  EXPECT_DOUBLE_EQ(rate_of(fixed_loan().with_coupons(
                       {capped_template(MarketIndex::TermSOFR1m, 0.01, 0.045, 0.06)})),
                   0.045);

  // French repayment on a floating coupon with neither a fixing nor an explicit rate cannot derive
  // its level instalment.
  MakeLoan unresolved =
      fixed_loan().with_coupons({floating_template(MarketIndex::TermSOFR1m, 0.01)});
  // is_resolved reports this before build is called, and build then returns the matching refusal.
  EXPECT_FALSE(unresolved.is_resolved());
  EXPECT_EQ(failure(unresolved.build()),
            "UnresolvedProductErr: MakeLoan needs an initial floating coupon observation for "
            "amortization. Set "
            "with_initial_amortization_rate(...), set the first coupon fixing, or call "
            "maker.build_using(&context)");
}

TEST(MakeLoan, ResetsAlignOrAreRefused) {
  // Quarterly resets on monthly payments: months 1-3 observe the first reset.
  auto aligned =
      fixed_loan().with_coupons({floating_template(MarketIndex::TermSOFR3m, 0.0, 0.04)}).build();
  // The three-month index on monthly payments resets every third period.
  ASSERT_OK(aligned);
  const auto& obs = aligned->coupon_observations;
  // The third monthly period, starting 2025-02-15, still observes from 2025-01-15.
  EXPECT_EQ(obs[2]->observation_start, d(2025, 1, 15));
  // The fourth period, starting 2025-04-15, opens the second reset, which spans the index's
  // three-month tenor to 2025-07-15.
  EXPECT_EQ(obs[3]->observation_start, d(2025, 4, 15));
  EXPECT_EQ(obs[3]->observation_end, d(2025, 7, 15));
  // Monthly resets on quarterly payments fall inside periods.
  EXPECT_EQ(failure(fixed_loan()
                        .with_payment_frequency(time::Frequency::Quarterly)
                        .with_fixing_frequency(time::Frequency::Monthly)
                        .with_coupons({floating_template(MarketIndex::TermSOFR3m, 0.0, 0.04)})
                        .build()),
            "InvalidValueErr: Loan resets must align with payment accrual boundaries");
  // A daily index resets at the payment frequency.
  auto overnight =
      fixed_loan().with_coupons({floating_template(MarketIndex::SOFR, 0.0, 0.04)}).build();
  // The sixth period starts 2025-06-15, and the overnight index observes from there, because it
  // resets every payment period.
  ASSERT_OK(overnight);
  EXPECT_EQ(overnight->coupon_observations[5]->observation_start, d(2025, 6, 15));
  // A fixed period between two floating runs starts a new reset schedule.
  auto mixed =
      fixed_loan()
          .with_coupons({floating_template(MarketIndex::TermSOFR3m, 0.0, 0.04),
                         fixed_template(0.05), floating_template(MarketIndex::TermSOFR3m, 0.0)})
          .build();
  // Templates: period 0 floating, period 1 fixed, periods 2 to 11 floating from the repeated last
  // template.
  ASSERT_OK(mixed);
  // The fixed period carries no observation.
  EXPECT_FALSE(mixed->coupon_observations[1]);
  // The new floating run resets from its own start, 2025-03-15, rather than from the original
  // 2025-01-15 quarterly grid.
  EXPECT_EQ(mixed->coupon_observations[2]->observation_start, d(2025, 3, 15));
  // Three months later is 2025-06-15, which confirms the new grid and not the original 04-15 and
  // 07-15 dates.
  EXPECT_EQ(mixed->coupon_observations[5]->observation_start, d(2025, 6, 15));
}

TEST(MakeLoan, FixingLagStepsBackBusinessDays) {
  const time::Calendar weekends =
      time::Calendar::from_kind(time::calendars::CalendarKind::WeekendsOnly).value();
  // 2025-01-13 is a Monday: two business days back is the Thursday before.
  auto observation =
      loan_coupon_observation(MarketIndex::TermSOFR1m, d(2025, 1, 13), 2, std::nullopt, weekends);
  ASSERT_OK(observation);
  EXPECT_EQ(observation->fixing_date, d(2025, 1, 9));
  // The observation end is the start plus one month, 2025-02-13, unaffected by the lag.
  EXPECT_EQ(observation->observation_end, d(2025, 2, 13));
  // A three-month tenor lands on 2025-04-13, a Sunday, and the weekends-only calendar moves it to
  // Monday 2025-04-14.
  auto tenor = loan_coupon_observation(MarketIndex::TermSOFR1m, d(2025, 1, 13), 0,
                                       time::Period(3, time::TimeUnit::Months), weekends);
  EXPECT_EQ(tenor->observation_end, d(2025, 4, 14));
}

// One refusal case: a change applied to the baseline maker and the message build must return.
struct MakerRow {
  std::string name;
  std::function<void(MakeLoan&)> change;
  std::string expected;
};
class MakeLoanChecks : public ::testing::TestWithParam<MakerRow> {};
// Several rows break two fields at once, so the expected message also fixes the order in which
// build checks them.
TEST_P(MakeLoanChecks, FirstFailure) {
  MakeLoan m = fixed_loan();
  GetParam().change(m);
  EXPECT_EQ(failure(m.build()), GetParam().expected);
}
using testing::k1Y;
// Together the rows give this check order: tenors, empty dates, identifier, start, maturity,
// notional, currency, then value checks.
INSTANTIATE_TEST_SUITE_P(
    Rows, MakeLoanChecks,
    ::testing::Values(
        MakerRow{"CprTenorPoint",
                 [](auto& m) {
                   // Tenor-based prepayment points need a context to be dated, even when start and
                   // maturity are absolute dates.
                   m.with_prepayment_tenor_points({{k1Y, 0.05}});
                 },
                 "UnresolvedProductErr: MakeLoan has unresolved date tenors. Supply absolute "
                 "start, maturity, and "
                 "prepayment dates or call maker.build_using(&context)"},
        MakerRow{"EmptyDateBeforeIdentifier",
                 [](auto& m) {
                   // An empty date is reported ahead of the missing identifier cleared on the next
                   // line.
                   m.with_maturity_date(time::Date::empty());
                   m.identifier.reset();
                 },
                 "InvalidValueErr: MakeLoan dates must not be empty"},
        MakerRow{"Identifier",
                 [](auto& m) {
                   // The identifier is checked before the currency.
                   m.identifier.reset();
                   m.currency.reset();
                 },
                 "ValueNotSetErr: Loan identifier"},
        MakerRow{"Start",
                 [](auto& m) {
                   // The start date is checked before the notional.
                   m.start_date.reset();
                   m.notional.reset();
                 },
                 "ValueNotSetErr: Loan start date"},
        MakerRow{"Maturity", [](auto& m) { m.maturity_date.reset(); },
                 "ValueNotSetErr: Loan maturity date"},
        MakerRow{"Notional",
                 [](auto& m) {
                   // The notional is checked before the currency.
                   m.notional.reset();
                   m.currency.reset();
                 },
                 "ValueNotSetErr: Loan notional"},
        MakerRow{"Currency", [](auto& m) { m.currency.reset(); }, "ValueNotSetErr: Loan currency"},
        MakerRow{"BlankIdentifier", [](auto& m) { m.with_identifier("  "); },
                 "InvalidValueErr: Invalid loan dates or principal"},
        MakerRow{"MaturityOnStart", [](auto& m) { m.with_maturity_date(d(2025, 1, 15)); },
                 "InvalidValueErr: Invalid loan dates or principal"},
        MakerRow{"PaymentFrequency",
                 [](auto& m) { m.with_payment_frequency(time::Frequency::OtherFrequency); },
                 "InvalidValueErr: Unsupported loan frequency"},
        MakerRow{"FixingFrequency", [](auto& m) { m.with_fixing_frequency(time::Frequency::Once); },
                 "InvalidValueErr: Unsupported loan frequency"},
        MakerRow{"IndexTenor",
                 [](auto& m) { m.with_index_tenor(time::Period(0, time::TimeUnit::Months)); },
                 "InvalidValueErr: Loan index tenor must be positive"},
        MakerRow{"NegativeLag", [](auto& m) { m.with_fixing_lag(-1); },
                 "InvalidValueErr: Loan fixing lag must be nonnegative"},
        // A lag this long would step back two billion business days, one at a time.
        MakerRow{"HugeLag", [](auto& m) { m.with_fixing_lag(2'000'000'000); },
                 "InvalidValueErr: Loan fixing lag must not exceed 1000 business days"},
        MakerRow{"LagAtBound", [](auto& m) { m.with_fixing_lag(1000); }, "ok"},
        MakerRow{"NoCoupons", [](auto& m) { m.with_coupons({}); },
                 "InvalidValueErr: Loan requires at least one coupon definition"},
        MakerRow{"NonRateIndex",
                 [](auto& m) {
                   // An equity index in a floating coupon is refused because it is not a rate
                   // index.
                   m.with_coupons({floating_template(MarketIndex::equity("SPX"), 0.0, 0.04)});
                 },
                 "InvalidValueErr: Index is not rate index"},
        MakerRow{"BadPrepayment",
                 [](auto& m) { m.with_prepayment(models::PrepaymentModelConfiguration::Cpr{1.5}); },
                 "InvalidValueErr: Invalid CPR parameters or curve dates"},
        MakerRow{"NegativeRecovery", [](auto& m) { m.with_recovery(-0.1); },
                 "InvalidValueErr: Invalid loan principal or credit terms"},
        MakerRow{"EquityCreditIndex",
                 [](auto& m) { m.with_credit_index(MarketIndex::equity("SPX")); },
                 "InvalidValueErr: Invalid loan principal or credit terms"}),
    [](const auto& info) { return info.param.name; });

// Only identifiers made entirely of blanks are refused; surrounding blanks are kept as given.
TEST(MakeLoan, IdentifierKeepsItsBlanksAndModelIsShared) {
  auto model = std::make_shared<const models::PrepaymentModelConfiguration>(
      models::PrepaymentModelConfiguration::Cpr{0.06});
  auto loan = fixed_loan().with_identifier(" LOAN ").with_prepayment_model(model).build();
  ASSERT_OK(loan);
  EXPECT_EQ(loan->identifier, " LOAN ");
  // The supplied shared model is stored as the same object, not copied.
  EXPECT_EQ(loan->prepayment.get(), model.get());
}

// ---- The walk of Loan::make --------------------------------------------------------------------

struct WalkRow {
  // Names one broken input for Loan::make and the message expected.
  std::string name;
  // The function mutates the copied leg, observations or principal in place before the walk runs.
  std::function<void(Leg<ad::Dual>&, std::vector<Observation>&, double& notional)> breaks;
  std::string expected;
};
class LoanWalk : public ::testing::TestWithParam<WalkRow> {};

// A floating loan of three monthly periods, French on a 1 % monthly factor.
Loan floating_loan() {
  // Three monthly periods, 2025-01-15 to 2025-04-15: the first coupon is floating and the other
  // two are fixed at 5 %. The explicit 0.12 supplies the rate the floating coupon cannot.
  return *fixed_loan()
              .with_maturity_date(d(2025, 4, 15))
              .with_coupons({floating_template(MarketIndex::TermSOFR1m, 0.0), fixed_template(0.05)})
              .with_initial_amortization_rate(0.12)
              .build();
}

TEST_P(LoanWalk, OneMessagePerBrokenLeg) {
  // Each row starts from a valid loan's own parts, so any refusal comes only from its single
  // change.
  const Loan base = floating_loan();
  Leg<ad::Dual> leg = base.leg;
  std::vector<Observation> observations = base.coupon_observations;
  double notional = base.notional;
  GetParam().breaks(leg, observations, notional);
  // Loan::make is called directly with recovery 0.4 and no credit index, bypassing the maker's
  // checks.
  EXPECT_EQ(failure(Loan::make("LOAN", std::move(leg), std::move(observations), base.prepayment,
                               notional, base.repayment, 0.4, std::nullopt)),
            GetParam().expected);
}

// Leg layout: [0] advance, [1] floating coupon, [2] redemption, [3] fixed, [4] redemption, [5]
// fixed, [6] redemption.
CashflowVariant<ad::Dual>& at(Leg<ad::Dual>& leg, std::size_t i) {
  // Casting to the variant lets rows replace a cashflow or use std::get on its alternative.
  return static_cast<CashflowVariant<ad::Dual>&>(leg.cashflows[i]);
}
// Shared message for coupons whose notional or accrual dates break the contractual walk.
const std::string kContiguous =
    "InvalidValueErr: Loan coupons must use the contractual outstanding principal and contiguous "
    "accrual periods";

// The coupon notional tolerance lies between a relative 5e-11, accepted, and 2e-10, refused. For a
// redemption, an extra 5e-8 passes while 1e-6 is refused. An extra observation entry gets the same
// message as unrepaid principal, since both are caught when the walk ends.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoanWalk,
    ::testing::Values(
        WalkRow{"Valid", [](auto&, auto&, auto&) {}, "ok"},
        WalkRow{"DiscountIndex", [](auto& leg, auto&, auto&) { leg.discount_index_ = MarketIndex::SOFR; },
                "InvalidValueErr: Loan discount curves belong to the pricing policy"},
        WalkRow{"ZeroNotional", [](auto&, auto&, auto& n) { n = 0.0; }, "InvalidValueErr: Invalid loan principal or credit terms"},
        WalkRow{"ObservationsShort", [](auto&, auto& obs, auto&) { obs.resize(1); },
                "InvalidValueErr: Missing loan coupon observation entry"},
        WalkRow{"FixedWithObservation", [](auto&, auto& obs, auto&) { obs[1] = obs[0]; },
                "InvalidValueErr: Fixed coupons cannot require index observations"},
        WalkRow{"FloatingWithout", [](auto&, auto& obs, auto&) { obs[0].reset(); },
                "InvalidValueErr: Floating loan coupon requires an observation request"},
        WalkRow{"BoundedWithout", [](auto& leg, auto& obs, auto&) {
                  // The bounded case swaps the floating coupon for an option-embedded one with an
                  // index payoff, keeping its index, notional and dates. Then the observation is
                  // dropped.
                  const auto& f = std::get<FloatingRateCoupon<ad::Dual>>(at(leg, 1));
                  OptionEmbeddedCoupon<ad::Dual> o;
                  o.payoff = PayoffOps::index();
                  o.index = f.index;
                  o.notional = f.notional;
                  o.accrual_start_date = f.accrual_start_date;
                  o.accrual_end_date = f.accrual_end_date;
                  o.payment_date = f.payment_date;
                  at(leg, 1) = o;
                  obs[0].reset(); },
                "InvalidValueErr: Bounded floating loan coupon requires an observation request"},
        WalkRow{"ObservationOtherIndex", [](auto&, auto& obs, auto&) { obs[0]->market_index = MarketIndex::TermSOFR3m; },
                "InvalidValueErr: Invalid loan index observation"},
        WalkRow{"ObservationBackwards", [](auto&, auto& obs, auto&) { std::swap(obs[0]->observation_start, obs[0]->observation_end); },
                "InvalidValueErr: Invalid loan index observation"},
        WalkRow{"CouponOffPrincipal", [](auto& leg, auto&, auto&) {
                  // Raising the second coupon's notional by a relative 2e-10 already exceeds the
                  // tolerance.
                  std::get<FixedRateCoupon<ad::Dual>>(at(leg, 3)).notional *= 1.0 + 2e-10; }, kContiguous},
        WalkRow{"CouponWithinTolerance", [](auto& leg, auto&, auto&) {
                  // A relative 5e-11 stays within the tolerance, so the walk accepts it.
                  std::get<FixedRateCoupon<ad::Dual>>(at(leg, 3)).notional *= 1.0 + 5e-11; }, "ok"},
        WalkRow{"GapBetweenCoupons", [](auto& leg, auto&, auto&) {
                  // The first coupon ends on 2025-02-15, so starting the next one on 02-16 leaves
                  // a one-day gap.
                  std::get<FixedRateCoupon<ad::Dual>>(at(leg, 3)).accrual_start_date = d(2025, 2, 16); }, kContiguous},
        WalkRow{"RedemptionOffPayment", [](auto& leg, auto&, auto&) { std::get<Redemption>(at(leg, 2)).payment_date = d(2025, 2, 14); },
                "InvalidValueErr: Invalid contractual loan redemption"},
        WalkRow{"RedemptionTooLarge", [](auto& leg, auto&, auto&) { std::get<Redemption>(at(leg, 6)).amount += 1e-6; },
                "InvalidValueErr: Invalid contractual loan redemption"},
        WalkRow{"RedemptionJustOver", [](auto& leg, auto&, auto&) { std::get<Redemption>(at(leg, 6)).amount += 5e-8; }, "ok"},
        WalkRow{"RedemptionFirst", [](auto& leg, auto&, auto&) { std::swap(leg.cashflows[1], leg.cashflows[2]); },
                "InvalidValueErr: Invalid contractual loan redemption"},
        WalkRow{"AdvanceLate", [](auto& leg, auto&, auto&) { std::get<Disbursement>(at(leg, 0)).payment_date = d(2025, 1, 16); },
                "InvalidValueErr: Loan leg requires one initial principal advance"},
        WalkRow{"SecondAdvance", [](auto& leg, auto&, auto&) { leg.cashflows.push_back(leg.cashflows[0]); },
                "InvalidValueErr: Loan leg requires one initial principal advance"},
        WalkRow{"ConstantAmount", [](auto& leg, auto&, auto&) { leg.cashflows.emplace_back(ConstantAmount{1.0, d(2025, 4, 15)}); },
                "InvalidValueErr: Loan legs require coupons, redemptions and an initial advance"},
        WalkRow{"PrincipalLeft", [](auto& leg, auto&, auto&) { leg.cashflows.pop_back(); },
                "InvalidValueErr: Loan cashflows must repay the full original principal"},
        WalkRow{"OnlyTheAdvance", [](auto& leg, auto& obs, auto&) { leg.cashflows.resize(1); obs.clear(); },
                "InvalidValueErr: Loan cashflows must repay the full original principal"},
        WalkRow{"ObservationLeftOver", [](auto&, auto& obs, auto&) { obs.emplace_back(); },
                "InvalidValueErr: Loan cashflows must repay the full original principal"}),
    [](const auto& info) { return info.param.name; });

// These cases call Loan::make directly to reach its identifier, recovery, credit and side rules,
// plus the coupon check it applies.
TEST(Loan, TermsAndSide) {
  const Loan base = floating_loan();
  const auto make = [&](std::string id, double recovery, std::optional<MarketIndex> credit,
                        core::Side side) {
    Leg<ad::Dual> leg = base.leg;
    leg.side = side;
    return Loan::make(std::move(id), std::move(leg), base.coupon_observations, base.prepayment,
                      base.notional, base.repayment, recovery, std::move(credit));
  };
  // An identifier of blanks alone is refused with the principal-and-credit message.
  EXPECT_EQ(failure(make("   ", 0.4, std::nullopt, core::Side::LongReceive)),
            "InvalidValueErr: Invalid loan principal or credit terms");
  // Recoveries of 0 and 1 are both accepted, as is a credit index.
  EXPECT_EQ(failure(make("L", 0.0, MarketIndex::credit("ACME"), core::Side::LongReceive)), "ok");
  EXPECT_EQ(failure(make("L", 1.0, std::nullopt, core::Side::LongReceive)), "ok");
  // Whatever side the leg arrives with, the loan is held as LongReceive.
  auto held = make("L", 0.4, std::nullopt, core::Side::PayShort);
  ASSERT_OK(held);
  EXPECT_EQ(held->leg.side, core::Side::LongReceive);
  // Loan::make receives no rate, so a directly made loan has none, unlike one from the maker.
  EXPECT_EQ(held->amortization_rate, std::nullopt);
  // Small principals are compared within 1e-10 absolutely.
  EXPECT_EQ(failure(validate_coupon_balance_and_accrual_dates(d(2025, 1, 15), d(2025, 2, 15),
                                                              std::nullopt, 1e-3, 1e-3 + 5e-11)),
            "ok");
  // Accrual that starts and ends on the same date is refused as non-contiguous.
  EXPECT_EQ(failure(validate_coupon_balance_and_accrual_dates(d(2025, 2, 15), d(2025, 2, 15),
                                                              std::nullopt, 1.0, 1.0)),
            kContiguous);
}

// ---- Against a market --------------------------------------------------------------------------

// Answers with stored fixings or a flat projection curve, and remembers what it was asked.
class FakeMarket final : public core::MarketDataProvider {
 public:
  // With anchor set, fixings on or before the evaluation date are used as stored instead of
  // projected.
  FakeMarket(time::Date evaluation_date, bool anchor)
      : evaluation_date_(evaluation_date), anchor_(anchor) {}

  [[nodiscard]] bool anchor_fixings() const override { return anchor_; }
  [[nodiscard]] time::Date evaluation_date() const override { return evaluation_date_; }
  [[nodiscard]] utils::Result<core::MarketData> handle_request(
      const core::MarketDataRequest& request) const override {
    // Each request is recorded so tests can check whether fixings or curves were asked for.
    last_request = request;
    core::MarketData data;
    data.anchor_fixings = anchor_;
    // Only one fixing exists: 4.3 % for the one-month index on 2025-01-15.
    data.fixings[MarketIndex::TermSOFR1m][d(2025, 1, 15)] = 0.043;
    // Every constructed element asked for is answered with a flat 5 % curve from the evaluation
    // date, under the element's own index.
    if (request.constructed_elements_request) {
      for (const auto& element : *request.constructed_elements_request) {
        data.elements.discount_curves.insert_or_assign(
            element.market_index,
            core::DiscountCurveElement(
                element.market_index,
                std::make_unique<core::testing::FlatCurve>(evaluation_date_, 0.05, "flat")));
      }
    }
    return data;
  }

  // Declared mutable so the const handle_request can record the last request.
  mutable core::MarketDataRequest last_request;

 private:
  time::Date evaluation_date_;
  bool anchor_;
};

// Same as the baseline but dated by tenors from the evaluation date: start 0D, maturity 5Y,
// floating at +1 %. Prepayment is 5 % CPR at 1Y and 4 % at 2Y.
MakeLoan floating_tenor_loan() {
  MakeLoan m = fixed_loan();
  m.start_date.reset();
  m.maturity_date.reset();
  m.with_start_tenor(time::Period(0, time::TimeUnit::Days))
      .with_maturity_tenor(time::Period(5, time::TimeUnit::Years))
      .with_coupons({floating_template(MarketIndex::TermSOFR1m, 0.01)})
      .with_prepayment_tenor_points({{k1Y, 0.05}, {time::Period(2, time::TimeUnit::Years), 0.04}});
  return m;
}

// No fixing is set and the start lies on the evaluation date, so the first rate must be projected
// from a curve.
TEST(MakeLoan, BuildUsingProjectsTheFirstRate) {
  const MakeLoan maker = floating_tenor_loan();
  EXPECT_FALSE(maker.is_resolved());
  const FakeMarket market(d(2025, 1, 15), true);
  auto loan = maker.build_using(market);
  ASSERT_OK(loan);
  // The maturity counts from the resolved start.
  EXPECT_EQ(loan->leg.last_date, d(2030, 1, 15));
  // The projection request asked the market for a curve.
  ASSERT_TRUE(market.last_request.constructed_elements_request);
  // The flat curve's simple rate over one month, read back under the index's conventions, plus 1 %.
  const auto& o = *loan->coupon_observations[0];
  // The flat curve's rate converts over Actual/365 days and is reconverted with the index's own
  // day counter, so the two year fractions differ.
  const double t365 = static_cast<double>(*o.observation_end - *o.observation_start) / 365.0;
  const auto details = MarketIndex(MarketIndex::TermSOFR1m).rate_index_details();
  const double t = details->rate_definition().day_counter().year_fraction(*o.observation_start,
                                                                          *o.observation_end);
  EXPECT_NEAR(*loan->amortization_rate, (0.05 * t365) / t + 0.01, 1e-12);
  // The tenor CPR points became a dated curve.
  const auto* curve = std::get_if<models::PrepaymentModelConfiguration::CprCurve>(
      &dynamic_cast<const models::PrepaymentModelConfiguration&>(*loan->prepayment).variant());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->points.front().first, d(2026, 1, 15));
  // The maker keeps its tenors.
  EXPECT_TRUE(maker.start_tenor);
  EXPECT_FALSE(maker.amortization_rate);
  EXPECT_EQ(failure(maker.build()).substr(0, 22), "UnresolvedProductErr: ");
}

TEST(MakeLoan, BuildUsingAnchorsAPastFixing) {
  MakeLoan maker = floating_tenor_loan();
  maker.start_tenor.reset();
  maker.with_start_date(d(2025, 1, 15));
  // Evaluating on 2025-03-01 puts the 2025-01-15 fixing in the past.
  const FakeMarket market(d(2025, 3, 1), true);
  auto rate =
      initial_index_rate(market, *loan_coupon_observation(MarketIndex::TermSOFR1m, d(2025, 1, 15),
                                                          0, std::nullopt, time::Calendar()));
  ASSERT_OK(rate);
  // Anchoring returns the stored 0.043 fixing instead of a curve value.
  EXPECT_DOUBLE_EQ(*rate, 0.043);
  ASSERT_TRUE(market.last_request.fixings_request);
  // The fixings request asks for the observation's fixing date, 2025-01-15, under zero lag.
  EXPECT_EQ(market.last_request.fixings_request->front().date, d(2025, 1, 15));
  auto loan = maker.build_using(market);
  ASSERT_OK(loan);
  // The stored fixing 0.043 plus the 0.01 spread gives 0.053.
  EXPECT_DOUBLE_EQ(*loan->amortization_rate, 0.053);
  EXPECT_EQ(loan->leg.last_date, d(2030, 1, 15));
  // Without anchoring the same observation is projected.
  const FakeMarket projecting(d(2025, 3, 1), false);
  ASSERT_OK(maker.build_using(projecting));
  // Without anchoring, the same past observation goes to the curve request instead.
  EXPECT_TRUE(projecting.last_request.constructed_elements_request);
}

// ---- Repayment structure records ---------------------------------------------------------------

TEST(LoanRepaymentStructure, RecordForms) {
  namespace record = utils::record;
  // Each case reads JSON into the structure and writes it back, or returns the reader's error
  // text, so one comparison covers both outcomes.
  const auto read = [](std::string_view json,
                       record::Origin origin = record::Origin::Json) -> std::string {
    auto got = record::read<LoanRepaymentStructure>(*record::parse_json(json), origin);
    if (!got) return got.error().display();
    return record::to_json(record::write(*got)).dump();
  };
  EXPECT_EQ(read(R"("Bullet")"), R"("Bullet")");
  EXPECT_EQ(read(R"("French")"), R"("French")");
  // Read with Python origin, a French payload is accepted and dropped, and the unit form is
  // written back.
  EXPECT_EQ(read(R"({"French": 3})", record::Origin::Python), R"("French")");
  // Unknown fields inside Balloon are discarded on read.
  EXPECT_EQ(read(R"({"Balloon": {"residual_fraction": 0.25, "note": 1}})"),
            R"({"Balloon":{"residual_fraction":0.25}})");
  // The reader keeps a residual fraction of 2.0 even though a schedule refuses any fraction above
  // 1.
  EXPECT_EQ(read(R"({"Balloon": {"residual_fraction": 2.0}})"),
            R"({"Balloon":{"residual_fraction":2.0}})");
  // Balloon carries data, so its bare unit form is refused.
  EXPECT_EQ(read(R"("Balloon")"), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(read(R"({"Balloon": {}})"), "Balloon: missing field `residual_fraction`");
  // An unknown name is refused, and the error lists the three accepted variants.
  EXPECT_EQ(read(R"("Annuity")"),
            "Annuity: unknown variant `Annuity`, expected one of `Bullet`, `French`, `Balloon`");
}

}  // namespace
}  // namespace kestrix::instruments
