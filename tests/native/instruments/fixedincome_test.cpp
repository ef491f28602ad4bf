// Deposits, fixed-rate bonds and floating-rate notes from their makers, the bond trade's answers
// and the bond pricing anchor with its record form.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "ad/tape.hpp"
#include "instrument_test_util.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "instruments/fixedincome/makefixedratedeposit.hpp"
#include "instruments/fixedincome/makefloatingratenote.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using indices::MarketIndex;
using testing::cashflow_kinds;
using testing::coupon_dates;
using testing::coupons;
using testing::d;
using testing::failure;
using time::Frequency;

// Tests the makers for deposits, fixed-rate bonds and floating-rate notes, the bond trade seen
// through its terms interface, and the bond pricing anchor's checks and JSON record form. Three
// helper functions each return a maker with every field set. Tests either build that maker as is
// and inspect the leg and its cashflows, or change a field or two first. Most failure rows clear
// two fields at once, and the expected message names the one the build checks first, which pins
// the order of its checks. The AD test builds while the forward tape records, to show that
// building adds no tape node.
const rates::RateDefinition kAct360(time::DayCounter::Actual360, rates::Compounding::Simple,
                                    Frequency::Annual);
// The bond's rate definition; BondTermsAnswers expects the trade's yield rate definition to come
// back equal to it.
const rates::RateDefinition kThirty360(time::DayCounter::Thirty360, rates::Compounding::Simple,
                                       Frequency::Annual);

// Num defaults to double; the AD test instantiates it with ad::Dual to build the same deposit on
// the dual type.
template <class Num = double>
MakeFixedRateDeposit<Num> deposit_maker() {
  // Notional 1e6 at 3.5% Act/360 from 2024-01-17. The built deposit reports units of 100.0 and
  // LongReceive without either being set here.
  MakeFixedRateDeposit<Num> maker;
  maker.with_identifier("DEPO")
      .with_notional(1e6)
      .with_rate(0.035)
      .with_rate_definition(kAct360)
      .with_start_date(d(2024, 1, 17))
      .with_maturity_date(d(2024, 7, 20))  // a Saturday, kept: no calendar
      .with_currency(currencies::Currency::EUR);
  return maker;
}

// Same template parameter as the deposit maker, so bond_maker<ad::Dual>() works in the AD test.
template <class Num = double>
MakeFixedRateBond<Num> bond_maker() {
  // Two years of 4% 30/360 with no payment frequency set. The build still yields four fixed
  // coupons, so the default frequency gives two periods a year.
  MakeFixedRateBond<Num> maker;
  maker.with_identifier("BOND")
      .with_notional(100.0)
      .with_rate(0.04)
      .with_rate_definition(kThirty360)
      .with_start_date(d(2024, 3, 15))
      .with_maturity_date(d(2026, 3, 15))
      .with_currency(currencies::Currency::EUR);
  return maker;
}

// One year on EURIBOR3m with no frequency and no spread set. The build yields four floating
// coupons with spread 0.0, and setting Semiannual cuts this to two.
MakeFloatingRateNote<double> note_maker() {
  MakeFloatingRateNote<double> maker;
  maker.with_identifier("FRN")
      .with_notional(100.0)
      .with_forward_index(MarketIndex::EURIBOR3m)
      .with_start_date(d(2024, 3, 15))
      .with_maturity_date(d(2025, 3, 15))
      .with_currency(currencies::Currency::EUR);
  return maker;
}

using testing::fails;

// One parameterised row: name becomes the test suffix through the naming lambda at the end of the
// instantiation, and build returns the message the changed maker fails with.
struct MakerFailure {
  std::string name;
  std::function<std::string()> build;
  std::string expected;
};

class FixedIncomeChecks : public ::testing::TestWithParam<MakerFailure> {};

// Compares strings, so a mismatch prints both the actual and the expected message in full.
TEST_P(FixedIncomeChecks, FirstFailureInOrder) {
  EXPECT_EQ(GetParam().build(), GetParam().expected);
}

using Depo = MakeFixedRateDeposit<double>;
using Bond = MakeFixedRateBond<double>;
using Note = MakeFloatingRateNote<double>;
using testing::k1Y;
using testing::unresolved;

// Each group of rows runs in the order the build checks fields. For the deposit that is empty
// dates, Notional, Start date, Maturity date, Rate, Rate definition, Currency, Identifier, then
// the date count.
INSTANTIATE_TEST_SUITE_P(
    Rows, FixedIncomeChecks,
    ::testing::Values(
        MakerFailure{"DepositTenor",
                     fails<Depo>(deposit_maker,
                                 [](auto& m) {
                                   // Resets every field and then sets only a tenor. The row
                                   // expects the unresolved message and not "ValueNotSetErr:
                                   // Notional", so an unresolved tenor is reported before any
                                   // missing field.
                                   m = {};
                                   m.with_maturity_tenor(k1Y);
                                 }),
                     unresolved("MakeFixedRateDeposit")},
        MakerFailure{"DepositEmptyDate",
                     fails<Depo>(deposit_maker,
                                 [](auto& m) {
                                   // Notional is also cleared, yet the empty-date error wins, so
                                   // the empty-date check runs before the Notional check.
                                   m.with_start_date(time::Date::empty());
                                   m.notional.reset();
                                 }),
                     "InvalidValueErr: MakeFixedRateDeposit dates must not be empty"},
        MakerFailure{"DepositNotionalBeforeRate",
                     fails<Depo>(deposit_maker,
                                 [](auto& m) {
                                   // Both are cleared and Notional is reported, so Notional is
                                   // checked before Rate.
                                   m.notional.reset();
                                   m.rate.reset();
                                 }),
                     "ValueNotSetErr: Notional"},
        MakerFailure{"DepositStart",
                     fails<Depo>(deposit_maker,
                                 [](auto& m) {
                                   // Start date is reported over Maturity date.
                                   m.start_date.reset();
                                   m.maturity_date.reset();
                                 }),
                     "ValueNotSetErr: Start date"},
        MakerFailure{"DepositMaturity",
                     fails<Depo>(deposit_maker,
                                 [](auto& m) {
                                   // Maturity date is reported over Rate.
                                   m.maturity_date.reset();
                                   m.rate.reset();
                                 }),
                     "ValueNotSetErr: Maturity date"},
        MakerFailure{"DepositRate",
                     fails<Depo>(deposit_maker,
                                 [](auto& m) {
                                   // Rate is reported over Rate definition.
                                   m.rate.reset();
                                   m.rate_definition.reset();
                                 }),
                     "ValueNotSetErr: Rate"},
        MakerFailure{"DepositRateDefinition",
                     fails<Depo>(deposit_maker, [](auto& m) { m.rate_definition.reset(); }),
                     "ValueNotSetErr: Rate definition"},
        MakerFailure{"DepositCurrency",
                     fails<Depo>(deposit_maker,
                                 [](auto& m) {
                                   // Currency is reported over Identifier.
                                   m.currency.reset();
                                   m.identifier.reset();
                                 }),
                     "ValueNotSetErr: Currency"},
        MakerFailure{"DepositIdentifier",
                     fails<Depo>(deposit_maker, [](auto& m) { m.identifier.reset(); }),
                     "ValueNotSetErr: Identifier"},
        MakerFailure{
            "DepositMaturityOnStart",
            fails<Depo>(deposit_maker, [](auto& m) { m.with_maturity_date(d(2024, 1, 17)); }),
            "InvalidValueErr: Dates must have at least two elements"},
        MakerFailure{"BondFirstCouponTenor",
                     fails<Bond>(bond_maker, [](auto& m) { m.with_first_coupon_tenor(k1Y); }),
                     unresolved("MakeFixedRateBond")},
        MakerFailure{"BondEmptyFirstCouponBeforeNotional",
                     fails<Bond>(bond_maker,
                                 [](auto& m) {
                                   // The empty first coupon date is reported over the missing
                                   // Notional, matching the deposit's order.
                                   m.with_first_coupon_date(time::Date::empty());
                                   m.notional.reset();
                                 }),
                     "InvalidValueErr: MakeFixedRateBond dates must not be empty"},
        MakerFailure{"BondNotional",
                     fails<Bond>(bond_maker,
                                 [](auto& m) {
                                   // Notional is reported over Start date.
                                   m.notional.reset();
                                   m.start_date.reset();
                                 }),
                     "ValueNotSetErr: Notional"},
        MakerFailure{"BondStart",
                     fails<Bond>(bond_maker,
                                 [](auto& m) {
                                   // Start date is reported over Maturity date.
                                   m.start_date.reset();
                                   m.maturity_date.reset();
                                 }),
                     "ValueNotSetErr: Start date"},
        MakerFailure{"BondMaturity",
                     fails<Bond>(bond_maker,
                                 [](auto& m) {
                                   // Maturity date is reported over Rate.
                                   m.maturity_date.reset();
                                   m.rate.reset();
                                 }),
                     "ValueNotSetErr: Maturity date"},
        MakerFailure{"BondRateBeforeCurrency",
                     fails<Bond>(bond_maker,
                                 [](auto& m) {
                                   // Rate is reported over Currency. For the bond, Rate definition
                                   // sits between them, as the next row shows alone.
                                   m.rate.reset();
                                   m.currency.reset();
                                 }),
                     "ValueNotSetErr: Rate"},
        MakerFailure{"BondRateDefinition",
                     fails<Bond>(bond_maker, [](auto& m) { m.rate_definition.reset(); }),
                     "ValueNotSetErr: Rate definition"},
        MakerFailure{"BondCurrency",
                     fails<Bond>(bond_maker,
                                 [](auto& m) {
                                   // Currency is reported over Identifier.
                                   m.currency.reset();
                                   m.identifier.reset();
                                 }),
                     "ValueNotSetErr: Currency"},
        MakerFailure{"BondIdentifier",
                     fails<Bond>(bond_maker, [](auto& m) { m.identifier.reset(); }),
                     "ValueNotSetErr: Identifier"},
        MakerFailure{
            "BondOtherFrequency",
            fails<Bond>(bond_maker,
                        [](auto& m) { m.with_payment_frequency(Frequency::OtherFrequency); }),
            "MakeScheduleErr: Invalid frequency"},
        MakerFailure{
            "BondInfiniteNotional",
            fails<Bond>(bond_maker,
                        [](auto& m) { m.with_notional(std::numeric_limits<double>::infinity()); }),
            "InvalidValueErr: Leg notional must be finite, got inf"},
        MakerFailure{"NoteStartTenor",
                     fails<Note>(note_maker, [](auto& m) { m.with_start_tenor(k1Y); }),
                     unresolved("MakeFloatingRateNote")},
        MakerFailure{"NoteEmptyMaturity",
                     fails<Note>(note_maker,
                                 [](auto& m) {
                                   // The empty maturity is reported over the missing Identifier.
                                   m.with_maturity_date(time::Date::empty());
                                   m.identifier.reset();
                                 }),
                     "InvalidValueErr: MakeFloatingRateNote dates must not be empty"},
        MakerFailure{"NoteNotional",
                     fails<Note>(note_maker,
                                 [](auto& m) {
                                   // Notional is reported over Forward index.
                                   m.notional.reset();
                                   m.forward_index.reset();
                                 }),
                     "ValueNotSetErr: Notional"},
        MakerFailure{"NoteStart", fails<Note>(note_maker, [](auto& m) { m.start_date.reset(); }),
                     "ValueNotSetErr: Start date"},
        MakerFailure{"NoteMaturity",
                     fails<Note>(note_maker, [](auto& m) { m.maturity_date.reset(); }),
                     "ValueNotSetErr: Maturity date"},
        MakerFailure{"NoteCurrency",
                     fails<Note>(note_maker,
                                 [](auto& m) {
                                   // Currency is reported over Forward index. For the note,
                                   // Currency comes before Forward index, then Identifier.
                                   m.currency.reset();
                                   m.forward_index.reset();
                                 }),
                     "ValueNotSetErr: Currency"},
        MakerFailure{"NoteForwardIndex",
                     fails<Note>(note_maker, [](auto& m) { m.forward_index.reset(); }),
                     "ValueNotSetErr: Forward index"},
        MakerFailure{"NoteIdentifier",
                     fails<Note>(note_maker, [](auto& m) { m.identifier.reset(); }),
                     "ValueNotSetErr: Identifier"},
        MakerFailure{
            "NoteOtherFrequency",
            fails<Note>(note_maker,
                        [](auto& m) { m.with_payment_frequency(Frequency::OtherFrequency); }),
            "MakeScheduleErr: Invalid frequency"},
        MakerFailure{
            "NoteNaNSpread",
            fails<Note>(note_maker,
                        [](auto& m) { m.with_spread(std::numeric_limits<double>::quiet_NaN()); }),
            "InvalidValueErr: Coupon rates and spreads must be finite"}),
    [](const auto& info) { return info.param.name; });

TEST(MakeFixedRateDeposit, OneUnadjustedPeriodWithItsExchanges) {
  // Default Num is double.
  const auto deposit = deposit_maker().build();
  ASSERT_OK(deposit);
  EXPECT_EQ(deposit->identifier(), "DEPO");
  // The maturity stays on the Saturday 2024-07-20 because no calendar is set. The single period
  // carries one fixed coupon between the disbursement at start and the redemption at maturity.
  EXPECT_EQ(cashflow_kinds(deposit->leg),
            "Disbursement@2024-01-17 Redemption@2024-07-20 FixedRateCoupon");
  // Both halves of the listing show the same unadjusted Saturday, so no adjustment moved the
  // coupon dates.
  EXPECT_EQ(coupon_dates(deposit->leg), "2024-07-20 | 2024-07-20");
  EXPECT_EQ(deposit->leg.rate->rate_definition, kAct360);
  // Side, units and discount index are not set in deposit_maker; these lines pin their defaults.
  EXPECT_EQ(deposit->leg.side, core::Side::LongReceive);
  EXPECT_EQ(deposit->leg.asset_class(), core::AssetClass::FixedIncome);
  EXPECT_EQ(deposit->units, 100.0);
  EXPECT_EQ(deposit->start_date, d(2024, 1, 17));
  EXPECT_EQ(deposit->maturity_date, d(2024, 7, 20));
  EXPECT_EQ(deposit->asset_class(), core::AssetClass::FixedIncome);
  EXPECT_EQ(deposit->currency(), currencies::Currency::EUR);
  // With no discount index given, neither the deposit nor its leg carries one.
  EXPECT_FALSE(deposit->discount_index());
  EXPECT_FALSE(deposit->leg.discount_index());

  auto given = deposit_maker();
  // The setters return the maker, so the optional fields chain onto the copy.
  given.with_discount_index(MarketIndex::ESTR).with_units(1.0).with_side(core::Side::PayShort);
  const auto other = given.build();
  // A discount index set on the maker reaches both the deposit and its leg.
  EXPECT_EQ(other->discount_index(), MarketIndex::ESTR);
  EXPECT_EQ(other->leg.discount_index(), MarketIndex::ESTR);
  EXPECT_EQ(other->units, 1.0);
  EXPECT_EQ(other->leg.side, core::Side::PayShort);
}

TEST(MakeFixedRateBond, SemiannualBulletAlwaysReceived) {
  const auto bond = bond_maker().build();
  ASSERT_OK(bond);
  // Four FixedRateCoupon entries over 2024-03-15 to 2026-03-15 make half-year periods.
  EXPECT_EQ(cashflow_kinds(bond->leg),
            "Disbursement@2024-03-15 Redemption@2026-03-15 FixedRateCoupon FixedRateCoupon "
            "FixedRateCoupon FixedRateCoupon");
  EXPECT_EQ(bond->leg.side, core::Side::LongReceive);
  EXPECT_EQ(bond->units, 100.0);
  EXPECT_EQ(bond->asset_class(), core::AssetClass::FixedIncome);
  EXPECT_FALSE(bond->discount_index());

  auto stub = bond_maker();
  // The tenor is set first and the date second. The row BondFirstCouponTenor shows a tenor alone
  // fails as unresolved, so the later date must replace it.
  stub.with_first_coupon_tenor(k1Y)
      .with_first_coupon_date(d(2024, 6, 15))
      .with_payment_frequency(Frequency::Annual)
      .with_discount_index(MarketIndex::ESTR)
      .with_units(1000.0);
  const auto stubbed = stub.build();
  ASSERT_OK(stubbed);  // the date cleared the tenor
  // With Annual frequency from 2024-06-15, coupons fall on 2024-06-15 and 2025-06-15. The last one
  // lands on maturity 2026-03-15, a nine-month final period.
  EXPECT_EQ(coupon_dates(stubbed->leg),
            "2024-06-15 2025-06-15 2026-03-15 | 2024-06-15 2025-06-15 2026-03-15");
  EXPECT_EQ(stubbed->discount_index(), MarketIndex::ESTR);
  EXPECT_EQ(stubbed->leg.discount_index(), MarketIndex::ESTR);
  EXPECT_EQ(stubbed->units, 1000.0);
}

TEST(FixedRateBondTrade, BondTermsAnswers) {
  // Built from a successful bond_maker build and a clean price of 99.5. The dereference relies on
  // that build succeeding.
  const FixedRateBondTrade<double> trade(
      *bond_maker().build(), BondPricingAnchor::clean_price(99.5), 100.0, d(2024, 3, 13),
      std::nullopt, core::Side::LongReceive, std::nullopt);
  // Bound as a BondTerms reference, so the answers below come through that interface.
  const BondTerms& terms = trade;
  EXPECT_EQ(terms.identifier(), "BOND");
  // The yield rate definition is read off the bond leg's fixed rate, here 30/360.
  EXPECT_EQ(terms.yield_rate_definition(), kThirty360);

  auto zero = bond_maker();
  zero.with_payment_structure(PaymentStructure::Zero);  // no coupon, so no fixed rate on the leg
  const FixedRateBondTrade<double> without(*zero.build(), BondPricingAnchor::oas(0.01), 100.0,
                                           d(2024, 3, 13), d(2024, 3, 15), core::Side::PayShort,
                                           time::DayCounter::Actual365);
  // With no fixed rate on the leg, the trade answers with ValueNotSetErr rather than a default
  // definition.
  EXPECT_ERR(without.yield_rate_definition(), ValueNotSetErr, "Fixed bond rate definition");
}

TEST(MakeFixedRateBond, AdFormAddsNoTapeNode) {
  // Recording starts before the builds, so any node they push would raise len_fwd.
  ad::Tape::start_recording_fwd();
  const std::size_t before = ad::Tape::len_fwd();
  const auto bond = bond_maker<ad::Dual>().build();
  const auto deposit = deposit_maker<ad::Dual>().build();
  const std::size_t after = ad::Tape::len_fwd();
  // Recording stops before the ASSERTs, which return early on failure and would otherwise leave
  // the tape recording for later tests.
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(bond);
  ASSERT_OK(deposit);
  // Equal lengths show that building on Dual inputs pushes nothing onto the forward tape.
  EXPECT_EQ(after, before);
  // ad::value reads the plain double held by the Dual rate, which is still 0.04.
  EXPECT_EQ(ad::value(bond->leg.rate->rate), 0.04);
}

TEST(MakeFloatingRateNote, QuarterlyIndexLinkedCoupons) {
  const auto note = note_maker().build();
  ASSERT_OK(note);
  EXPECT_EQ(note->forward_index, MarketIndex::EURIBOR3m);
  // The forward index appears both on the note and on its leg as market_index.
  EXPECT_EQ(note->leg.market_index, MarketIndex::EURIBOR3m);
  EXPECT_EQ(note->units, 100.0);
  EXPECT_EQ(note->leg.side, core::Side::LongReceive);
  const auto floating = coupons<FloatingRateCoupon<double>>(note->leg);
  // One year from 2024-03-15 under the default frequency gives four quarterly floating coupons.
  ASSERT_EQ(floating.size(), 4u);
  // No spread was set, so each coupon carries 0.0.
  for (const auto* c : floating) EXPECT_EQ(c->spread, 0.0);

  auto given = note_maker();
  given.with_side(core::Side::PayShort)
      .with_spread(0.002)
      .with_payment_frequency(Frequency::Semiannual);
  const auto other = given.build();
  EXPECT_EQ(other->leg.side, core::Side::PayShort);
  // Semiannual over the same year halves the count to two.
  EXPECT_EQ(coupons<FloatingRateCoupon<double>>(other->leg).size(), 2u);
  // The spread set on the maker is held on the leg as well as per coupon.
  EXPECT_EQ(*other->leg.spread, 0.002);
}

// ---- The bond pricing anchor -------------------------------------------------------------------

TEST(BondPricingAnchor, Validate) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // OAS and Z-spread pass when negative or zero; only prices have a sign rule.
  EXPECT_EQ(failure(BondPricingAnchor::oas(-0.01).validate()), "ok");
  EXPECT_EQ(failure(BondPricingAnchor::z_spread(0.0).validate()), "ok");
  EXPECT_EQ(failure(BondPricingAnchor::dirty_price(101.0).validate()), "ok");
  // Prices must be strictly positive, so a clean price of 0.0 fails.
  EXPECT_ERR(BondPricingAnchor::clean_price(0.0).validate(), InvalidValueErr,
             "Clean and dirty bond prices must be positive");
  EXPECT_ERR(BondPricingAnchor::dirty_price(-1.0).validate(), InvalidValueErr,
             "Clean and dirty bond prices must be positive");
  // NaN would also fail the positivity test, but the finiteness message is returned, so finiteness
  // is checked first.
  EXPECT_ERR(BondPricingAnchor::clean_price(kNaN).validate(), InvalidValueErr,
             "Bond pricing anchor must be finite");
  // Infinite spreads fail as well, so the finiteness rule covers every anchor kind.
  EXPECT_ERR(BondPricingAnchor::oas(std::numeric_limits<double>::infinity()).validate(),
             InvalidValueErr, "Bond pricing anchor must be finite");
  // Debug text is the kind name followed by the value in parentheses.
  EXPECT_EQ(BondPricingAnchor::clean_price(99.5).debug(), "CleanPrice(99.5)");
}

TEST(BondPricingAnchor, RecordForm) {
  namespace record = utils::record;
  // Returns debug text on success and the error display on failure, so the good and bad inputs can
  // be compared as strings alike.
  const auto read = [](std::string_view json) -> std::string {
    const auto tree = record::parse_json(json);
    const auto anchor = record::read<BondPricingAnchor>(*tree, record::Origin::Json);
    return anchor ? anchor->debug() : anchor.error().display();
  };
  EXPECT_EQ(read(R"({"CleanPrice": 99.5})"), "CleanPrice(99.5)");
  // The JSON integer 101 is read as a price and prints as DirtyPrice(101).
  EXPECT_EQ(read(R"({"DirtyPrice": 101})"), "DirtyPrice(101)");
  EXPECT_EQ(read(R"({"ZSpread": 0.001})"), "ZSpread(0.001)");
  EXPECT_EQ(read(R"({"OAS": -0.01})"), "OAS(-0.01)");
  // An unknown key is rejected with a message listing the four accepted variant names.
  EXPECT_EQ(read(R"({"Yield": 0.05})"),
            "Yield: unknown variant `Yield`, expected one of `CleanPrice`, `DirtyPrice`, "
            "`ZSpread`, `OAS`");
  // A string where a number is expected names the key and the expected f64 type.
  EXPECT_EQ(read(R"({"OAS": "x"})"), "OAS: invalid type: string \"x\", expected f64");
  for (const auto& anchor : {BondPricingAnchor::clean_price(99.5), BondPricingAnchor::oas(-0.01)}) {
    // Writing then reading gives back an equal anchor for both a price kind and a spread kind.
    EXPECT_EQ(record::read<BondPricingAnchor>(record::write(anchor), record::Origin::Json), anchor);
  }
  // The JSON form is a single-key object named after the kind, dumped compactly.
  EXPECT_EQ(record::to_json(record::write(BondPricingAnchor::z_spread(0.002))).dump(),
            R"({"ZSpread":0.002})");
}

}  // namespace
}  // namespace kestrix::instruments
