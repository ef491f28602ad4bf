// Swaptions, rate futures, FX and equity forwards, credit default swaps, caps and floors, and
// European FX and equity options: their makers' check order and what the built records hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "indices/rateindex.hpp"
#include "instrument_test_util.hpp"
#include "instruments/credit/creditdefaultswap.hpp"
#include "instruments/equity/makeequityeuropeanoption.hpp"
#include "instruments/equity/makeequityforward.hpp"
#include "instruments/fx/makefxeuropeanoption.hpp"
#include "instruments/fx/makefxforward.hpp"
#include "instruments/rates/makecapfloor.hpp"
#include "instruments/rates/makeeuropeanswaption.hpp"
#include "instruments/rates/makeratefutures.hpp"
#include "support/result.hpp"
#include "time/calendars/kind.hpp"

namespace kestrix::instruments {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using testing::d;
using testing::failure;
using volatility::Strike;

using testing::k1Y;

// A complete maker and its required inputs in their check order, each with the way to clear it.
template <class Maker>
struct LabelOrder {
  // A maker with every input set, which builds successfully.
  Maker full;
  // Each label is the text of the ValueNotSetErr for its input, paired with a function that clears
  // that input.
  std::vector<std::pair<std::string, std::function<void(Maker&)>>> labels;

  // For each label, the failure of the maker with that input and every later one cleared: the
  // label itself when the order holds.
  [[nodiscard]] std::vector<std::string> observed() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // Starts again from the full maker each time so that clears from an earlier i do not carry
      // over.
      Maker m = full;
      // Clears input i and every later one. If the checks run in label order, the first failure
      // names label i. For example, a swaption with identifier onward cleared but strike and
      // expiry set reports "Identifier".
      for (std::size_t j = i; j < labels.size(); ++j) labels[j].second(m);
      out.push_back(failure(m.build()));
    }
    // The last entry checks that the full maker itself builds, which failure reports as "ok".
    out.push_back(failure(full.build()));
    return out;
  }
  [[nodiscard]] std::vector<std::string> expected() const {
    std::vector<std::string> out;
    // Each expected entry is the kind and the text as failure() renders them, "ValueNotSetErr: "
    // followed by the label.
    for (const auto& [label, clear] : labels) out.push_back("ValueNotSetErr: " + label);
    out.emplace_back("ok");
    return out;
  }
};

// A generic lambda that resets one optional field; the auto parameter lets it work on any maker
// type.
#define KX_CLEAR(input) [](auto& m) { m.input.reset(); }

// Templated on the number type so the same inputs also build the Dual form further down.
template <class Num = double>
MakeSwaption<Num> swaption_maker() {
  MakeSwaption<Num> m;
  m.with_identifier("SWPN")
      .with_expiry_date(d(2025, 1, 15))
      .with_maturity_date(d(2030, 1, 15))
      .with_strike(0.03)
      .with_notional(1e6)
      .with_currency(Currency::EUR)
      .with_market_index(MarketIndex::EURIBOR6m);
  return m;
}
// A SOFR contract from 2024-03-20 to 2024-06-20 priced at 95.25.
MakeRateFutures futures_maker() {
  MakeRateFutures m;
  m.with_identifier("FUT")
      .with_market_index(MarketIndex::SOFR)
      .with_start_date(d(2024, 3, 20))
      .with_end_date(d(2024, 6, 20))
      .with_futures_price(95.25);
  return m;
}
// An SPX forward for delivery on 2025-06-20 at strike 5000.
MakeEquityForward equity_forward_maker() {
  MakeEquityForward m;
  m.with_identifier("EQF")
      .with_market_index(MarketIndex::equity("SPX"))
      .with_delivery_date(d(2025, 6, 20))
      .with_strike(5000.0)
      .with_currency(Currency::USD);
  return m;
}
// A EUR/USD forward at price 1.1. No settlement is set, so it builds as deliverable.
MakeFxForward fx_forward_maker() {
  MakeFxForward m;
  m.with_identifier("FXF")
      .with_delivery_date(d(2025, 6, 20))
      .with_base_currency(Currency::EUR)
      .with_quote_currency(Currency::USD)
      .with_forward_price(1.1);
  return m;
}
// A one-year cap from 2024-01-15 at 4 % on TermSOFR3m. No frequency is set, yet the build gives
// quarterly caplets.
MakeCapFloor cap_maker() {
  MakeCapFloor m;
  m.with_identifier("CAP")
      .with_start_date(d(2024, 1, 15))
      .with_maturity_date(d(2025, 1, 15))
      .with_notional(1e6)
      .with_strike(0.04)
      .with_currency(Currency::USD)
      .with_market_index(MarketIndex::TermSOFR3m)
      .with_cap_floor_type(CapFloorType::Cap);
  return m;
}
// The FX pair is given separately from the two currencies; the test near the end shows they need
// not agree.
MakeFxEuropeanOption fx_option_maker() {
  MakeFxEuropeanOption m;
  m.with_identifier("FXO")
      .with_expiry_date(d(2025, 1, 15))
      .with_strike(Strike::absolute(1.1))
      .with_option_type(OptionType::Call)
      .with_base_currency(Currency::EUR)
      .with_quote_currency(Currency::USD)
      .with_fx_pair({Currency::EUR, Currency::USD});
  return m;
}
// An at-the-money put on SPX.
MakeEquityEuropeanOption equity_option_maker() {
  MakeEquityEuropeanOption m;
  m.with_identifier("EQO")
      .with_market_index(MarketIndex::equity("SPX"))
      .with_expiry_date(d(2025, 1, 15))
      .with_strike(Strike::atm())
      .with_option_type(OptionType::Put)
      .with_currency(Currency::USD);
  return m;
}

// Holds type-erased closures so that rows for different maker types share one parameter type.
struct OrderRow {
  std::string name;
  std::function<std::vector<std::string>()> observed;
  std::function<std::vector<std::string>()> expected;
};
template <class Maker>
OrderRow order_row(std::string name, LabelOrder<Maker> order) {
  // Both closures share one LabelOrder through the shared pointer, so it is stored once however
  // often the row is copied.
  auto shared = std::make_shared<LabelOrder<Maker>>(std::move(order));
  return {std::move(name), [shared] { return shared->observed(); },
          [shared] { return shared->expected(); }};
}

class MakerLabelOrder : public ::testing::TestWithParam<OrderRow> {};
TEST_P(MakerLabelOrder, FirstAbsentInputNamed) {
  EXPECT_EQ(GetParam().observed(), GetParam().expected());
}

// The labels encode each maker's own order. The swaption checks strike and expiry before the
// identifier, and the cap checks the notional first and its type last. The FX forward's price
// label reads "Either forward price or forward points" because points alone also satisfy it (see
// FxForwardPointsOnly).
INSTANTIATE_TEST_SUITE_P(
    Makers, MakerLabelOrder,
    ::testing::Values(
        order_row("Swaption",
                  LabelOrder<MakeSwaption<double>>{swaption_maker<double>(),
                                                   {{"Strike", KX_CLEAR(strike)},
                                                    {"Expiry", KX_CLEAR(expiry_date)},
                                                    {"Identifier", KX_CLEAR(identifier)},
                                                    {"Market index", KX_CLEAR(market_index)},
                                                    {"Currency", KX_CLEAR(currency)},
                                                    {"Swap tenor date", KX_CLEAR(maturity_date)},
                                                    {"Notional", KX_CLEAR(notional)}}}),
        order_row("RateFutures",
                  LabelOrder<MakeRateFutures>{futures_maker(),
                                              {{"Identifier", KX_CLEAR(identifier)},
                                               {"Market index", KX_CLEAR(market_index)},
                                               {"Start date", KX_CLEAR(start_date)},
                                               {"End date", KX_CLEAR(end_date)},
                                               {"Futures price", KX_CLEAR(futures_price)}}}),
        order_row("EquityForward",
                  LabelOrder<MakeEquityForward>{equity_forward_maker(),
                                                {{"Identifier", KX_CLEAR(identifier)},
                                                 {"Market index", KX_CLEAR(market_index)},
                                                 {"Delivery date", KX_CLEAR(delivery_date)},
                                                 {"Strike", KX_CLEAR(strike)},
                                                 {"Currency", KX_CLEAR(currency)}}}),
        order_row("FxForward",
                  LabelOrder<MakeFxForward>{
                      fx_forward_maker(),
                      {{"Identifier", KX_CLEAR(identifier)},
                       {"Delivery date", KX_CLEAR(delivery_date)},
                       {"Base currency", KX_CLEAR(base_currency)},
                       {"Quote currency", KX_CLEAR(quote_currency)},
                       {"Either forward price or forward points", KX_CLEAR(forward_price)}}}),
        order_row("CapFloor",
                  LabelOrder<MakeCapFloor>{cap_maker(),
                                           {{"Notional", KX_CLEAR(notional)},
                                            {"Start date", KX_CLEAR(start_date)},
                                            {"Maturity date", KX_CLEAR(maturity_date)},
                                            {"Strike", KX_CLEAR(strike)},
                                            {"Currency", KX_CLEAR(currency)},
                                            {"Market index", KX_CLEAR(market_index)},
                                            {"Identifier", KX_CLEAR(identifier)},
                                            {"CapFloorType", KX_CLEAR(cap_floor_type)}}}),
        order_row("FxOption",
                  LabelOrder<MakeFxEuropeanOption>{fx_option_maker(),
                                                   {{"Identifier", KX_CLEAR(identifier)},
                                                    {"Expiry date", KX_CLEAR(expiry_date)},
                                                    {"Strike", KX_CLEAR(strike)},
                                                    {"Option type", KX_CLEAR(option_type)},
                                                    {"Base currency", KX_CLEAR(base_currency)},
                                                    {"Quote currency", KX_CLEAR(quote_currency)},
                                                    {"FX pair", KX_CLEAR(fx_pair)}}}),
        order_row("EquityOption",
                  LabelOrder<MakeEquityEuropeanOption>{equity_option_maker(),
                                                       {{"Identifier", KX_CLEAR(identifier)},
                                                        {"Market index", KX_CLEAR(market_index)},
                                                        {"Expiry date", KX_CLEAR(expiry_date)},
                                                        {"Strike", KX_CLEAR(strike)},
                                                        {"Option type", KX_CLEAR(option_type)},
                                                        {"Currency", KX_CLEAR(currency)}}})),
    [](const auto& info) { return info.param.name; });

using testing::unresolved;
// Expected failure text when a maker is given an empty date.
std::string empty(const std::string& maker) {
  return "InvalidValueErr: " + maker + " dates must not be empty";
}

// build returns the rendered outcome, either the kind and text of the failure or "ok".
struct DateCheckRow {
  std::string name;
  std::function<std::string()> build;
  std::string expected;
};
class MakerDateChecks : public ::testing::TestWithParam<DateCheckRow> {};
TEST_P(MakerDateChecks, TenorsThenEmptyDatesBeforeInputs) {
  EXPECT_EQ(GetParam().build(), GetParam().expected);
}

template <class Maker>
std::function<std::string()> built(Maker maker, std::function<void(Maker&)> change) {
  return [maker, change]() mutable {
    change(maker);
    return failure(maker.build());
  };
}

// A date explicitly set to empty, which is different from leaving the field unset.
const time::Date kEmpty = time::Date::empty();

// Most rows start from a default maker with nothing set. Getting the tenor or empty-date message
// anyway shows that these checks come before any missing-input check.
INSTANTIATE_TEST_SUITE_P(
    Makers, MakerDateChecks,
    ::testing::Values(
        // A tenor wins even beside the same absolute date and with every input missing.
        DateCheckRow{
            "SwaptionExpiryTenor",
            built<MakeSwaption<double>>(
                {}, [](auto& m) { m.with_expiry_tenor(k1Y).with_expiry_date(d(2025, 1, 15)); }),
            unresolved("MakeSwaption")},
        DateCheckRow{"SwaptionEmptyStart",
                     built<MakeSwaption<double>>({}, [](auto& m) { m.with_start_date(kEmpty); }),
                     empty("MakeSwaption")},
        DateCheckRow{"FuturesEndTenor",
                     built<MakeRateFutures>({}, [](auto& m) { m.with_end_tenor(k1Y); }),
                     unresolved("MakeRateFutures")},
        DateCheckRow{"FuturesEmptyEnd",
                     built<MakeRateFutures>({}, [](auto& m) { m.with_end_date(kEmpty); }),
                     empty("MakeRateFutures")},
        DateCheckRow{"EquityForwardTenor",
                     built<MakeEquityForward>({}, [](auto& m) { m.with_delivery_tenor(k1Y); }),
                     unresolved("MakeEquityForward")},
        DateCheckRow{"EquityForwardEmpty",
                     built<MakeEquityForward>({}, [](auto& m) { m.with_delivery_date(kEmpty); }),
                     empty("MakeEquityForward")},
        DateCheckRow{"FxForwardFixingTenor",
                     built<MakeFxForward>({}, [](auto& m) { m.with_fixing_tenor(k1Y); }),
                     "UnresolvedProductErr: MakeFxForward requires an evaluation date to resolve "
                     "delivery_tenor or "
                     "fixing_tenor. Supply the corresponding absolute dates or call "
                     "maker.build_using(&context)"},
        DateCheckRow{"FxForwardEmpty",
                     built<MakeFxForward>({}, [](auto& m) { m.with_delivery_date(kEmpty); }),
                     empty("MakeFxForward")},
        DateCheckRow{"CapStartTenor",
                     built<MakeCapFloor>({}, [](auto& m) { m.with_start_tenor(k1Y); }),
                     unresolved("MakeCapFloor")},
        DateCheckRow{"CapEmptyMaturity",
                     built<MakeCapFloor>({}, [](auto& m) { m.with_maturity_date(kEmpty); }),
                     empty("MakeCapFloor")},
        DateCheckRow{"FxOptionTenor",
                     built<MakeFxEuropeanOption>({}, [](auto& m) { m.with_expiry_tenor(k1Y); }),
                     unresolved("MakeFxEuropeanOption")},
        DateCheckRow{"FxOptionEmpty",
                     built<MakeFxEuropeanOption>({}, [](auto& m) { m.with_expiry_date(kEmpty); }),
                     empty("MakeFxEuropeanOption")},
        DateCheckRow{"EquityOptionTenor",
                     built<MakeEquityEuropeanOption>({}, [](auto& m) { m.with_expiry_tenor(k1Y); }),
                     unresolved("MakeEquityEuropeanOption")},
        DateCheckRow{
            "EquityOptionEmpty",
            built<MakeEquityEuropeanOption>({}, [](auto& m) { m.with_expiry_date(kEmpty); }),
            empty("MakeEquityEuropeanOption")},
        // Cross-input checks after the labels.
        DateCheckRow{
            "NdfFixingAfterDelivery",
            built<MakeFxForward>(fx_forward_maker(),
                                 [](auto& m) {
                                   // The fixing date is one day after the 2025-06-20 delivery, so
                                   // the build fails.
                                   m.with_settlement(NonDeliverable{Currency::USD, d(2025, 6, 21)});
                                 }),
            "InvalidValueErr: NDF fixing date cannot be after delivery date"},
        DateCheckRow{
            "NdfFixingOnDelivery",
            built<MakeFxForward>(fx_forward_maker(),
                                 [](auto& m) {
                                   // A fixing on the delivery date itself is accepted.
                                   m.with_settlement(NonDeliverable{Currency::USD, d(2025, 6, 20)});
                                 }),
            "ok"},
        DateCheckRow{"FxForwardPointsOnly",
                     built<MakeFxForward>(fx_forward_maker(),
                                          [](auto& m) {
                                            m.forward_price.reset();
                                            // With the price cleared, points alone meet the
                                            // price-or-points requirement.
                                            m.with_forward_points(0.0012);
                                          }),
                     "ok"},
        DateCheckRow{"FuturesOnNonRateIndex",
                     built<MakeRateFutures>(futures_maker(),
                                            [](auto& m) {
                                              // An equity index passes the missing-input checks
                                              // but fails the rate-index check.
                                              m.with_market_index(MarketIndex::equity("SPX"));
                                            }),
                     "InvalidValueErr: Index is not rate index"},
        DateCheckRow{
            "CapOtherFrequency",
            built<MakeCapFloor>(cap_maker(),
                                [](auto& m) { m.with_frequency(time::Frequency::OtherFrequency); }),
            "MakeScheduleErr: Invalid frequency"}),
    [](const auto& info) { return info.param.name; });

// Checks the built swaption and its underlying swap, with and without an explicit start date.
TEST(Swaption, UnderlyingStartsOnExpiryUnlessStartGiven) {
  auto swaption = swaption_maker().build();
  ASSERT_OK(swaption);
  // The underlying swap takes the swaption identifier with "_underlying" appended.
  EXPECT_EQ(swaption->swap.identifier(), "SWPN_underlying");
  // With no type given, the swaption is a payer.
  EXPECT_EQ(swaption->swaption_type, SwaptionType::Payer);
  EXPECT_EQ(swaption->market_index(), MarketIndex::EURIBOR6m);
  // No discount index was set, so it reports the market index.
  EXPECT_EQ(swaption->discount_index(), MarketIndex::EURIBOR6m);
  EXPECT_EQ(swaption->asset_class(), core::AssetClass::InterestRate);
  const auto& coupons = testing::coupons<FixedRateCoupon<double>>(swaption->swap.fixed_leg());
  ASSERT_FALSE(coupons.empty());
  // Without a start date the fixed leg accrues from the expiry date.
  EXPECT_EQ(coupons.front()->accrual_start_date, d(2025, 1, 15));
  // The fixed coupons pay the swaption strike.
  EXPECT_DOUBLE_EQ(coupons.front()->rate.rate, 0.03);

  // An explicit start two months after expiry moves only the swap; the expiry date is kept as
  // given.
  auto later = swaption_maker()
                   .with_start_date(d(2025, 3, 17))
                   .with_swaption_type(SwaptionType::Receiver)
                   .build();
  ASSERT_OK(later);
  EXPECT_EQ(testing::coupons<FixedRateCoupon<double>>(later->swap.fixed_leg())
                .front()
                ->accrual_start_date,
            d(2025, 3, 17));
  EXPECT_EQ(later->swaption_type, SwaptionType::Receiver);
  EXPECT_EQ(later->expiry_date, d(2025, 1, 15));

  // The swap maker's own failure passes unchanged.
  EXPECT_ERR(swaption_maker().with_market_index(MarketIndex::equity("SPX")).build(),
             InvalidValueErr, "Index is not rate index");
  // The Dual form builds from the same inputs.
  EXPECT_OK(swaption_maker<ad::Dual>().build());
}

TEST(RateFutures, DefaultsFromTheIndex) {
  auto futures = futures_maker().build();
  ASSERT_OK(futures);
  // With no size given the contract size is 2500, and the rate definition matches the index's.
  EXPECT_EQ(futures->contract_size, 2500.0);
  EXPECT_EQ(futures->rate_definition,
            MarketIndex(MarketIndex::SOFR).rate_index_details()->rate_definition());
  EXPECT_EQ(futures->identifier(), "FUT");
  const rates::RateDefinition act365(time::DayCounter::Actual365, rates::Compounding::Simple,
                                     time::Frequency::Annual);
  // Given values replace both defaults.
  auto given = futures_maker().with_contract_size(1e6).with_rate_definition(act365).build();
  ASSERT_OK(given);
  EXPECT_EQ(given->contract_size, 1e6);
  EXPECT_EQ(given->rate_definition, act365);
}

TEST(Forwards, DefaultsAndAnswers) {
  auto equity = equity_forward_maker().build();
  ASSERT_OK(equity);
  // With no day counter given the equity forward uses Actual360 and the USD currency it was given.
  EXPECT_EQ(equity->day_counter, time::DayCounter::Actual360);
  EXPECT_EQ(equity->asset_class(), core::AssetClass::Equity);
  EXPECT_EQ(equity->currency(), Currency::USD);
  EXPECT_EQ(equity->market_index(), MarketIndex::equity("SPX"));
  // Forward points given beside a price are both kept; the settlement stays deliverable.
  auto fx = fx_forward_maker().with_forward_points(0.002).build();
  ASSERT_OK(fx);
  EXPECT_TRUE(std::holds_alternative<Deliverable>(fx->settlement));
  EXPECT_EQ(fx->forward_price, 1.1);
  EXPECT_EQ(fx->forward_points, 0.002);
}

// A CDS case: the credit index, maturity and recovery vary and the expected outcome is a rendered
// failure or "ok".
struct CdsRow {
  std::string name;
  MarketIndex credit;
  time::Date maturity;
  double recovery;
  std::string expected;
};
class CdsChecks : public ::testing::TestWithParam<CdsRow> {};
TEST_P(CdsChecks, InOrder) {
  const auto& row = GetParam();
  // Fixed inputs: start 2024-03-20, spread 0.01, quarterly Actual360, discounted on SOFR.
  auto cds = CreditDefaultSwap::make("CDS", row.credit, MarketIndex::SOFR, Currency::USD,
                                     d(2024, 3, 20), 0.01, row.recovery, row.maturity,
                                     time::Frequency::Quarterly, time::DayCounter::Actual360);
  EXPECT_EQ(failure(cds), row.expected);
  // The fields are checked only when the build succeeded.
  if (cds) {
    EXPECT_EQ(cds->asset_class(), core::AssetClass::Credit);
    EXPECT_EQ(cds->discount_index(), MarketIndex::SOFR);
  }
}
using testing::kNaN;
// Recovery must lie in [0, 1): 0 passes, while 1, NaN and -0.25 fail. MaturityOnStart also has
// recovery 2 and still reports the maturity, so maturity is checked before recovery.
// EquityIndexFirst breaks all three and reports the index, so the index is checked first.
INSTANTIATE_TEST_SUITE_P(
    Rows, CdsChecks,
    ::testing::Values(CdsRow{"Valid", MarketIndex::credit("ACME"), d(2029, 3, 20), 0.4, "ok"},
                      CdsRow{"RecoveryZero", MarketIndex::credit("ACME"), d(2029, 3, 20), 0.0,
                             "ok"},
                      CdsRow{"RecoveryOne", MarketIndex::credit("ACME"), d(2029, 3, 20), 1.0,
                             "InvalidValueErr: CDS recovery must be in [0, 1), got 1"},
                      CdsRow{"RecoveryNaN", MarketIndex::credit("ACME"), d(2029, 3, 20), kNaN,
                             "InvalidValueErr: CDS recovery must be in [0, 1), got NaN"},
                      CdsRow{"RecoveryNegative", MarketIndex::credit("ACME"), d(2029, 3, 20), -0.25,
                             "InvalidValueErr: CDS recovery must be in [0, 1), got -0.25"},
                      CdsRow{"MaturityOnStart", MarketIndex::credit("ACME"), d(2024, 3, 20), 2.0,
                             "InvalidValueErr: CDS maturity date must be after start date"},
                      CdsRow{"EquityIndexFirst", MarketIndex::equity("SPX"), d(2024, 3, 20), 2.0,
                             "InvalidValueErr: CDS credit index must be MarketIndex::Credit, got " +
                                 MarketIndex::equity("SPX").to_string()}),
    [](const auto& info) { return info.param.name; });

TEST(CapFloor, QuarterlyCapletsNamedByTheirPeriods) {
  auto cap = cap_maker().build();
  ASSERT_OK(cap);
  std::vector<std::string> ids;
  // Each caplet fixes at its accrual start and pays at its accrual end.
  for (const auto& c : cap->caplets) {
    ids.push_back(c.identifier());
    EXPECT_EQ(c.fixing_date, c.start_accrual_date);
    EXPECT_EQ(c.payment_date, c.end_accrual_date);
    EXPECT_EQ(c.payoff, CapletFloorletType::Caplet);
    EXPECT_EQ(c.strike, Strike::absolute(0.04));
    // Without a rate definition the caplets carry no day counter, and they carry no discount index
    // either.
    EXPECT_EQ(c.day_counter, std::nullopt);
    EXPECT_EQ(c.discount_index(), std::nullopt);
  }
  // Caplet identifiers are the cap identifier, a colon, then the accrual start and end dates
  // joined by a dash. One year gives four quarterly caplets.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"CAP:2024-01-15-2024-04-15", "CAP:2024-04-15-2024-07-15",
                                      "CAP:2024-07-15-2024-10-15", "CAP:2024-10-15-2025-01-15"}));
  EXPECT_EQ(cap->start_date, d(2024, 1, 15));
  EXPECT_EQ(cap->end_date, d(2025, 1, 15));
  EXPECT_EQ(cap->discount_index(), MarketIndex::TermSOFR3m);

  // The day counter of a given rate definition is passed on to every caplet.
  const rates::RateDefinition act365(time::DayCounter::Actual365, rates::Compounding::Compounded,
                                     time::Frequency::Quarterly);
  auto floor =
      cap_maker().with_cap_floor_type(CapFloorType::Floor).with_rate_definition(act365).build();
  ASSERT_OK(floor);
  ASSERT_EQ(floor->caplets.size(), 4U);
  EXPECT_EQ(floor->caplets[2].payoff, CapletFloorletType::Floorlet);
  EXPECT_EQ(floor->caplets[2].day_counter, time::DayCounter::Actual365);
  // The third quarterly period ends 2024-10-15.
  EXPECT_EQ(floor->caplets[2].end_accrual_date, d(2024, 10, 15));
}

TEST(CapFloor, CalendarAdjustsEveryDateModifiedFollowing) {
  // 2024-06-15 and 2024-12-15 are weekend days; with weekends as holidays the dates move on.
  auto cap = cap_maker()
                 .with_start_date(d(2024, 3, 15))
                 .with_maturity_date(d(2024, 12, 15))
                 .with_calendar(
                     time::Calendar::from_kind(time::calendars::CalendarKind::WeekendsOnly).value())
                 .build();
  ASSERT_OK(cap);
  // Nine months at a quarterly frequency give three caplets.
  ASSERT_EQ(cap->caplets.size(), 3U);
  EXPECT_EQ(cap->caplets[0].end_accrual_date, d(2024, 6, 17));
  EXPECT_EQ(cap->caplets[2].end_accrual_date, d(2024, 12, 16));
  // The cap's own end date is adjusted too, not only the caplets' dates.
  EXPECT_EQ(cap->end_date, d(2024, 12, 16));
}

TEST(Options, BuiltAsGiven) {
  // The pair is kept as given, even against the currencies.
  auto fx = fx_option_maker().with_fx_pair({Currency::GBP, Currency::JPY}).build();
  ASSERT_OK(fx);
  EXPECT_EQ(fx->base_currency, Currency::EUR);
  // pair() returns a Result, so a successful call is dereferenced here.
  EXPECT_EQ(fx->pair()->base, Currency::GBP);
  EXPECT_EQ(fx->day_counter, time::DayCounter::Actual360);
  FxEuropeanOption wrong = *fx;
  // pair() reads the market index, so replacing it with an equity index makes pair() fail.
  wrong.market_index = MarketIndex::equity("SPX");
  EXPECT_ERR(wrong.pair(), InvalidValueErr, "Invalid Market Index for FXEuropeanOption");

  auto eq = equity_option_maker().build();
  ASSERT_OK(eq);
  // The at-the-money strike is kept as it was given.
  EXPECT_EQ(eq->strike, Strike::atm());
  // The equity option also defaults to Actual360.
  EXPECT_EQ(eq->day_counter, time::DayCounter::Actual360);
  std::string id = eq->identifier();
  id += "x";
  // Appending to the local copy leaves the option's identifier unchanged.
  EXPECT_EQ(eq->identifier(), "EQO");
  EXPECT_EQ(eq->asset_class(), core::AssetClass::Equity);
}

}  // namespace
}  // namespace kestrix::instruments
