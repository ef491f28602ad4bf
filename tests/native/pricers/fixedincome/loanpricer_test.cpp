// The loan pricer: its market request and state, expected receipts against closed forms and a
// reference loop, fair rates of coupon segments, sensitivities against central differences, and
// the answers of one evaluation.
#include "pricers/fixedincome/loanpricer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "pricers/fixedincome/loanmarket.hpp"
#include "instruments/fixedincome/makeloan.hpp"
#include "models/prepaymentmodelconfiguration.hpp"
#include "support/gradient.hpp"
#include "support/interrupt.hpp"
#include "support/result.hpp"
#include "time/daycounter.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::pricers {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using instruments::CashflowType;
using instruments::FixedRateCoupon;
using instruments::FloatingRateCoupon;
using instruments::LoanTrade;
using instruments::MakeLoan;
using models::PrepaymentModelConfiguration;
using testing::d;
using testing::LoanMarket;
using Template = CashflowType<ad::Dual>;
using Requests = std::vector<core::Request>;

// Builds a coupon template whose only content is the rate: all three dates are the template date
// and the factor is 1.0. The rate is wrapped in an ad::Dual so the template matches the
// dual-valued cashflow type the loans are built from.
Template fixed(double rate, rates::RateDefinition definition = rates::RateDefinition()) {
  const time::Date p = instruments::template_date();
  return *instruments::fixed_cashflow<ad::Dual>(
      rates::InterestRate<ad::Dual>{ad::Dual(rate), definition}, p, p, p, 1.0);
}
// Builds the template as a double-valued floating cashflow with the index, the spread, no floor
// argument and the optional cap. Template::from then lifts it to the dual-valued type.
Template floating(MarketIndex index, double spread, std::optional<double> cap = std::nullopt) {
  return Template::from(CashflowType<double>::floating(index, spread, std::nullopt, cap));
}

// Describes a USD loan named "LOAN" with a notional of 1000. Maturity is the same day and month
// `years` after the start; for example, a start of 2025-01-15 with years 3 matures on 2028-01-15.
// The default start equals the trade date used in trade(), so tests valued on 2025-01-15 are
// valued at origination.
MakeLoan loan_maker(std::vector<Template> coupons, int years, time::Date start = d(2025, 1, 15)) {
  MakeLoan m;
  m.with_identifier("LOAN")
      .with_start_date(start)
      .with_maturity_date(d(static_cast<int>(start.year()) + years,
                            static_cast<unsigned>(start.month()),
                            static_cast<unsigned>(start.day())))
      .with_notional(1000.0)
      .with_currency(Currency::USD)
      .with_coupons(std::move(coupons));
  // The maker is returned unbuilt so that callers can still add amortization, credit, recovery,
  // prepayment, currency or repayment before build().
  return m;
}

// Builds the loan and records a test failure if the build does not succeed. The trade date is
// always 2025-01-15, whatever the loan's start date. The side decides the sign: the tests expect
// PayShort to be worth exactly the negative of LongReceive.
LoanTrade trade(const MakeLoan& maker, core::Side side = core::Side::LongReceive) {
  auto loan = maker.build();
  EXPECT_OK(loan);
  return LoanTrade{std::move(*loan), d(2025, 1, 15), side};
}

// Maps USD loans to the SOFR discount curve and EUR loans to the ESTR discount curve. The currency
// decides which curve a loan is discounted on.
std::unique_ptr<core::DiscountPolicy> policy() {
  return std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false)
          .with_discount_curve_index(Currency::USD, MarketIndex::SOFR)
          .with_discount_curve_index(Currency::EUR, MarketIndex::ESTR));
}

// Builds a Loan configuration that carries the optional refinancing benchmark and the flag for
// rebuilding amortization during the fair-rate search. It then installs the discount policy. A
// pricer without that policy cannot pick a discount index and fails with ValueNotSetErr, as the
// first test shows.
LoanPricer pricer(std::optional<MarketIndex> benchmark = std::nullopt, bool rebuild = false) {
  core::PricerConfiguration configuration;
  configuration.instrument_type = core::InstrumentType::Loan;
  configuration.pricer = core::PricerImplementation::loan({benchmark, rebuild});
  auto p = LoanPricer::from_configuration(configuration);
  EXPECT_OK(p);
  p->set_discount_policy(policy());
  return std::move(*p);
}

// Returns a constant-CPR prepayment model with annual rate c, shared and const so several loans
// can hold it.
std::shared_ptr<const models::PrepaymentModel> cpr(double c) {
  return std::make_shared<const PrepaymentModelConfiguration>(PrepaymentModelConfiguration::Cpr{c});
}

// The expected legs of the state's value computation, laid out by the cashflow answer.
const std::vector<instruments::Leg<ad::Dual>>& legs_of(const LoanPricer& p, const LoanTrade& loan,
                                                       LoanValuationState& state) {
  // handle_cashflows is called only for its side effect of filling state.expected_legs. The
  // reference returned lives as long as the caller's state. The tests read leg 0 as coupons with
  // scheduled principal, leg 1 as prepayments and leg 2 as recoveries.
  auto table = p.handle_cashflows(loan, state);
  EXPECT_OK(table);
  return state.expected_legs;
}

// Asks only for the value. A failed evaluation yields NaN, so every later EXPECT_NEAR against it
// also fails instead of comparing garbage.
double value_of(const LoanPricer& p, const LoanTrade& loan, const LoanMarket& market) {
  auto results = p.evaluate(loan, Requests{core::Request::Kind::Value}, market);
  EXPECT_OK(results);
  return results ? *results->price : NAN;
}

// Flat continuous discount factor on Actual/365: exp(−rate × days / 365). For example, 0.04 over
// 365 days gives exp(−0.04) ≈ 0.96079. The tests also use it as a survival probability with the
// hazard rate in place of the rate. Tests that leave default_rate unset pass 0.03 here.
double df(double rate, time::Date from, time::Date to) {
  return std::exp(-rate * static_cast<double>(to.days_since_epoch() - from.days_since_epoch()) /
                  365.0);
}

// Keeps, in leg order, pointers to the cashflows of one variant alternative. The pointers point
// into the given vector, which must outlive them.
template <class Cf>
std::vector<const Cf*> all(const std::vector<Template>& cashflows) {
  std::vector<const Cf*> out;
  for (const auto& cf : cashflows) {
    // The static_cast exposes the std::variant base of the template so that std::get_if can test
    // the alternative without copying.
    if (const auto* c =
            std::get_if<Cf>(&static_cast<const instruments::CashflowVariant<ad::Dual>&>(cf))) {
      out.push_back(c);
    }
  }
  return out;
}

// ---- Frame and state ---------------------------------------------------------------------------

TEST(LoanPricerFrame, ConfigurationAndDiscountIndex) {
  // The configuration's own check comes first, then the loan's.
  core::PricerConfiguration bond;
  // The pricer kind is left at its default. The message shows that the default is
  // DiscountedCashflow, which the configuration check refuses for a bond before the loan pricer
  // looks at it.
  bond.instrument_type = core::InstrumentType::FixedRateBond;
  EXPECT_ERR(LoanPricer::from_configuration(bond), InvalidValueErr,
             "Pricer DiscountedCashflow is incompatible with instrument type FixedRateBond");
  // With a Bond pricer kind the configuration check passes. The loan pricer's own check then
  // refuses anything that is not a Loan configuration.
  bond.pricer = core::PricerImplementation::Kind::Bond;
  EXPECT_ERR(LoanPricer::from_configuration(bond), InvalidValueErr,
             "LoanPricer requires a Loan pricer configuration");
  // The benchmark and the rebuild flag given to the configuration are read back unchanged through
  // the accessors.
  const LoanPricer configured = pricer(MarketIndex::TermSOFR1m, true);
  EXPECT_EQ(configured.refinancing_benchmark_index(), MarketIndex::TermSOFR1m);
  EXPECT_TRUE(configured.rebuild_amortization_for_fair_rate());

  // This configuration has neither a benchmark nor a discount policy, because set_discount_policy
  // is never called on `bare`.
  core::PricerConfiguration plain;
  plain.instrument_type = core::InstrumentType::Loan;
  plain.pricer = core::PricerImplementation::loan({});
  LoanPricer bare = *LoanPricer::from_configuration(plain);
  const LoanTrade loan = trade(loan_maker({fixed(0.05)}, 1));
  // Without a discount index there is no complete request, so market_data_request answers empty
  // rather than a partial request.
  EXPECT_FALSE(bare.market_data_request(loan));
  EXPECT_ERR(bare.select_discount_curve_index(loan), ValueNotSetErr, "Loan discount policy");
  // No market is asked before the discount index is known.
  LoanMarket market(d(2025, 1, 15), true);
  EXPECT_ERR(bare.evaluate(loan, Requests{core::Request::Kind::Value}, market), ValueNotSetErr,
             "Loan discount policy");
  EXPECT_EQ(market.requests, 0);
}

// A floating loan with a credit index and refinancing prepayment needs a refinancing benchmark.
// The pricer from pricer() has none, so nothing can be requested or loaded.
TEST(LoanPricerFrame, MarketRequestOrderAndFixings) {
  MakeLoan maker = loan_maker({floating(MarketIndex::TermSOFR1m, 0.01)}, 1);
  maker.with_initial_amortization_rate(0.05).with_credit_index(MarketIndex::credit("ACME"));
  maker.with_prepayment(PrepaymentModelConfiguration::Refinancing{0.02, 1.0, 0.5});
  const LoanTrade loan = trade(maker);

  // The benchmark is needed and missing: no request, and the state cannot load.
  LoanMarket market(d(2025, 6, 20), true);
  EXPECT_FALSE(pricer().market_data_request(loan));
  EXPECT_ERR(pricer().load_loan_valuation_state(loan, market), ValueNotSetErr,
             "Loan refinancing benchmark or discount policy");

  // Discount index, coupon indices, benchmark, each once, then the credit curve.
  const LoanPricer p = pricer(MarketIndex::SOFR);
  // The benchmark is SOFR, which is also the USD discount index. It therefore appears once, and
  // the list holds three entries rather than four.
  auto request = p.market_data_request(loan);
  ASSERT_TRUE(request);
  std::vector<std::string> asked;
  // Each element is rendered as its kind's integer value and the index name, so the expected
  // strings fix both the order and the kind of every request.
  for (const auto& e : *request->constructed_elements_request) {
    asked.push_back(fmt::format("{}:{}", static_cast<int>(e.kind), e.market_index.to_string()));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"0:SOFR", "0:TermSOFR1m", "3:CREDIT:ACME"}));
  // The one-year monthly loan has twelve coupon observations. At request time each fixing is
  // optional, because the evaluation date is not yet known to be past it.
  EXPECT_EQ(request->fixings_request->size(), 12U);
  EXPECT_TRUE(request->fixings_request->front().optional);
  ASSERT_EQ(request->fx_request->size(), 1U);

  // Anchored: only past fixings of coupons still to be paid, now required.
  market.fixings[d(2025, 6, 15)] = 0.041;
  market.fixings[d(2025, 5, 15)] = 0.039;
  auto state = p.load_loan_valuation_state(loan, market);
  ASSERT_OK(state);
  ASSERT_EQ(market.last_request.fixings_request->size(), 1U);
  EXPECT_EQ(market.last_request.fixings_request->front().date, d(2025, 6, 15));
  EXPECT_FALSE(market.last_request.fixings_request->front().optional);
  // Once the required fixing is removed, loading the state fails with NotFoundErr instead of
  // falling back to a projected rate.
  market.fixings.erase(d(2025, 6, 15));
  EXPECT_ERR(p.load_loan_valuation_state(loan, market), NotFoundErr,
             "Fixings of index TermSOFR1m for date 2025-06-15 not found in fixings data.");
  // Not anchored: no fixing is asked for at all.
  LoanMarket floating_market(d(2025, 6, 20), false);
  // An unanchored market asks for no fixings, so the missing 2025-06-15 fixing does not matter
  // here.
  ASSERT_OK(p.load_loan_valuation_state(loan, floating_market));
  EXPECT_TRUE(floating_market.last_request.fixings_request->empty());

  // Discounted on its own projection index: one curve request for it.
  LoanPricer on_projection = pricer(MarketIndex::SOFR);
  // When the discount index is TermSOFR1m, the projection curve and the discount curve are one
  // request. The order is then discount index, benchmark SOFR, credit curve: three entries.
  on_projection.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD,
                                                                       MarketIndex::TermSOFR1m)));
  auto same = on_projection.market_data_request(loan);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->constructed_elements_request->size(), 3U);
  EXPECT_EQ((*same->constructed_elements_request)[0].market_index, MarketIndex::TermSOFR1m);
  EXPECT_EQ((*same->constructed_elements_request)[1].market_index, MarketIndex::SOFR);

  // The loan and the base currency are both USD, so the loaded state has no FX input and its FX
  // sensitivities are empty but still a success.
  auto empty = state->get_fx_sensitivities();
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());
}

// ---- Expected receipts -------------------------------------------------------------------------

TEST(LoanValue, ContractualFlowsWithoutCreditOrPrepayment) {
  // A three-year 5% loan without credit or prepayment, valued mid-life on 2026-03-01, so only the
  // contractual flows count.
  const LoanTrade loan = trade(loan_maker({fixed(0.05)}, 3));
  const time::Date eval = d(2026, 3, 1);
  LoanMarket market(eval, true);
  market.default_rate = 0.04;
  double expected = 0.0;
  // The reference sums only coupons and redemptions paid strictly after the evaluation date, each
  // discounted at the flat 4% rate.
  for (const auto& cf : loan.loan.leg.cashflows) {
    const time::Date pay = *cf.payment_date();
    if (pay <= eval) continue;
    double amount = 0.0;
    if (const auto* c = std::get_if<FixedRateCoupon<ad::Dual>>(
            &static_cast<const instruments::CashflowVariant<ad::Dual>&>(cf))) {
      amount = c->amount().value();
    } else if (const auto* r = std::get_if<instruments::Redemption>(
                   &static_cast<const instruments::CashflowVariant<ad::Dual>&>(cf))) {
      amount = r->amount;
    }
    expected += amount * df(0.04, eval, pay);
  }
  const LoanPricer p = pricer();
  auto state = p.load_loan_valuation_state(loan, market);
  ASSERT_OK(state);
  // handle_value runs on the loaded state without a new market request. Its result must match the
  // closed form to a relative 1e-10.
  auto value = p.handle_value(loan, *state);
  ASSERT_OK(value);
  EXPECT_NEAR(*value, expected, 1e-10 * expected);
  // Without a prepayment model the prepayment leg is empty, and without a credit index the
  // recovery leg is empty.
  EXPECT_TRUE(legs_of(p, loan, *state)[1].cashflows.empty());
  EXPECT_TRUE(legs_of(p, loan, *state)[2].cashflows.empty());
  // The forward-mode tape must not be left recording after a value computation.
  EXPECT_FALSE(ad::Tape::is_recording_fwd());
  // The borrower's side is worth the opposite.
  EXPECT_NEAR(value_of(p, trade(loan_maker({fixed(0.05)}, 3), core::Side::PayShort), market),
              -expected, 1e-10 * expected);
}

// The period loop in plain doubles from the loan's contractual flows: flat discount rate r,
// survival exp(−h t), recovery R, constant CPR c.
double reference_value(const LoanTrade& loan, time::Date eval, double r, double h, double c) {
  // Year fraction on Actual/365 from the evaluation date. It is negative for dates before it,
  // which gives survival above 1 before a forward start.
  auto t = [eval](time::Date x) {
    return static_cast<double>(x.days_since_epoch() - eval.days_since_epoch()) / 365.0;
  };
  const double recovery = loan.loan.recovery;
  // Scheduled principal summed per payment date, so each coupon can find the redemption paid with
  // it.
  std::map<time::Date, double> principal;
  for (const auto& cf : loan.loan.leg.cashflows) {
    if (const auto* red = std::get_if<instruments::Redemption>(
            &static_cast<const instruments::CashflowVariant<ad::Dual>&>(cf))) {
      principal[red->payment_date] += red->amount;
    }
  }
  // f is the fraction of the balance not yet prepaid: the running product of (1 − p) over earlier
  // periods.
  double f = 1.0;
  // Default risk starts at the later of the leg's first date and the evaluation date. Before a
  // forward start nothing is lent, so a default there recovers nothing.
  double q_prev = std::exp(-h * t(std::max(loan.loan.leg.first_date, eval)));
  double pv = 0.0;
  for (const auto& cf : loan.loan.leg.cashflows) {
    const auto* c0 = std::get_if<FixedRateCoupon<ad::Dual>>(
        &static_cast<const instruments::CashflowVariant<ad::Dual>&>(cf));
    // Only coupons paid after the evaluation date drive the loop. Redemptions enter through the
    // principal map under the coupon's payment date.
    if (c0 == nullptr || c0->payment_date <= eval) continue;
    const double b = c0->notional;
    const double p_amt = principal[c0->payment_date];
    // bs is the balance left after this period's scheduled principal, floored at zero. When it is
    // zero there is nothing to prepay.
    const double bs = std::max(b - p_amt, 0.0);
    const double q = std::exp(-h * t(c0->payment_date));
    const time::Date t0 = std::max(c0->accrual_start_date, eval);
    // A period exactly one month long counts as 1/12. Any other period counts as Actual/365 from
    // the later of the accrual start and the evaluation date; for example, 2025-01-20 to
    // 2025-02-15 gives 26/365.
    const double yf =
        *t0.advance(1, time::TimeUnit::Months) == c0->accrual_end_date
            ? 1.0 / 12.0
            : time::DayCounter(time::DayCounter::Actual365).year_fraction(t0, c0->accrual_end_date);
    // Per-period probability from the annual CPR: 1 − (1 − c)^yf. For c = 0.2 and yf = 1/12 this
    // is 1 − 0.8^(1/12) ≈ 0.01842.
    const double p = bs == 0.0 ? 0.0 : 1.0 - std::pow(1.0 - c, yf);
    const double w = f * q;
    // The coupon, the scheduled principal and the prepaid balance are weighted by w, meaning not
    // prepaid before and surviving to payment. A default inside the period recovers R of the
    // starting balance b on the unprepaid fraction. Each part is discounted to the payment date.
    pv += (c0->amount().value() * w + p_amt * w + bs * p * w + (q_prev - q) * recovery * b * f) *
          std::exp(-r * t(c0->payment_date));
    // The prepaid fraction leaves the balance for all later periods. Survival moves on so the next
    // default interval starts where this one ended.
    f *= 1.0 - p;
    q_prev = q;
  }
  return pv;
}

TEST(LoanValue, HazardRecoveryAndConstantPrepaymentMatchTheReferenceLoop) {
  // Three evaluation dates: at origination, two weeks before it (a forward start), and mid-period
  // on 2026-02-03 (a partial first period).
  for (const time::Date eval : {d(2025, 1, 15), d(2025, 1, 1), d(2026, 2, 3)}) {
    MakeLoan maker = loan_maker({fixed(0.06)}, 5);
    maker.with_credit_index(MarketIndex::credit("ACME"))
        .with_recovery(0.35)
        .with_prepayment_model(cpr(0.08));
    const LoanTrade loan = trade(maker);
    LoanMarket market(eval, true);
    market.default_rate = 0.035;
    market.hazard = 0.03;
    const double expected = reference_value(loan, eval, 0.035, 0.03, 0.08);
    EXPECT_NEAR(value_of(pricer(), loan, market), expected, 1e-12 * expected) << eval.to_string();
  }
}

TEST(LoanValue, PrepaymentIntervalIsOneTwelfthForWholeMonths) {
  MakeLoan maker = loan_maker({fixed(0.06)}, 2);
  maker.with_prepayment_model(cpr(0.2));
  const LoanTrade loan = trade(maker);
  // Pointers into loan's leg, which outlives them in this test.
  const auto coupons = all<FixedRateCoupon<ad::Dual>>(loan.loan.leg.cashflows);
  // From the start: a whole month; from the 20th of January: Actual365 to the accrual end.
  for (const auto& [eval, yf] :
       {std::pair{d(2025, 1, 15), 1.0 / 12.0}, std::pair{d(2025, 1, 20), 26.0 / 365.0}}) {
    LoanMarket market(eval, true);
    const LoanPricer p = pricer();
    auto state = p.load_loan_valuation_state(loan, market);
    ASSERT_OK(p.handle_value(loan, *state));
    // Leg 0 alternates coupon and redemption, so row 1 is the first scheduled principal. The
    // balance after it is what the first prepayment applies to.
    const double bs =
        coupons[0]->notional -
        std::get<instruments::Redemption>(legs_of(p, loan, *state)[0].cashflows[1]).amount;
    const double prepaid =
        std::get<instruments::Redemption>(legs_of(p, loan, *state)[1].cashflows[0]).amount;
    // The prepaid amount is the remaining balance times 1 − 0.8^yf, because the CPR is 20%.
    EXPECT_NEAR(prepaid, bs * (1.0 - std::pow(0.8, yf)), 1e-12) << eval.to_string();
  }
}

TEST(LoanValue, FullPrepaymentEndsTheLoop) {
  MakeLoan maker = loan_maker({fixed(0.06)}, 2);
  // A CPR of 1 makes the first period's probability 1. Nothing is left afterwards, and the pricer
  // stops producing periods.
  maker.with_prepayment_model(cpr(1.0));
  const LoanTrade loan = trade(maker);
  LoanMarket market(d(2025, 1, 15), true);
  const LoanPricer p = pricer();
  auto state = p.load_loan_valuation_state(loan, market);
  auto value = p.handle_value(loan, *state);
  ASSERT_OK(value);
  // One coupon, its scheduled principal and the prepayment of everything left: the notional back.
  EXPECT_EQ(legs_of(p, loan, *state)[0].cashflows.size(), 2U);
  ASSERT_EQ(legs_of(p, loan, *state)[1].cashflows.size(), 1U);
  const auto* first = all<FixedRateCoupon<ad::Dual>>(loan.loan.leg.cashflows).front();
  // The scheduled principal and the prepayment of the rest add up to the notional of 1000. The
  // first coupon is added, and the sum is discounted at the 3% default curve to the first payment
  // date.
  EXPECT_NEAR(*value,
              (1000.0 + first->amount().value()) * df(0.03, d(2025, 1, 15), first->payment_date),
              1e-9);
}

TEST(LoanValue, SurvivalMayRiseOnlyWithinTolerance) {
  const LoanTrade loan = [] {
    MakeLoan maker = loan_maker({fixed(0.06)}, 1);
    maker.with_credit_index(MarketIndex::credit("ACME"));
    return trade(maker);
  }();
  const auto coupons = all<FixedRateCoupon<ad::Dual>>(loan.loan.leg.cashflows);
  // A rise of 2e-10 in survival is refused and a rise of 5e-11 is accepted, so the pricer's
  // tolerance lies between the two.
  for (const auto& [rise, refused] : {std::pair{2e-10, true}, std::pair{5e-11, false}}) {
    LoanMarket market(d(2025, 1, 15), true);
    // The anchor is survival on the evaluation date. The coupon dates then fall by 0.001 each from
    // 0.9, except that the second coupon is moved to just above the first.
    market.survival_values[d(2025, 1, 15)] = 1.0;
    for (std::size_t i = 0; i < coupons.size(); ++i) {
      market.survival_values[coupons[i]->payment_date] = 0.9 - 0.001 * static_cast<double>(i);
    }
    market.survival_values[coupons[1]->payment_date] = 0.9 + rise;
    auto got = pricer().evaluate(loan, Requests{core::Request::Kind::Value}, market);
    if (refused) {
      EXPECT_ERR(got, InvalidValueErr, "Loan survival must be nonnegative and nonincreasing")
          << rise;
    } else {
      EXPECT_OK(got) << rise;
    }
  }
}

TEST(LoanValue, ForwardStartRecoversOnlyAfterTheStart) {
  // The loan starts on 2025-07-15 and is valued on 2025-01-15, half a year before anything is
  // lent.
  MakeLoan maker = loan_maker({fixed(0.06)}, 1, d(2025, 7, 15));
  maker.with_credit_index(MarketIndex::credit("ACME")).with_recovery(0.5);
  const LoanTrade loan = trade(maker);
  const time::Date eval = d(2025, 1, 15);
  LoanMarket market(eval, true);
  market.hazard = 0.05;
  const LoanPricer p = pricer();
  auto state = p.load_loan_valuation_state(loan, market);
  ASSERT_OK(p.handle_value(loan, *state));
  const auto* first = all<FixedRateCoupon<ad::Dual>>(loan.loan.leg.cashflows).front();
  // df is used here as survival with the 5% hazard. The expected recovery is the default
  // probability between the start and the first payment, times recovery 0.5 and notional 1000. It
  // is undiscounted, because the table amount is the expected receipt.
  const double expected =
      (df(0.05, eval, d(2025, 7, 15)) - df(0.05, eval, first->payment_date)) * 0.5 * 1000.0;
  EXPECT_NEAR(
      std::get<instruments::ConstantAmount>(legs_of(p, loan, *state)[2].cashflows[0]).amount,
      expected, 1e-12);
  // The whole value agrees with the reference loop at the 3% default discount rate, the 5% hazard
  // and no prepayment.
  EXPECT_NEAR(value_of(p, loan, market), reference_value(loan, eval, 0.03, 0.05, 0.0), 1e-9);
}

// A one-year monthly TermSOFR1m loan with 5% initial amortization, a spread and an optional cap.
LoanTrade floating_loan(double spread = 0.01, std::optional<double> cap = std::nullopt) {
  MakeLoan maker = loan_maker({floating(MarketIndex::TermSOFR1m, spread, cap)}, 1);
  maker.with_initial_amortization_rate(0.05);
  return trade(maker);
}

TEST(LoanValue, BoundedCouponsPayTheirPayoff) {
  // A cap far below the projected rate: every coupon pays the cap, like a fixed loan at the cap.
  LoanMarket market(d(2025, 1, 15), true);
  // At a 6% curve, the projected index plus the 1% spread is far above the 2% cap, so every coupon
  // pays the cap.
  market.default_rate = 0.06;
  MakeLoan fixed_maker = loan_maker({fixed(0.02)}, 1);
  fixed_maker.with_initial_amortization_rate(0.05);
  // The capped floating loan must equal a fixed 2% loan with the same amortization, which shows
  // that the bounded coupon pays its payoff.
  const double capped = value_of(pricer(), floating_loan(0.01, 0.02), market);
  EXPECT_NEAR(capped, value_of(pricer(), trade(fixed_maker), market), 1e-10);
  auto results = pricer().evaluate(floating_loan(0.01, 0.02),
                                   Requests{core::Request::Kind::Cashflows}, market);
  ASSERT_OK(results);
  // The cashflow answer labels the first row as an option-embedded coupon and fills its payoff
  // details.
  EXPECT_EQ(results->cashflows->cashflow_type[0].to_string(), "OptionEmbeddedCoupon");
  EXPECT_TRUE(results->cashflows->coupon_details[0]->payoff);
}

TEST(LoanValue, EachObservationIsResolvedOnce) {
  LoanTrade loan = floating_loan();
  // Coupon 1 is given coupon 0's observation, so two coupons share one observation.
  loan.loan.coupon_observations[1] = loan.loan.coupon_observations[0];
  LoanMarket market(d(2025, 1, 15), true);
  const LoanPricer p = pricer();
  auto state = p.load_loan_valuation_state(loan, market);
  auto cashflows = p.clone_cashflows_with_resolved_fixings(loan, *state);
  ASSERT_OK(cashflows);
  // Twelve coupons now have eleven distinct observations. The count of two lookups per distinct
  // observation shows that the shared one is resolved only once.
  EXPECT_EQ(*market.lookups, 2 * 11);
  const auto coupons = all<FloatingRateCoupon<ad::Dual>>(*cashflows);
  // Both coupons sharing the observation get the same fixing value.
  EXPECT_EQ(coupons[1]->fixing()->value(), coupons[0]->fixing()->value());
  // Every coupon carries the projected rate of its own observation.
  EXPECT_NEAR(
      coupons[5]->fixing()->value(),
      (df(0.03, d(2025, 1, 15), d(2025, 6, 15)) / df(0.03, d(2025, 1, 15), d(2025, 7, 15)) - 1.0) *
          360.0 / 30.0,
      1e-14);
}

TEST(LoanValue, AnchoredFixingsOnlyWhenTheMarketAnchors) {
  const LoanTrade loan = floating_loan();
  // Evaluation on 2025-03-01, with a fixing of 0.07 stored for 2025-02-15.
  const time::Date eval = d(2025, 3, 1);
  for (const bool anchor : {true, false}) {
    LoanMarket market(eval, anchor);
    market.fixings[d(2025, 2, 15)] = 0.07;
    const LoanPricer p = pricer();
    auto state = p.load_loan_valuation_state(loan, market);
    ASSERT_OK(state);
    auto cashflows = p.clone_cashflows_with_resolved_fixings(loan, *state);
    ASSERT_OK(cashflows);
    const auto coupons = all<FloatingRateCoupon<ad::Dual>>(*cashflows);
    // The coupon fixed on 2025-02-15 and paid on 2025-03-15; the one already paid keeps its fixing.
    EXPECT_EQ(coupons[1]->fixing()->value() == 0.07, anchor);
    // The coupon paid on 2025-02-15, before evaluation, gets no fixing resolved.
    EXPECT_EQ(coupons[0]->fixing(), std::nullopt);
    // A paid coupon still needs its observation.
    LoanTrade unobserved = loan;
    // Removing the observation of a coupon that is already paid still fails, so every coupon must
    // keep its observation.
    unobserved.loan.coupon_observations[0].reset();
    EXPECT_ERR(p.clone_cashflows_with_resolved_fixings(unobserved, *state), ValueNotSetErr,
               "Loan coupon observation");
  }
}

TEST(LoanValue, ForeignCurrencyConvertsThroughTheFxPillar) {
  MakeLoan maker = loan_maker({fixed(0.05)}, 1);
  maker.with_currency(Currency::EUR);
  const LoanTrade loan = trade(maker);
  LoanMarket market(d(2025, 1, 15), true);
  // A EUR loan in a USD-based market with no FX data fails with NotFoundErr rather than returning
  // an unconverted value.
  EXPECT_ERR(pricer().evaluate(loan, Requests{core::Request::Kind::Value}, market), NotFoundErr,
             "FxStore not available.");
  market.base_currency = Currency::EUR;
  // With EUR as the base currency, no conversion is needed. This gives the value in euros.
  const double in_eur = value_of(pricer(), loan, market);
  market.base_currency = Currency::USD;
  market.fx = {{Currency::EUR, Currency::USD, 1.1}};
  // Back in USD with EUR/USD at 1.1, the value is exactly 1.1 times the euro value, to a relative
  // 1e-12.
  EXPECT_NEAR(value_of(pricer(), loan, market), 1.1 * in_eur, 1e-12 * in_eur);
}

// A prepayment model that returns the same probability for every interval and never needs a
// benchmark. It lets the tests feed probabilities outside [0, 1].
class FixedProbability final : public models::PrepaymentModel {
 public:
  explicit FixedProbability(double p) : p_(p) {}
  [[nodiscard]] bool requires_refinancing_benchmark() const override { return false; }
  [[nodiscard]] utils::Result<ad::Dual> conditional_prepayment_probability(
      const models::PrepaymentInterval&) const override {
    return ad::Dual(p_);
  }

 private:
  double p_;
};

// One failure case: its name becomes the test suffix, setup changes the loan or the market before
// loading, and kind and text are the expected error.
struct ValueFailureRow {
  std::string name;
  std::function<void(LoanTrade&, LoanMarket&)> setup;
  utils::ErrorKind kind;
  std::string text;
};
class LoanValueFailures : public ::testing::TestWithParam<ValueFailureRow> {};
// Each row lets the state load and fails only in handle_value. After the failure the state holds
// no value and the tape is not left recording.
TEST_P(LoanValueFailures, AreTypedAndLeaveNoValue) {
  LoanTrade loan = floating_loan();
  // With a credit index set, the survival anchor is read, so the zero-anchor row can take effect.
  loan.loan.credit_index = MarketIndex::credit("ACME");
  LoanMarket market(d(2025, 1, 15), true);
  GetParam().setup(loan, market);
  // The benchmark TermSOFR1m satisfies prepayment models that ask for one; the rows'
  // FixedProbability does not.
  const LoanPricer p = pricer(MarketIndex::TermSOFR1m);
  auto state = p.load_loan_valuation_state(loan, market);
  ASSERT_OK(state);
  EXPECT_ERR(p.handle_value(loan, *state), GetParam().kind, GetParam().text);
  EXPECT_FALSE(state->value);
  EXPECT_FALSE(ad::Tape::is_recording_fwd());
}
INSTANTIATE_TEST_SUITE_P(
    Rows, LoanValueFailures,
    ::testing::Values(
        ValueFailureRow{"MissingObservation",
                        [](LoanTrade& l, LoanMarket&) { l.loan.coupon_observations[3].reset(); },
                        utils::ErrorKind::ValueNotSetErr, "Loan coupon observation"},
        ValueFailureRow{"ZeroSurvivalAnchor",
                        [](LoanTrade&, LoanMarket& m) { m.survival_values[d(2025, 1, 15)] = 0.0; },
                        utils::ErrorKind::InvalidValueErr, "Invalid loan survival anchor"},
        ValueFailureRow{
            "ProbabilityAboveOne",
            [](LoanTrade& l, LoanMarket&) {
              // A probability of 1.5 is refused outright, not clamped to 1.
              l.loan.prepayment = std::make_shared<FixedProbability>(1.5);
            },
            utils::ErrorKind::InvalidValueErr,
            "Loan prepayment function must return a probability in [0, 1]"},
        ValueFailureRow{
            "NegativeProbability",
            [](LoanTrade& l, LoanMarket&) {
              // A negative probability as small as −1e-18 is refused, so the lower bound has no
              // tolerance.
              l.loan.prepayment = std::make_shared<FixedProbability>(-1e-18);
            },
            utils::ErrorKind::InvalidValueErr,
            "Loan prepayment function must return a probability in [0, 1]"},
        ValueFailureRow{"NonfiniteValue",
                        [](LoanTrade&, LoanMarket& m) {
                          // A SOFR zero rate of −1e6 makes the loan's value non-finite, which the
                          // pricer reports as InvalidValueErr.
                          m.curves["SOFR"] = {{30.0, -1e6}};
                        },
                        utils::ErrorKind::InvalidValueErr, "Nonfinite loan value"}),
    [](const auto& info) { return info.param.name; });

TEST(LoanValue, RefinancingBenchmarkObservation) {
  MakeLoan maker = loan_maker({fixed(0.06)}, 1);
  // Refinancing with a base CPR of 2% and a slope of 2 on the incentive, following the formula in
  // the comment below.
  maker.with_prepayment(PrepaymentModelConfiguration::Refinancing{0.02, 2.0, 0.6});
  const LoanTrade loan = trade(maker);
  const time::Date eval = d(2025, 1, 15);
  LoanMarket market(eval, true);
  // A flat 4.5% TermSOFR3m curve, for use as the refinancing benchmark.
  market.curves["TermSOFR3m"] = {{30.0, 0.045}};
  const LoanPricer p = pricer(MarketIndex::TermSOFR3m);
  auto state = p.load_loan_valuation_state(loan, market);
  ASSERT_OK(state);
  // A quarterly index is observed over the three months from the date.
  auto rate = p.observe_refinancing_benchmark_rate(*state, d(2025, 2, 1));
  ASSERT_OK(rate);
  // From 2025-02-01 to 2025-05-01 is 89 days, so the benchmark is the simple forward over that
  // span on a 360-day basis.
  EXPECT_NEAR(
      rate->value(),
      (df(0.045, eval, d(2025, 2, 1)) / df(0.045, eval, d(2025, 5, 1)) - 1.0) * 360.0 / 89.0,
      1e-14);
  // A pricer without a benchmark index cannot observe one, even on a state loaded by a pricer that
  // had one.
  EXPECT_ERR(pricer().observe_refinancing_benchmark_rate(*state, d(2025, 2, 1)), ValueNotSetErr,
             "Loan refinancing benchmark index");
  // The incentive raises prepayment above the base rate: 2% + 2 × (6% − benchmark).
  ASSERT_OK(p.handle_value(loan, *state));
  const auto coupons = all<FixedRateCoupon<ad::Dual>>(loan.loan.leg.cashflows);
  const double bs =
      coupons[0]->notional -
      std::get<instruments::Redemption>(legs_of(p, loan, *state)[0].cashflows[1]).amount;
  auto first = p.observe_refinancing_benchmark_rate(*state, eval);
  // For example, if the benchmark reads 4.5%, c = 0.02 + 2 × (0.06 − 0.045) = 0.05.
  const double c = 0.02 + 2.0 * (0.06 - first->value());
  // The first prepayment is the balance after scheduled principal times 1 − (1 − c)^(1/12), since
  // the first period is a whole month.
  EXPECT_NEAR(std::get<instruments::Redemption>(legs_of(p, loan, *state)[1].cashflows[0]).amount,
              bs * (1.0 - std::pow(1.0 - c, 1.0 / 12.0)), 1e-12);
}

// ---- Fair rate ---------------------------------------------------------------------------------

double fair_rate(const LoanPricer& p, const LoanTrade& loan, const LoanMarket& market,
                 std::uint64_t target = 0) {
  // The target is the zero-based segment index. On failure the function returns NaN and checks
  // that the tape was left off.
  auto results = p.evaluate(loan, Requests{core::Request::fair_rate(target)}, market);
  EXPECT_OK(results);
  EXPECT_FALSE(ad::Tape::is_recording_fwd());
  return results ? *results->fair_rate : NAN;
}

TEST(LoanFairRate, BulletMatchesTheParRate) {
  MakeLoan maker = loan_maker({fixed(0.05)}, 5);
  // A bullet repays everything at maturity. The fair rate is then the textbook par rate, with no
  // amortization effect.
  maker.with_repayment(instruments::LoanRepaymentStructure::bullet());
  const LoanTrade loan = trade(maker);
  const time::Date eval = d(2025, 1, 15);
  LoanMarket market(eval, true);
  market.default_rate = 0.04;
  double annuity = 0.0;
  time::Date maturity;
  // The annuity sums each coupon's year fraction times its discount factor at 4%. The last payment
  // date is the maturity.
  for (const auto* c : all<FixedRateCoupon<ad::Dual>>(loan.loan.leg.cashflows)) {
    annuity += c->rate.rate_definition.day_counter().year_fraction(c->accrual_start_date,
                                                                   c->accrual_end_date) *
               df(0.04, eval, c->payment_date);
    maturity = c->payment_date;
  }
  EXPECT_NEAR(fair_rate(pricer(), loan, market), (1.0 - df(0.04, eval, maturity)) / annuity, 1e-10);
  // A one-segment loan has only target 0. The message counts segments while the target index stays
  // zero-based.
  EXPECT_ERR(pricer().evaluate(loan, Requests{core::Request::fair_rate(1)}, market),
             InvalidValueErr,
             "Loan fair-rate target 1 is out of range for 1 segments (zero-based)");
}

// Without rebuild, the principal schedule stays as built at 5%. The value is then linear in the
// rate: rate × Σ(yf × balance × df) + Σ(principal × df).
TEST(LoanFairRate, FrenchWithoutRebuildIsLinear) {
  const LoanTrade loan = trade(loan_maker({fixed(0.05)}, 3));
  const time::Date eval = d(2024, 12, 1);
  LoanMarket market(eval, true);
  double interest = 0.0;
  double principal = 0.0;
  for (const auto& cf : loan.loan.leg.cashflows) {
    const auto& v = static_cast<const instruments::CashflowVariant<ad::Dual>&>(cf);
    if (const auto* c = std::get_if<FixedRateCoupon<ad::Dual>>(&v)) {
      interest += c->rate.rate_definition.day_counter().year_fraction(c->accrual_start_date,
                                                                      c->accrual_end_date) *
                  c->notional * df(0.03, eval, c->payment_date);
    } else if (const auto* r = std::get_if<instruments::Redemption>(&v)) {
      principal += r->amount * df(0.03, eval, r->payment_date);
    }
  }
  // Evaluation is on 2024-12-01, before the 2025-01-15 origination. Par is therefore the 1000 lent
  // then, discounted back to the evaluation date.
  const double par = 1000.0 * df(0.03, eval, d(2025, 1, 15));
  // Solving that linear value for par gives the rate (par − principal) / interest.
  EXPECT_NEAR(fair_rate(pricer(), loan, market), (par - principal) / interest, 1e-10);
}

// Adds default risk with 40% recovery and a 6% CPR to any maker.
MakeLoan risky(MakeLoan maker) {
  maker.with_credit_index(MarketIndex::credit("ACME"))
      .with_recovery(0.4)
      .with_prepayment_model(cpr(0.06));
  return maker;
}

TEST(LoanFairRate, TwoSegmentsAreSolvedInOrder) {
  // Twenty-four templates at 5% followed by one at 6% give two rate segments, as targets 0 and 1
  // both solve.
  std::vector<Template> coupons(24, fixed(0.05));
  coupons.push_back(fixed(0.06));
  const LoanTrade loan = trade(risky(loan_maker(coupons, 5)));
  LoanMarket market(d(2025, 1, 15), true);
  // Each segment is solved as its own target, so two evaluations are needed.
  const double r0 = fair_rate(pricer(), loan, market, 0);
  const double r1 = fair_rate(pricer(), loan, market, 1);
  EXPECT_GT(r0, 0.03);
  EXPECT_NE(r0, r1);
  // Both rates in place, on the contractual principal, make the whole loan worth par.
  std::vector<Template> solved(24, fixed(r0));
  solved.push_back(fixed(r1));
  MakeLoan at_par = risky(loan_maker(solved, 5));
  at_par.with_initial_amortization_rate(0.05);
  EXPECT_NEAR(value_of(pricer(), trade(at_par), market), 1000.0, 1e-7);
}

TEST(LoanFairRate, FloatingLoanSolvesItsSpread) {
  MakeLoan maker = risky(loan_maker({floating(MarketIndex::TermSOFR1m, 0.0)}, 2));
  maker.with_initial_amortization_rate(0.05);
  const LoanTrade loan = trade(maker);
  LoanMarket market(d(2025, 1, 15), true);
  // The fair spread must fall within a plausible range for this risky loan. Placing it back must
  // then give par.
  const double spread = fair_rate(pricer(), loan, market);
  EXPECT_GT(spread, 0.005);
  EXPECT_LT(spread, 0.05);
  MakeLoan at_par = risky(loan_maker({floating(MarketIndex::TermSOFR1m, spread)}, 2));
  at_par.with_initial_amortization_rate(0.05);
  EXPECT_NEAR(value_of(pricer(), trade(at_par), market), 1000.0, 1e-7);
}

TEST(LoanFairRate, RebuildingTheScheduleAtEachTrial) {
  // A steep curve: how fast the principal is repaid then moves the fair rate.
  const LoanTrade loan = trade(risky(loan_maker({fixed(0.02)}, 10)));
  LoanMarket market(d(2025, 1, 15), true);
  // Pillars at 1, 3 and 30 years with zero rates of 1%, 5% and 9%: steep enough that the
  // amortization speed moves the fair rate.
  market.curves["SOFR"] = {{1.0, 0.01}, {3.0, 0.05}, {30.0, 0.09}};
  const double kept = fair_rate(pricer(), loan, market);
  const double rebuilt = fair_rate(pricer(std::nullopt, true), loan, market);
  // Keeping the 2% schedule and rebuilding it at each trial rate give different fair rates.
  EXPECT_GT(std::fabs(kept - rebuilt), 1e-6);
  // A loan made at the rebuilt fair rate amortises at that rate and is worth par.
  EXPECT_NEAR(value_of(pricer(), trade(risky(loan_maker({fixed(rebuilt)}, 10))), market), 1000.0,
              1e-7);
}

// An annual loan from 2025-01-15 whose first period starts at `first_start`: a long first period
// makes a high trial rate's interest exceed the level instalment.
LoanTrade annual_with_first_start(Template coupon, int years, time::Date first_start) {
  // The loan pays annually so that each period is a year, before the first period is stretched.
  MakeLoan maker = loan_maker({std::move(coupon)}, years);
  maker.with_payment_frequency(time::Frequency::Annual);
  LoanTrade loan = trade(maker);
  for (auto& cf : loan.loan.leg.cashflows) {
    if (auto* c = std::get_if<FixedRateCoupon<ad::Dual>>(
            &static_cast<instruments::CashflowVariant<ad::Dual>&>(cf))) {
      // Only the first fixed coupon is moved, hence the break. Later periods keep their schedule.
      c->accrual_start_date = first_start;
      break;
    }
  }
  return loan;
}

TEST(LoanFairRate, UnbuildableTrialsLowerTheBracket) {
  // A first period of two years: at 50% its interest exceeds the level instalment, so the
  // principal schedule cannot be built there, while it can around the fair rate.
  const LoanTrade loan = annual_with_first_start(fixed(0.05), 5, d(2024, 1, 15));
  LoanMarket market(d(2025, 1, 15), true);
  // A rebuilding search must skip the trial rates it cannot build and still find a fair rate
  // between 0 and 20%.
  const double rate = fair_rate(pricer(std::nullopt, true), loan, market);
  EXPECT_GT(rate, 0.0);
  EXPECT_LT(rate, 0.2);
}

// A stopped run is no failure of a segment: the search ends with the interruption itself.
TEST(LoanFairRate, AStoppedSearchEndsWithTheInterruption) {
  const LoanTrade loan = trade(loan_maker({fixed(0.05)}, 5));
  LoanMarket market(d(2025, 1, 15), true);
  // This host ends the run at its third check, and the scope installs it only for this test body.
  test_support::StoppingHost host{3};
  const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
  EXPECT_ERR(pricer().evaluate(loan, Requests{core::Request::fair_rate(0)}, market),
             InterruptedErr, "run stopped at the caller's request");
  EXPECT_FALSE(ad::Tape::is_recording_fwd());
}

// A stop that a trial build sees first (its Business252 period of over eleven years counts its
// business days with questions to the caller) never ends the search with another error, whichever
// question it comes at: a build cut short is not an unbuildable trial value. (A stop seen only
// by the last computations may leave a result, which the stopped caller discards.)
TEST(LoanFairRate, AStopSeenInATrialBuildEndsTheSearch) {
  // Business252 counts business days, so a long period makes many checks to the host.
  constexpr rates::RateDefinition business252(time::DayCounter::Business252,
                                               rates::Compounding::Simple, time::Frequency::Annual);
  // A first period starting in 2014 gives the annual two-year loan a period of over eleven years
  // on that count.
  const LoanTrade loan = annual_with_first_start(fixed(0.05, business252), 2, d(2014, 9, 1));
  LoanMarket market(d(2025, 1, 15), true);
  const Requests fair{core::Request::fair_rate(0)};
  // A host that never stops only counts its checks in `asked`. That count sets how many stop
  // points the loop below tries.
  test_support::StoppingHost never{std::numeric_limits<int>::max()};
  {
    const utils::InterruptScope scope(&test_support::StoppingHost::check, &never);
    ASSERT_OK(pricer(std::nullopt, true).evaluate(loan, fair, market));
  }
  // Most questions come before the last computations: a run that never ends stopped would
  // check nothing.
  int stopped = 0;
  // Every possible stop point is tried. A run that still succeeds has stopped too late to matter,
  // and any failure must be the interruption.
  for (int stop_at = 1; stop_at <= never.asked; ++stop_at) {
    SCOPED_TRACE(::testing::Message() << "stopped at question " << stop_at);
    test_support::StoppingHost host{stop_at};
    const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
    const auto result = pricer(std::nullopt, true).evaluate(loan, fair, market);
    if (!result) {
      ++stopped;
      EXPECT_ERR(result, InterruptedErr, "run stopped at the caller's request");
    }
  }
  // At least one stop must actually end the run, or the loop checked nothing.
  EXPECT_GE(stopped, 1) << "of " << never.asked << " questions";
}

struct FairRateFailureRow {
  std::string name;
  std::function<LoanTrade()> loan;
  time::Date evaluation_date;
  std::uint64_t target;
  utils::ErrorKind kind;
  std::string text;
};
class LoanFairRateFailures : public ::testing::TestWithParam<FairRateFailureRow> {};
TEST_P(LoanFairRateFailures, AreTyped) {
  // A hazard of 3.0 makes credit losses very large, but only for loans with a credit index.
  LoanMarket market(GetParam().evaluation_date, true);
  market.hazard = 3.0;  // only the loans with a credit index read it
  EXPECT_ERR(pricer().evaluate(GetParam().loan(),
                               Requests{core::Request::fair_rate(GetParam().target)}, market),
             GetParam().kind, GetParam().text);
  EXPECT_FALSE(ad::Tape::is_recording_fwd());
}
INSTANTIATE_TEST_SUITE_P(
    Rows, LoanFairRateFailures,
    ::testing::Values(
        FairRateFailureRow{
            "AfterOrigination", [] { return trade(loan_maker({fixed(0.05)}, 1)); }, d(2025, 1, 16),
            0, utils::ErrorKind::InvalidValueErr,
            "Loan fair rate requires valuation at or before origination"},
        FairRateFailureRow{"BoundedCoupons", [] { return floating_loan(0.01, 0.08); },
                           d(2025, 1, 15), 0, utils::ErrorKind::InvalidValueErr,
                           "Loan fair rate does not support bounded coupons"},
        FairRateFailureRow{"AboveFiftyPercent",
                           [] {
                             MakeLoan m = loan_maker({fixed(0.05)}, 2);
                             // With zero recovery at hazard 3.0, no rate in the search bracket
                             // reaches par. Bisection sees no sign change, and the message numbers
                             // the segment from one.
                             m.with_credit_index(MarketIndex::credit("ACME")).with_recovery(0.0);
                             return trade(m);
                           },
                           d(2025, 1, 15), 0,
                           utils::ErrorKind::SolverErr,
                           "Loan fair-rate segment 1: Solver error: Bisection requires a sign "
                           "change over the bracket."},
        FairRateFailureRow{"PrepaidBeforeTheSegment",
                           [] {
                             MakeLoan m = loan_maker({fixed(0.05), fixed(0.06)}, 1);
                             // A CPR of 1 prepays everything in the first period. The second
                             // segment, target 1, then has no balance and no rate exposure.
                             m.with_prepayment_model(cpr(1.0));
                             return trade(m);
                           },
                           d(2025, 1, 15), 1,
                           utils::ErrorKind::SolverErr,
                           "Loan fair-rate segment 2: Solver error: Loan segment has no "
                           "identifiable rate exposure"}),
    [](const auto& info) { return info.param.name; });

// ---- Sensitivities -----------------------------------------------------------------------------

// A euro loan valued in dollars: three discount pillars, a refinancing benchmark curve, a hazard
// rate and the FX rate.
struct RiskSetup {
  // The trade, the market and the pricer travel together so each risk test starts from the same
  // inputs.
  LoanTrade loan;
  LoanMarket market;
  LoanPricer p;
};
RiskSetup risk_setup() {
  // A four-year EUR loan with credit, 30% recovery and refinancing prepayment, valued from a USD
  // base.
  MakeLoan maker = loan_maker({fixed(0.055)}, 4);
  maker.with_currency(Currency::EUR)
      .with_credit_index(MarketIndex::credit("ACME"))
      .with_recovery(0.3)
      .with_prepayment(PrepaymentModelConfiguration::Refinancing{0.02, 1.5, 0.4});
  LoanMarket market(d(2025, 3, 3), true);
  // ESTR has three pillars and becomes three sensitivities. The EURIBOR1m benchmark curve has one.
  market.curves["ESTR"] = {{1.0, 0.025}, {2.0, 0.028}, {30.0, 0.031}};
  market.curves["EURIBOR1m"] = {{30.0, 0.027}};
  market.hazard = 0.025;
  market.fx = {{Currency::EUR, Currency::USD, 1.08}};
  // EURIBOR1m is the refinancing benchmark, so its curve becomes an input to the value.
  return {trade(maker), market, pricer(MarketIndex::EURIBOR1m)};
}

TEST(LoanSensitivities, MatchCentralDifferences) {
  RiskSetup s = risk_setup();
  auto results = s.p.evaluate(s.loan, Requests{core::Request::Kind::Sensitivities}, s.market);
  ASSERT_OK(results);
  const core::SensitivityMap& map = *results->sensitivities;
  // The keys come in a fixed order: the ESTR pillars, the benchmark, the hazard, then the FX rate.
  // The bumps below follow the same order, so index i of each matches.
  EXPECT_EQ(map.instrument_keys, (std::vector<std::string>{"ESTR#0", "ESTR#1", "ESTR#2",
                                                           "EURIBOR1m", "hazard", "EUR/USD"}));
  const double h = 1e-6;
  std::vector<std::function<void(LoanMarket&, double)>> bumps;
  for (std::size_t i = 0; i < 3; ++i)
    bumps.emplace_back([i](LoanMarket& m, double e) { m.curves["ESTR"][i].second += e; });
  bumps.emplace_back([](LoanMarket& m, double e) { m.curves["EURIBOR1m"][0].second += e; });
  bumps.emplace_back([](LoanMarket& m, double e) { m.hazard += e; });
  bumps.emplace_back([](LoanMarket& m, double e) { m.fx[0].rate += e; });
  double largest = 0.0;
  // The tolerance is scaled to the largest exposure, so small entries are not held to a tighter
  // relative bound than the finite difference can give.
  for (double x : map.exposure) largest = std::max(largest, std::fabs(x));
  for (std::size_t i = 0; i < bumps.size(); ++i) {
    LoanMarket up = s.market;
    LoanMarket down = s.market;
    bumps[i](up, h);
    bumps[i](down, -h);
    // A central difference with h = 1e-6 re-prices both bumped markets through the full
    // evaluation.
    const double central = (value_of(s.p, s.loan, up) - value_of(s.p, s.loan, down)) / (2.0 * h);
    EXPECT_NEAR(map.exposure[i], central, 1e-6 * largest) << map.instrument_keys[i];
  }
  EXPECT_FALSE(ad::Tape::is_recording_fwd());
}

// A coupon rate that carries a forward direction cannot pass its second order through the one
// node of first partials: the value is recorded operation by operation, and the direction
// reaches it as the value's derivative in the rate (through the coupons and the incentive).
TEST(LoanSensitivities, DirectionsFallBackToTheStraightRecording) {
  RiskSetup s = risk_setup();
  auto state = s.p.load_loan_valuation_state(s.loan, s.market);
  ASSERT_OK(state);
  auto with_rate = [&](double shift, double direction) {
    // Each call copies the contractual cashflows and changes only the fixed coupons' rate and
    // forward direction, so the trade itself stays unchanged.
    LoanCashflows cashflows = s.loan.loan.leg.cashflows;
    for (auto& cf : cashflows) {
      if (auto* c = std::get_if<FixedRateCoupon<ad::Dual>>(&cf)) {
        const double rate = c->rate.rate.value() + shift;
        c->rate.rate.set_fwd(ad::make_fwd(rate, direction));
      }
    }
    return cashflows;
  };
  auto value = [&](const LoanCashflows& cashflows) {
    auto v = s.p.expected_present_value(s.loan, *state, cashflows, nullptr, nullptr);
    EXPECT_OK(v);
    return v ? *v : ad::Dual(NAN);
  };
  const double h = 1e-6;
  // The central difference uses zero directions, so it measures plain value changes.
  const double central =
      (value(with_rate(h, 0.0)).value() - value(with_rate(-h, 0.0)).value()) / (2.0 * h);
  // The directed run records forward mode. Its value must equal the unshifted value, and its
  // forward derivative must equal the central difference.
  ad::Tape::start_recording_fwd();
  const ad::Dual directed = value(with_rate(0.0, 1.0));
  ad::Tape::stop_recording_fwd();
  EXPECT_DOUBLE_EQ(directed.value(), value(with_rate(0.0, 0.0)).value());
  EXPECT_NEAR(directed.fwd().val.der, central, 1e-6 * std::fabs(central));
}

// The value's one node as a formula of the coupon rate, the discount curve's three zero rates,
// the benchmark's rate and the hazard rate, on both recording paths; seeded inputs take the
// straight recording. Asked on a recording tape: without one the loan values on doubles alone.
// The node bound: the test curves record two nodes a read, the straight recording some 1500.
TEST(LoanSensitivities, OneNodeGradientMatchesFiniteDifferences) {
  const RiskSetup s = risk_setup();
  // The same function serves plain doubles and duals. x holds the coupon rate, the three ESTR
  // rates, the benchmark rate and the hazard rate, in that order.
  const auto value = [&](const auto& x) {
    using Num = std::decay_t<decltype(x[0])>;
    LoanMarket market = s.market;
    // The market is loaded from the inputs' plain values. For dual runs the loaded curves are then
    // overwritten with the dual inputs themselves.
    for (std::size_t i = 0; i < 3; ++i) market.curves["ESTR"][i].second = ad::value(x[1 + i]);
    market.curves["EURIBOR1m"][0].second = ad::value(x[4]);
    market.hazard = ad::value(x[5]);
    auto state = s.p.load_loan_valuation_state(s.loan, market);
    EXPECT_OK(state);
    // A failed load returns zero after EXPECT_OK has recorded the failure, so the gradient checker
    // still gets a number.
    if (!state) return Num(0.0);
    LoanCashflows cashflows = s.loan.loan.leg.cashflows;
    for (auto& cf : cashflows) {
      if (auto* c = std::get_if<FixedRateCoupon<ad::Dual>>(&cf)) c->rate.rate = ad::Dual(x[0]);
    }
    std::optional<ad::RecordingScope> recording;
    if constexpr (ad::is_dual_v<Num>) {
      const auto put = [&](const core::CurveHandle::Write& curve, std::size_t from) {
        // The test curves are ZeroCurve. A reference dynamic_cast to any other type would throw
        // std::bad_cast.
        std::vector<ad::Dual>& rates = dynamic_cast<testing::ZeroCurve&>(*curve).rates();
        for (std::size_t i = 0; i < rates.size(); ++i) rates[i] = x[from + i];
      };
      const core::ConstructedElementStore& elements = state->market_data->elements;
      put(elements.discount_curves.at(MarketIndex::ESTR).curve_mut(), 1);
      put(elements.discount_curves.at(MarketIndex::EURIBOR1m).curve_mut(), 4);
      put(elements.credit_curves.at(MarketIndex::credit("ACME")).curve_mut(), 5);
      // Recording opens only after the curves hold their dual inputs, so the value's node refers
      // to them.
      recording.emplace();
    }
    auto v = s.p.expected_present_value(s.loan, *state, cashflows, nullptr, nullptr);
    EXPECT_OK(v);
    if (!v) return Num(0.0);
    if constexpr (ad::is_dual_v<Num>) {
      return *v;
    } else {
      return v->value();
    }
  };
  // The point is the risk setup's own market and coupon rate, so the gradient is checked where
  // MatchCentralDifferences checks the sensitivities.
  test_support::expect_gradient(value, {0.055, 0.025, 0.028, 0.031, 0.027, 0.025},
                                {.hand_partials = true, .max_nodes = 700});
}

TEST(LoanSensitivities, SharedInputsOnceAndEqualLabelsSummed) {
  const LoanTrade loan = floating_loan();
  LoanMarket base(d(2025, 1, 15), true);
  const double h = 1e-6;
  LoanMarket up = base;
  LoanMarket down = base;
  // Bumping default_rate moves every curve that falls back on it. That is the total exposure both
  // markets below must report under the one key.
  up.default_rate += h;
  down.default_rate -= h;
  const double central =
      (value_of(pricer(), loan, up) - value_of(pricer(), loan, down)) / (2.0 * h);

  LoanMarket shared = base;  // the projection index served by the discount curve itself
  // The projection index TermSOFR1m is served by the SOFR curve. The shared input must be counted
  // once, not once per use.
  shared.shared_curves = {{MarketIndex::TermSOFR1m, MarketIndex::SOFR}};
  LoanMarket labelled = base;  // two curves whose pillars share a label
  // The two curves are separate, but their pillars share a label. Their exposures must then be
  // summed under that label.
  labelled.labels = {{"TermSOFR1m", "SOFR"}};
  for (const LoanMarket* market : {&shared, &labelled}) {
    auto results = pricer().evaluate(loan, Requests{core::Request::Kind::Sensitivities}, *market);
    ASSERT_OK(results);
    // Both markets answer one SOFR key whose exposure equals the parallel-bump difference.
    EXPECT_EQ(results->sensitivities->instrument_keys, std::vector<std::string>{"SOFR"});
    EXPECT_NEAR(results->sensitivities->exposure[0], central, 1e-6 * std::fabs(central));
  }
}

TEST(LoanSensitivities, RepeatedRequestsAnswerTheOneSweep) {
  RiskSetup s = risk_setup();
  // A plain market at origination with only the FX rate, so the sweep stays cheap and its answer
  // is deterministic.
  s.market = LoanMarket(d(2025, 1, 15), true);
  s.market.fx = {{Currency::EUR, Currency::USD, 1.08}};
  auto single = s.p.evaluate(s.loan, Requests{core::Request::Kind::Sensitivities}, s.market);
  ASSERT_OK(single);
  for (const Requests& requests :
       {Requests{core::Request::Kind::Sensitivities, core::Request::Kind::Sensitivities},
        Requests{core::Request::Kind::Sensitivities, core::Request::fair_rate(0),
                 core::Request::Kind::Sensitivities}}) {
    auto twice = s.p.evaluate(s.loan, requests, s.market);
    ASSERT_OK(twice);
    EXPECT_EQ(twice->sensitivities->instrument_keys, single->sensitivities->instrument_keys);
    // Exact equality: repeated Sensitivities requests, even with a fair-rate request between them,
    // answer from the one sweep rather than a second one.
    EXPECT_EQ(twice->sensitivities->exposure, single->sensitivities->exposure);
  }
}

// ---- Answers -----------------------------------------------------------------------------------

TEST(LoanEvaluate, OneValueComputationServesEveryAnswer) {
  const LoanTrade loan = floating_loan();
  LoanMarket value_market(d(2025, 1, 15), true);
  // A value-only run sets the lookup count that the combined run must not exceed.
  ASSERT_OK(pricer().evaluate(loan, Requests{core::Request::Kind::Value}, value_market));
  LoanMarket market(d(2025, 1, 15), true);
  auto results =
      pricer().evaluate(loan,
                        Requests{core::Request::Kind::Value, core::Request::Kind::Cashflows,
                                 core::Request::Kind::Sensitivities},
                        market);
  ASSERT_OK(results);
  // Value, cashflows and sensitivities together make a single market request and no more lookups
  // than the value alone.
  EXPECT_EQ(market.requests, 1);
  EXPECT_EQ(*market.lookups, *value_market.lookups);
  EXPECT_TRUE(results->price && results->cashflows && results->sensitivities);
  EXPECT_EQ(results->identifier, "LOAN");
  EXPECT_FALSE(ad::Tape::is_recording_fwd());

  LoanMarket empty_market(d(2025, 1, 15), true);
  // With no requests the market is still loaded once, and the results carry the date but no
  // answer.
  auto empty = pricer().evaluate(loan, Requests{}, empty_market);
  ASSERT_OK(empty);
  EXPECT_EQ(empty_market.requests, 1);
  EXPECT_EQ(empty->evaluation_date, d(2025, 1, 15));
  EXPECT_FALSE(empty->price || empty->fair_rate || empty->sensitivities || empty->cashflows);
}

TEST(LoanEvaluate, UnsupportedRequestsFailWholly) {
  const LoanTrade loan = trade(loan_maker({fixed(0.05)}, 1));
  LoanMarket market(d(2025, 1, 15), true);
  for (auto kind : {core::Request::Kind::YieldToMaturity, core::Request::Kind::ModifiedDuration,
                    core::Request::Kind::ZSpread, core::Request::Kind::OAS}) {
    // Any unsupported kind makes the whole evaluation fail, even when listed after a supported
    // Value.
    EXPECT_ERR(pricer().evaluate(loan, Requests{core::Request::Kind::Value, kind}, market),
               InvalidValueErr, "Unsupported loan result request");
  }
  // Two fair-rate requests are refused even when they name the same target.
  EXPECT_ERR(pricer().evaluate(
                 loan, Requests{core::Request::fair_rate(0), core::Request::fair_rate(0)}, market),
             InvalidValueErr, "Request one fair-rate target per evaluation");
}

TEST(LoanEvaluate, ExpectedLegsTable) {
  const time::Date eval = d(2025, 1, 15);
  LoanMarket market(eval, true);
  market.hazard = 0.04;
  // The same risky two-year loan is priced from either side, with the table and the price from one
  // evaluation.
  auto table_of = [&](core::Side side) {
    auto results = pricer().evaluate(
        trade(risky(loan_maker({fixed(0.05)}, 2)), side),
        Requests{core::Request::Kind::Cashflows, core::Request::Kind::Value}, market);
    EXPECT_OK(results);
    return *results;
  };
  const core::EvaluationResults longs = table_of(core::Side::LongReceive);
  const core::EvaluationResults shorts = table_of(core::Side::PayShort);
  const core::CashflowsTable& table = *longs.cashflows;
  // 24 coupons with their principal; prepayments but in the last period, where nothing is left to
  // prepay; a recovery in every period.
  ASSERT_EQ(table.size(), 48U + 23U + 24U);
  double pv = 0.0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string kind = table.cashflow_type[i].to_string();
    const std::size_t leg = table.leg_index[i];
    // Rows 0–47 alternate coupon and redemption on leg 0, and only coupons carry details. Rows
    // 48–70 are prepayments on leg 1, and rows 71–94 are recoveries on leg 2.
    if (i < 48) {
      EXPECT_EQ(leg, 0U);
      EXPECT_EQ(kind, i % 2 == 0 ? "FixedRateCoupon" : "Redemption");
      EXPECT_EQ(table.coupon_details[i].has_value(), i % 2 == 0);
    } else {
      EXPECT_EQ(leg, i < 71 ? 1U : 2U);
      EXPECT_EQ(kind, i < 71 ? "Redemption" : "ConstantAmount");
    }
    EXPECT_GT(table.amount[i], 0.0);
    // The short side's amounts are the exact negatives of the long side's.
    EXPECT_EQ(shorts.cashflows->amount[i], -table.amount[i]);
    EXPECT_EQ(table.currency[i], Currency::USD);
    // Discounting each expected amount at the 3% default curve rebuilds the price. The rows are
    // therefore undiscounted expected receipts.
    pv += table.amount[i] * df(0.03, eval, table.payment_date[i]);
  }
  // The rows are the expected receipts whose present value is the loan's.
  EXPECT_NEAR(pv, *longs.price, 1e-9 * *longs.price);
  EXPECT_EQ(*shorts.price, -*longs.price);
  // The first coupon's detail reports exactly its contractual 5% rate.
  EXPECT_NEAR(table.coupon_details[0]->rate.value(), 0.05, 0.0);
}

}  // namespace
}  // namespace kestrix::pricers
