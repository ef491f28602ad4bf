// The pricing context: defaults, validation, the builders' reset, eager initialisation and the
// resolution of market data requests.
#include "core/pricingcontext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad/tape.hpp"
#include "marketfixtures.hpp"
#include "support/result.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;
using K = PricerImplementation::Kind;

// Evaluation date shared by the flat curves, the quote stores and the calibration surface; the
// SOFR fixings on 13 and 14 January fall just before it.
const Date kToday = Date::from_ymd(2025, 1, 15);

// Pairs an instrument type with a pricer kind and leaves the third field empty; compatibility is
// not checked here, so `validate` can still reject a pair such as Swap with Bond.
PricerConfiguration pricer(InstrumentType type, K kind) {
  return {type, PricerImplementation(kind), {}};
}

// Only the market index is set, because the validation rows below compare configurations by index
// alone.
rates::CurveConfiguration curve_definition(MarketIndex index) {
  rates::CurveConfiguration c;
  c.market_index = std::move(index);
  return c;
}

// Like `curve_definition`, only the index is filled, so two entries with the same index count as
// duplicates.
rates::CreditCurveConfiguration credit_definition(MarketIndex index) {
  rates::CreditCurveConfiguration c;
  c.market_index = std::move(index);
  return c;
}

// Simulation configuration carrying only its index, enough for the duplicate check in
// `DuplicateSimulation`.
models::SimulationConfiguration simulation_definition(MarketIndex index) {
  models::SimulationConfiguration s;
  s.market_index = std::move(index);
  return s;
}

// Three supplied objects: SOFR and ESTR discount curves plus an ACME dividend curve. The tests
// read this as `size() == 3`, or 2 for the discount curves alone.
ConstructedElementStore supplied() {
  ConstructedElementStore store;
  store.discount_curves.emplace(MarketIndex::SOFR,
                                testing::flat_curve(MarketIndex::SOFR, kToday, 0.04, "SOFR_1Y"));
  store.discount_curves.emplace(MarketIndex::ESTR,
                                testing::flat_curve(MarketIndex::ESTR, kToday, 0.02, "ESTR_1Y"));
  store.dividend_curves.emplace(
      MarketIndex::equity("ACME"),
      DividendCurveElement(MarketIndex::equity("ACME"),
                           std::make_unique<testing::FlatCurve>(kToday, 0.01, "ACME_DIV")));
  return store;
}

// Both rates are quoted against USD, so EUR and GBP convert through USD while JPY has no path at
// all. `EXPECT_OK` marks a failed add without stopping the caller.
quotes::FxStore fx() {
  quotes::FxStore store;
  EXPECT_OK(store.add_fx_rate(Currency::GBP, Currency::USD, 1.25));
  EXPECT_OK(store.add_fx_rate(Currency::EUR, Currency::USD, 1.1));
  return store;
}

// Only SOFR has fixings, and only on 13 and 14 January, so an ESTR request fails on the index and
// a SOFR request for 10 January fails on the date.
quotes::FixingStore fixings() {
  quotes::FixingStore store;
  EXPECT_OK(store.add_fixing(MarketIndex::SOFR, Date::from_ymd(2025, 1, 14), 0.043));
  EXPECT_OK(store.add_fixing(MarketIndex::SOFR, Date::from_ymd(2025, 1, 13), 0.042));
  return store;
}

// Shared market for most tests: an empty quote store at `kToday`, the two FX rates, the SOFR
// fixings and the three supplied objects. No definitions are set, so `initialize` only seeds the
// supplied objects.
PricingContext context() {
  return PricingContext()
      .with_quote_store(quotes::QuoteStore(kToday))
      .with_fx_store(fx())
      .with_fixing_store(fixings())
      .with_constructed_elements(supplied());
}

// Defaults of a bare context: epoch evaluation date, a SOFR/USD CSA, no pricers, anchored fixings,
// mid quotes and an empty cache. It validates with nothing configured.
TEST(PricingContext, NewContext) {
  const PricingContext c;
  EXPECT_OK(c.validate());
  EXPECT_EQ(c.evaluation_date(), Date::from_ymd(1970, 1, 1));
  EXPECT_EQ(c.csa_policy().collateral_index(), MarketIndex(MarketIndex::SOFR));
  EXPECT_EQ(c.csa_policy().collateral_currency(), Currency::USD);
  EXPECT_EQ(c.pricer_configuration(InstrumentType::Swap), nullptr);
  EXPECT_TRUE(c.anchor_fixings);
  EXPECT_EQ(c.quote_level(), quotes::Level::Mid);
  EXPECT_EQ(c.cache().read()->elements.size(), 0U);
}

// ---- Validation ----------------------------------------------------------------------------

struct ValidationRow {
  const char* name;
  // A plain function pointer, which the capture-free lambdas in the table convert to.
  PricingContext (*make)();
  // The failure's kind and text, none when the context validates; for a Context, the display
  // text of the error it wraps.
  utils::ErrorKind kind{};
  std::string text{};
  std::string wrapped{};
};

class Validation : public ::testing::TestWithParam<ValidationRow> {};

// Builds the row's context and checks that `validate` reports exactly the first failure the row
// names.
TEST_P(Validation, FirstFailure) {
  const ValidationRow& row = GetParam();
  const PricingContext c = row.make();
  auto got = c.validate();
  // Success is keyed on `text` alone; `kind` stays defaulted in such rows and is never read.
  if (row.text.empty()) {
    EXPECT_OK(got);
    return;
  }
  // `ASSERT_ERR` stops the test on a mismatch, so `source()` below is reached only for an error of
  // the expected kind and text.
  ASSERT_ERR(got, row.kind, row.text);
  if (!row.wrapped.empty()) {
    // Compares the wrapped error's display text, which gives its kind as well as its message.
    EXPECT_EQ(got.error().source()->to_string(), row.wrapped);
  }
}

// Each row's configurations are built to reach one particular check first, so the order of entries
// inside each list matters.
const ValidationRow kValidation[] = {
    {"DuplicatePricerType",
     [] {
       // The duplicate is the third entry; the Loan between the two Swaps shows the check is by
       // type, not by neighbours.
       return PricingContext().with_pricer_configurations(
           {pricer(InstrumentType::Swap, K::DiscountedCashflow),
            pricer(InstrumentType::Loan, K::Loan),
            pricer(InstrumentType::Swap, K::DiscountedCashflow)});
     },
     utils::ErrorKind::InvalidValueErr, "Duplicate pricer configuration for instrument type Swap"},
    {"InvalidRepeatReportsItsValidation",
     [] {
       // The second Swap entry is both a repeat and invalid. The row expects that entry's own
       // validation error, wrapped in a Context, rather than the duplicate.
       return PricingContext().with_pricer_configurations(
           {pricer(InstrumentType::Swap, K::DiscountedCashflow),
            pricer(InstrumentType::Swap, K::Bond)});
     },
     utils::ErrorKind::Context, "validating pricer configuration for Swap",
     "Invalid value error: Pricer Bond is incompatible with instrument type Swap"},
    {"DuplicateCurve",
     [] {
       // SOFR appears first and third, and the message names SOFR, not ESTR.
       return PricingContext().with_curve_configurations({curve_definition(MarketIndex::SOFR),
                                                          curve_definition(MarketIndex::ESTR),
                                                          curve_definition(MarketIndex::SOFR)});
     },
     utils::ErrorKind::InvalidValueErr, "Duplicate curve configuration for SOFR"},
    {"CurveAndCreditShareAnIndex",
     [] {
       // No expected text, so this context must validate: a curve and a credit curve may share
       // CREDIT:ACME, and duplicates are looked for within each list only.
       return PricingContext()
           .with_curve_configurations({curve_definition(MarketIndex::credit("ACME"))})
           .with_credit_curve_configurations({credit_definition(MarketIndex::credit("ACME"))});
     }},
    {"DuplicateCredit",
     [] {
       // Two credit entries for the same index; the message prints the index as CREDIT:ACME.
       return PricingContext().with_credit_curve_configurations(
           {credit_definition(MarketIndex::credit("ACME")),
            credit_definition(MarketIndex::credit("ACME"))});
     },
     utils::ErrorKind::InvalidValueErr, "Duplicate credit curve configuration for CREDIT:ACME"},
    {"CurveListReportedBeforeSimulations",
     [] {
       // Simulations are set before curves, and both lists hold duplicates. The curve duplicate is
       // still the one reported, so the checks run in a fixed order, not in builder order.
       return PricingContext()
           .with_simulation_configurations(
               {simulation_definition(MarketIndex::ESTR), simulation_definition(MarketIndex::ESTR)})
           .with_curve_configurations(
               {curve_definition(MarketIndex::SOFR), curve_definition(MarketIndex::SOFR)});
     },
     utils::ErrorKind::InvalidValueErr, "Duplicate curve configuration for SOFR"},
    {"DuplicateSimulation",
     [] {
       // Two ESTR simulations are enough to reach the simulation duplicate check.
       return PricingContext().with_simulation_configurations(
           {simulation_definition(MarketIndex::ESTR), simulation_definition(MarketIndex::ESTR)});
     },
     utils::ErrorKind::InvalidValueErr, "Duplicate simulation configuration for ESTR"},
};

// Names each instance after its row, e.g. `Rows/Validation.FirstFailure/DuplicateCurve`.
INSTANTIATE_TEST_SUITE_P(Rows, Validation, ::testing::ValuesIn(kValidation),
                         [](const auto& info) { return std::string(info.param.name); });

// Two Loan configurations that differ only in the pricer of the second. Lookup returns the first,
// even though `validate` would reject the pair.
TEST(PricingContext, PricerConfigurationTakesTheFirstOfItsType) {
  PricerConfiguration first = pricer(InstrumentType::Loan, K::Loan);
  PricerConfiguration second = pricer(InstrumentType::Loan, K::Loan);
  second.pricer = PricerImplementation::loan({MarketIndex::SOFR, true});
  const PricingContext c = PricingContext().with_pricer_configurations({first, second});
  ASSERT_NE(c.pricer_configuration(InstrumentType::Loan), nullptr);
  EXPECT_EQ(*c.pricer_configuration(InstrumentType::Loan), first);
}

// ---- Builders and the cache ----------------------------------------------------------------

TEST(PricingContext, BuilderInstallsANewCacheWhileCopiesKeepTheOld) {
  // Initialises so the cache holds the two supplied curves, then sets a snapshot time that the
  // builder should clear.
  PricingContext c = context();
  ASSERT_OK(c.initialize());
  c.snapshot_timestamp = time::DateTime();
  // A copy shares the cache object rather than holding its own.
  const PricingContext copy = c;
  ASSERT_TRUE(copy.cache().shares_with(c.cache()));
  EXPECT_EQ(copy.cache().read()->elements.discount_curves.size(), 2U);

  // A builder on the moved context clears `snapshot_timestamp` and installs an empty cache of its
  // own. The copy keeps the old cache, with its curves and both `curve_shocked` flags.
  c = std::move(c).with_quote_store(quotes::QuoteStore(Date::from_ymd(2025, 1, 16)));
  EXPECT_FALSE(c.snapshot_timestamp);
  EXPECT_FALSE(c.cache().shares_with(copy.cache()));
  EXPECT_EQ(c.cache().read()->elements.size(), 0U);
  EXPECT_EQ(copy.cache().read()->elements.discount_curves.size(), 2U);
  EXPECT_EQ(copy.cache().read()->curve_shocked.size(), 2U);
  // The working store is the supplied one again, sharing its objects.
  const auto& working = c.constructed_elements().discount_curves.at(MarketIndex::SOFR);
  EXPECT_TRUE(working.handle.shares_with(
      c.supplied_elements().discount_curves.at(MarketIndex::SOFR).handle));
}

// Writing through `constructed_elements_mut` empties the cache that the copy still shares, while
// the supplied elements keep all three objects.
TEST(PricingContext, ConstructedElementsMutEmptiesTheSharedCacheInPlace) {
  PricingContext c = context();
  ASSERT_OK(c.initialize());
  const PricingContext copy = c;
  c.constructed_elements_mut() = ConstructedElementStore{};
  EXPECT_TRUE(copy.cache().shares_with(c.cache()));
  EXPECT_EQ(copy.cache().read()->elements.size(), 0U);
  EXPECT_EQ(c.constructed_elements().size(), 0U);
  EXPECT_EQ(c.supplied_elements().size(), 3U);
}

TEST(PricingContext, PolicyAndIndexBuilders) {
  // The CSA policy sets both the base index and the base currency. A later `with_base_index`
  // changes the index only, keeping EUR.
  PricingContext c = PricingContext().with_csa_policy(
      SingleCurveCSADiscountPolicy(MarketIndex::ESTR, Currency::EUR));
  EXPECT_EQ(c.base_index(), MarketIndex(MarketIndex::ESTR));
  EXPECT_EQ(c.base_currency(), Currency::EUR);
  c = std::move(c).with_base_index(MarketIndex::SONIA);
  EXPECT_EQ(c.base_index(), MarketIndex(MarketIndex::SONIA));
  EXPECT_EQ(c.base_currency(), Currency::EUR);
  // Supplied objects survive every later builder.
  c = std::move(c).with_constructed_elements(supplied()).with_quote_level(quotes::Level::Bid);
  EXPECT_EQ(c.constructed_elements().size(), 3U);
  EXPECT_EQ(c.quote_level(), quotes::Level::Bid);
}

// ---- Eager initialisation ------------------------------------------------------------------

TEST(PricingContextInitialize, WithoutDefinitionsSeedsTheSuppliedObjects) {
  // Calling `initialize` twice leaves the same two discount curves, so a repeat call does not
  // duplicate or lose entries.
  PricingContext c = context();
  ASSERT_OK(c.initialize());
  ASSERT_OK(c.initialize());
  auto market = c.cache().read();
  EXPECT_EQ(market->elements.discount_curves.size(), 2U);
  EXPECT_EQ(market->elements.dividend_curves.size(), 1U);
  // Supplied curves are recorded as unshocked.
  EXPECT_EQ(market->curve_shocked.at(MarketIndex::SOFR), false);
  EXPECT_TRUE(
      market->elements.discount_curves.at(MarketIndex::SOFR)
          .handle.shares_with(c.supplied_elements().discount_curves.at(MarketIndex::SOFR).handle));
  EXPECT_EQ(c.constructed_elements().size(), 3U);
}

// The copy `seeded` keeps the initialised cache, which a failed `initialize` on the rebuilt
// context must leave untouched.
TEST(PricingContextInitialize, ValidationFailureLeavesTheCache) {
  PricingContext c = context();
  ASSERT_OK(c.initialize());
  const PricingContext seeded = c;
  PricingContext bad = std::move(c).with_pricer_configurations(
      {pricer(InstrumentType::Swap, K::DiscountedCashflow),
       pricer(InstrumentType::Swap, K::DiscountedCashflow)});
  (void)bad.constructed_elements_mut();  // the working store as before
  // Validation runs first, and the failure is returned without any wrapping context.
  auto got = bad.initialize();
  EXPECT_ERR(got, InvalidValueErr, "Duplicate pricer configuration for instrument type Swap");
  EXPECT_EQ(seeded.cache().read()->elements.discount_curves.size(), 2U);
}

// A surface configuration holding only an EURUSD index makes the volatility step fail.
TEST(PricingContextInitialize, FailedStepIsWrappedAndLeavesTheCacheEmpty) {
  volatility::VolatilitySurfaceConfiguration surface;
  surface.market_index = MarketIndex::fx_pair({Currency::EUR, Currency::USD});
  PricingContext c = context();
  ASSERT_OK(c.initialize());
  const PricingContext copy = c;
  c = std::move(c).with_volatility_surface_configurations({surface});
  const MarketCache before = c.cache();
  auto got = c.initialize();
  // Two contexts are expected: the step name outermost, then the builder's, naming
  // `FxPair(EURUSD)`.
  ASSERT_ERR(got, Context, "initializing volatility surfaces");
  // The builder names the failing surface inside the step's own context.
  ASSERT_EQ(got.error().contexts().size(), 2U);
  EXPECT_EQ(got.error().contexts()[1], "building volatility surface FxPair(EURUSD)");
  EXPECT_EQ(c.cache().read()->elements.size(), 0U);
  EXPECT_TRUE(c.cache().shares_with(before));
  // The working store still reports the three supplied objects, although the cache read above is
  // empty.
  EXPECT_EQ(c.constructed_elements().size(), 3U);
  // The copy made before the builder keeps its own cache.
  EXPECT_EQ(copy.cache().read()->elements.size(), 3U);
}

// ---- Resolution ----------------------------------------------------------------------------

using R = ConstructedElementRequest;

// Resolves against the context's own working elements and quote store.
utils::Result<MarketData> resolve(const PricingContext& c, const MarketDataRequest& request) {
  return c.resolve_request(request, c.constructed_elements(), c.quote_store());
}

// An empty request still yields an FX store, though an empty one. The base currency and the
// anchoring flag are copied from the context.
TEST(ResolveRequest, EmptyRequest) {
  PricingContext c = context().with_base_currency(Currency::EUR);
  c.anchor_fixings = false;
  auto got = resolve(c, MarketDataRequest{});
  ASSERT_OK(got);
  EXPECT_EQ(got->elements.size(), 0U);
  ASSERT_TRUE(got->fx_store);
  EXPECT_EQ(got->fx_store->size(), 0U);
  EXPECT_TRUE(got->fixings.empty());
  EXPECT_TRUE(got->pricer_configurations.empty());
  EXPECT_FALSE(got->calibration_quotes);
  EXPECT_EQ(got->base_currency, Currency::EUR);
  EXPECT_FALSE(got->anchor_fixings);
}

// The SOFR curve is requested twice but appears once, and the missing optional NONE dividend is
// skipped. The resolved curve shares its handle with the working store.
TEST(ResolveRequest, ElementsAreSharedAndOptionalDividendsSkipped) {
  const PricingContext c = context();
  const auto request = MarketDataRequest{}.with_constructed_elements_request(
      {R::discount_curve(MarketIndex::SOFR), R::discount_curve(MarketIndex::SOFR),
       R::optional_dividend_curve(MarketIndex::equity("NONE")),
       R::dividend_curve(MarketIndex::equity("ACME"))});
  auto got = resolve(c, request);
  ASSERT_OK(got);
  EXPECT_EQ(got->elements.discount_curves.size(), 1U);
  EXPECT_EQ(got->elements.dividend_curves.size(), 1U);
  EXPECT_TRUE(got->elements.discount_curves.at(MarketIndex::SOFR)
                  .handle.shares_with(
                      c.constructed_elements().discount_curves.at(MarketIndex::SOFR).handle));
}

// Each failure is a missing market object, named in the text.
struct ResolutionRow {
  const char* name;
  MarketDataRequest request;
  std::string expected;
};

class ResolutionFailure : public ::testing::TestWithParam<ResolutionRow> {};

TEST_P(ResolutionFailure, Message) {
  // Each row gets a fresh `context()`, so rows cannot affect each other.
  EXPECT_ERR(resolve(context(), GetParam().request), NotFoundErr, GetParam().expected);
}

// Wraps a list of element requests into an otherwise empty request.
MarketDataRequest elements(std::vector<R> list) {
  return MarketDataRequest{}.with_constructed_elements_request(std::move(list));
}

// In `CurveBeforeConfiguration` both the SONIA curve and the Loan pricer are missing, yet the
// curve is reported, so elements resolve before pricer configurations. `FxPath` passes its
// base-only USD entry before failing on EUR to JPY.
const ResolutionRow kResolution[] = {
    {"RequiredDividend", elements({R::dividend_curve(MarketIndex::equity("NONE"))}),
     "Dividend curve not found for index EQ:NONE"},
    {"CurveBeforeConfiguration",
     elements({R::discount_curve(MarketIndex::SONIA)})
         .with_pricer_configuration_request({InstrumentType::Loan}),
     "Discount curve not found for index SONIA"},
    {"Surface", elements({R::volatility_surface(MarketIndex::SOFR)}),
     "Volatility surface not found for index SOFR"},
    {"Cube", elements({R::volatility_cube(MarketIndex::SOFR)}),
     "Volatility cube not found for index SOFR"},
    {"Simulation", elements({R::simulation(MarketIndex::SOFR)}),
     "Simulation not found for index SOFR"},
    {"FixingDate",
     MarketDataRequest{}.with_fixings_request(
         {{MarketIndex::SOFR, Date::from_ymd(2025, 1, 10), false}}),
     "Fixings of index SOFR for date 2025-01-10 not found in fixings data."},
    {"FixingIndex",
     MarketDataRequest{}.with_fixings_request(
         {{MarketIndex::ESTR, Date::from_ymd(2025, 1, 10), false}}),
     "Index ESTR not found in fixings data."},
    {"FxPath",
     MarketDataRequest{}.with_fx_request({{Currency::USD, std::nullopt, std::nullopt},
                                          {Currency::EUR, Currency::JPY, std::nullopt}}),
     "No exchange rate path between EUR and JPY"},
    {"PricerConfiguration",
     MarketDataRequest{}.with_pricer_configuration_request({InstrumentType::Loan}),
     "Pricer configuration not found for instrument type Loan"},
};

// Instances take their row names, as for `Validation`.
INSTANTIATE_TEST_SUITE_P(Rows, ResolutionFailure, ::testing::ValuesIn(kResolution),
                         [](const auto& info) { return std::string(info.param.name); });

// The entries flagged true are missing, for SOFR on 10 January and for all of ESTR, and are
// dropped without error. The 13 January SOFR fixing is never requested, so only 14 January at
// 0.043 is returned.
TEST(ResolveRequest, FixingsOnlyForRequestedDates) {
  const auto request = MarketDataRequest{}.with_fixings_request(
      {{MarketIndex::SOFR, Date::from_ymd(2025, 1, 14), false},
       {MarketIndex::SOFR, Date::from_ymd(2025, 1, 10), true},
       {MarketIndex::ESTR, Date::from_ymd(2025, 1, 10), true}});
  auto got = resolve(context(), request);
  ASSERT_OK(got);
  ASSERT_EQ(got->fixings.size(), 1U);
  const auto& series = got->fixings.at(MarketIndex::SOFR);
  ASSERT_EQ(series.size(), 1U);
  EXPECT_EQ(series.at(Date::from_ymd(2025, 1, 14)), 0.043);
}

// A USD-only request needs no conversion and gets an empty store. A EUR request copies both rates.
TEST(ResolveRequest, FxCopiedAsNewInputsOnlyWhenAConversionIsNeeded) {
  const PricingContext c = context();
  auto base_only = resolve(
      c, MarketDataRequest{}.with_fx_request({{Currency::USD, std::nullopt, std::nullopt}}));
  ASSERT_OK(base_only);
  EXPECT_EQ(base_only->fx_store->size(), 0U);

  // While recording, each resolution makes new inputs, so the same EUR/USD rate from two
  // resolutions sits on different nodes.
  ad::Tape::start_recording_fwd();
  auto other = resolve(
      c, MarketDataRequest{}.with_fx_request({{Currency::EUR, std::nullopt, std::nullopt}}));
  auto again = resolve(
      c, MarketDataRequest{}.with_fx_request({{Currency::USD, Currency::GBP, std::nullopt}}));
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(other);
  ASSERT_OK(again);
  ASSERT_EQ(other->fx_store->size(), 2U);
  // Ordered by the pair's text, each rate an input of its own.
  const auto pillars = other->fx_store->pillars();
  // Sorted as text, EUR/USD comes before GBP/USD.
  EXPECT_EQ(pillars[0].first->text(), "EUR/USD");
  EXPECT_EQ(pillars[1].first->text(), "GBP/USD");
  EXPECT_EQ(pillars[0].second->value(), 1.1);
  EXPECT_TRUE(pillars[0].second->has_node());
  EXPECT_NE(pillars[0].second->node(), again->fx_store->pillars()[0].second->node());
}

// The sorted rates are made when the store is set, perhaps while a tape records: a resolution
// still gets inputs of its own, never the nodes of that recording.
TEST(ResolveRequest, FxInputsNeverThoseMadeWithTheStore) {
  // The context, and so its FX store, is built while recording. The resolution after recording
  // stops must still give rates without nodes.
  ad::Tape::start_recording_fwd();
  const PricingContext c = context();
  ad::Tape::stop_recording_fwd();
  auto off_tape = resolve(
      c, MarketDataRequest{}.with_fx_request({{Currency::EUR, std::nullopt, std::nullopt}}));
  ASSERT_OK(off_tape);
  ASSERT_EQ(off_tape->fx_store->size(), 2U);
  for (const auto& [label, rate] : off_tape->fx_store->pillars()) {
    EXPECT_FALSE(rate->has_node()) << label->text();
  }
  // The second pillar is GBP/USD, 1.25 as added in `fx()`.
  EXPECT_EQ(off_tape->fx_store->pillars()[1].second->value(), 1.25);
}

// Loan is requested twice but copied once, and the Swap configuration, which is not requested, is
// left out.
TEST(ResolveRequest, PricerConfigurationsAreCopied) {
  const PricingContext c = context().with_pricer_configurations(
      {pricer(InstrumentType::Swap, K::DiscountedCashflow), pricer(InstrumentType::Loan, K::Loan)});
  auto got = resolve(c, MarketDataRequest{}.with_pricer_configuration_request(
                            {InstrumentType::Loan, InstrumentType::Loan}));
  ASSERT_OK(got);
  ASSERT_EQ(got->pricer_configurations.size(), 1U);
  EXPECT_EQ(got->pricer_configurations.at(InstrumentType::Loan),
            *c.pricer_configuration(InstrumentType::Loan));
}

// The quotes of a calibration basket, read through the selector from the surface requested with it.
TEST(ResolveRequest, CalibrationQuotesOfTheRequestedSurface) {
  // The one identifier serves both as the surface's calibration instrument id and as the quote's
  // key.
  const std::string id = "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Black";
  volatility::InterpolatedVolatilitySurface::Nodes nodes;
  // A single node with volatility 0.2, unlike the quoted 0.21, so the checks below show the value
  // is read from the quote.
  nodes[time::Period(1, time::TimeUnit::Years)][volatility::F64Key(0.0)] = 0.2;
  ConstructedElementStore store = supplied();
  store.volatility_surfaces.emplace(
      MarketIndex::SOFR,
      VolatilitySurfaceElement(
          MarketIndex::SOFR,
          std::make_unique<volatility::InterpolatedVolatilitySurface>(
              volatility::InterpolatedVolatilitySurface(
                  MarketIndex::SOFR, nodes, kToday, volatility::VolatilityType::Black,
                  volatility::SmileType::Strike, math::ExtrapolationPolicy::Flat)
                  .with_calibration_instrument_ids(std::vector<std::string>{id}))));
  quotes::QuoteStore quotes(kToday);
  // The parse result is dereferenced directly, so the identifier must parse.
  quotes.add_quote({*quotes::QuoteDetails::parse(id), {0.21, std::nullopt, std::nullopt}});
  const PricingContext c = context().with_constructed_elements(store).with_quote_store(quotes);
  // The calibration points at the SOFR surface as its source.
  const volatility::ModelCalibrationConfiguration calibration{
      volatility::CalibrationSource::surface(MarketIndex::SOFR), {}};

  auto got = resolve(
      c,
      elements({R::volatility_surface(MarketIndex::SOFR)}).with_calibration_request(calibration));
  ASSERT_OK(got);
  ASSERT_TRUE(got->calibration_quotes);
  EXPECT_EQ(got->calibration_quotes->reference_date(), kToday);
  EXPECT_EQ(got->calibration_quotes->size(), 1U);
  EXPECT_EQ(got->calibration_quotes->select(id)->levels.mid, 0.21);

  // Without the surface in the request, the calibration fails as a missing surface, even though
  // the working store holds it.
  EXPECT_ERR(resolve(c, MarketDataRequest{}.with_calibration_request(calibration)), NotFoundErr,
             "Volatility surface not found for index SOFR");
  // Same surface, but no quote for its instrument, so resolution names the missing calibration
  // quote.
  const PricingContext unquoted = context().with_constructed_elements(store);
  EXPECT_ERR(resolve(unquoted, elements({R::volatility_surface(MarketIndex::SOFR)})
                                   .with_calibration_request(calibration)),
             NotFoundErr, "Calibration quote not found: " + id);
}

}  // namespace
}  // namespace kestrix::core
