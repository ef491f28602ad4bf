// Market snapshots: their record form, taking them from a context and rebuilding contexts from
// them; the snapshot store: insertion, selection and its JSON text.
#include "core/marketsnapshot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/marketsnapshotstore.hpp"
#include "ad/scope.hpp"
#include "core/snapshotselector.hpp"
#include "marketfixtures.hpp"
#include "support/interrupt.hpp"
#include "support/result.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;
using time::DateTime;
using Rule = SnapshotSelectionRule;
namespace record = utils::record;

// Reference date shared by the quote records, the fixings and the fixture curves.
const Date kToday = Date::from_ymd(2025, 3, 14);

// Dereferences the parse result unchecked, so only valid RFC 3339 texts may be passed.
DateTime at(std::string_view text) { return *DateTime::parse_rfc3339(text); }

// The tree of a JSON text the test writes, which must parse.
void parse(std::string_view json, record::Value& tree) {
  // ASSERT_TRUE returns only from this void helper on failure and leaves tree untouched. That is
  // why the tree is filled through an out parameter instead of being returned.
  auto parsed = record::parse_json(json);
  ASSERT_TRUE(parsed) << parsed.error().display();
  tree = *std::move(parsed);
}

// If the JSON fails to parse, the test has already failed, and from_record then reads the
// default-constructed tree.
utils::Result<MarketSnapshot> read(std::string_view json) {
  record::Value tree;
  parse(json, tree);
  return MarketSnapshot::from_record(tree, record::Origin::Json);
}

// Keys in the order the record stores its members, which is the order the writer emitted them.
std::vector<std::string> keys_of(const record::Value& v) {
  std::vector<std::string> keys;
  for (const record::Member& m : v.members) keys.push_back(m.key);
  return keys;
}

// Overload for nlohmann objects: items() yields keys sorted for nlohmann::json and in insertion
// order for nlohmann::ordered_json.
template <class Json>
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

// kDeclared is the field order the record writer emits; kSorted holds the same eleven keys in byte
// order, as nlohmann::json keeps them.
const std::vector<std::string> kDeclared{"timestamp",        "quotes",        "fx",
                                         "curves",           "credit_curves", "volatility_surfaces",
                                         "volatility_cubes", "simulations",   "pricers",
                                         "base_currency",    "base_index"};
const std::vector<std::string> kSorted{"base_currency",
                                       "base_index",
                                       "credit_curves",
                                       "curves",
                                       "fx",
                                       "pricers",
                                       "quotes",
                                       "simulations",
                                       "timestamp",
                                       "volatility_cubes",
                                       "volatility_surfaces"};

// Holds only timestamp, quotes, base_currency and base_index; the other seven fields must read as
// empty lists.
constexpr const char* kMinimal = R"({"timestamp": "2025-03-14T10:00:00Z",
  "quotes": {"reference_date": "2025-03-14", "quotes": {}}, "base_currency": "USD", "base_index": "SOFR"})";

// A context with inputs of every kind the test can build cheaply: quotes with bid and ask, two
// FX pairs stored out of code order, two curve definitions, a credit curve, a simulation and a
// pricer route.
PricingContext market() {
  // The last two numbers are bid and ask: the round trip later reads 0.039 at the Bid level. The
  // ids are lower case here but are looked up in upper case below, and that lookup is expected to
  // succeed.
  quotes::QuoteStoreRecords records{kToday, {}};
  records.quotes.push_back({"ois_USD_SOFR_1Y", 0.04, 0.039, 0.041});
  records.quotes.push_back({"ois_USD_SOFR_2Y", 0.041, 0.040, 0.042});
  records.quotes.push_back({"ois_EUR_ESTR_1Y", 0.021, std::nullopt, std::nullopt});
  quotes::FxStore fx;
  // Pairs are added with bases USD, GBP, EUR, out of code order, so the snapshot must sort them
  // itself.
  EXPECT_OK(fx.add_fx_rate(Currency::USD, Currency::JPY, 150.0));
  EXPECT_OK(fx.add_fx_rate(Currency::GBP, Currency::USD, 1.25));
  EXPECT_OK(fx.add_fx_rate(Currency::EUR, Currency::USD, 1.1));
  // SOFR keeps the default day counter while ESTR sets one, so the configuration comparison after
  // the round trip covers a non-default field.
  rates::CurveConfiguration sofr;
  sofr.market_index = MarketIndex::SOFR;
  sofr.quotes = {"ois_USD_SOFR_1Y", "ois_USD_SOFR_2Y"};
  rates::CurveConfiguration estr;
  estr.market_index = MarketIndex::ESTR;
  estr.day_counter = time::DayCounter::Actual365;
  estr.quotes = {"ois_EUR_ESTR_1Y"};
  rates::CreditCurveConfiguration credit;
  credit.market_index = MarketIndex::credit("ACME");
  models::SimulationConfiguration simulation;
  simulation.market_index = MarketIndex::SOFR;
  // Base currency EUR and index ESTR differ from kMinimal's USD and SOFR, so a round trip shows
  // they are carried rather than defaulted.
  return PricingContext()
      .with_quote_store(*quotes::QuoteStore::try_from(std::move(records)))
      .with_fx_store(std::move(fx))
      .with_curve_configurations({sofr, estr})
      .with_credit_curve_configurations({credit})
      .with_simulation_configurations({simulation})
      .with_pricer_configurations(
          {PricerConfiguration{InstrumentType::Swap,
                               PricerImplementation(PricerImplementation::Kind::DiscountedCashflow),
                               {}}})
      .with_base_currency(Currency::EUR)
      .with_base_index(MarketIndex::ESTR);
}

// ---- Record form ----------------------------------------------------------------------------

TEST(MarketSnapshot, MinimalRecordReadsWithEmptyListsAndWritesElevenKeys) {
  // A minimal record must read with its defaults, and the test then checks the key order of each
  // of the three written forms.
  auto snapshot = read(kMinimal);
  ASSERT_OK(snapshot);
  EXPECT_EQ(snapshot->timestamp, at("2025-03-14T10:00:00Z"));
  EXPECT_EQ(snapshot->quotes.reference_date(), kToday);
  EXPECT_TRUE(snapshot->fx.empty() && snapshot->curves.empty() && snapshot->credit_curves.empty() &&
              snapshot->volatility_surfaces.empty() && snapshot->volatility_cubes.empty() &&
              snapshot->simulations.empty() && snapshot->pricers.empty());
  EXPECT_EQ(snapshot->base_index, MarketIndex(MarketIndex::SOFR));
  // to_record keeps the declared order, to_json_value re-sorts the keys, and to_json_text keeps
  // the declared order again. Reading the text as ordered_json is what exposes its layout.
  EXPECT_EQ(keys_of(snapshot->to_record()), kDeclared);
  const nlohmann::json value = snapshot->to_json_value();
  EXPECT_EQ(keys_of(value), kSorted);
  EXPECT_EQ(value["fx"], nlohmann::json::array());
  // A UTC timestamp given with Z is written back with a +00:00 offset.
  EXPECT_EQ(value["timestamp"], "2025-03-14T10:00:00+00:00");
  // Nested records pass through the value with their keys in byte order as well.
  EXPECT_EQ(keys_of(value["quotes"]), (std::vector<std::string>{"quotes", "reference_date"}));
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(snapshot->to_json_text())), kDeclared);
}

// A malformed snapshot text and the error it must produce.
struct BadRecordRow {
  const char* name;
  const char* json;
  const char* message;  // the whole text, or its start for a nested reader's failure
};

class SnapshotRecordFailure : public ::testing::TestWithParam<BadRecordRow> {};

// Only a prefix as long as the expected message is compared, so nested readers may append detail
// after it.
TEST_P(SnapshotRecordFailure, Fails) {
  auto got = read(GetParam().json);
  ASSERT_FALSE(got);
  const std::string text = got.error().to_string();
  EXPECT_EQ(text.substr(0, std::string_view(GetParam().message).size()), GetParam().message)
      << text;
}

// Key matching is case sensitive. When several required fields are missing, the first in declared
// order is named: timestamp before base_currency, base_currency before base_index. Nested paths
// use zero-based indexes, as fx[1] is the second pair. A zero rate is refused with the pair named.
const BadRecordRow kBadRecords[] = {
    {"KeyInOtherLetterCase",
     R"({"timestamp": "2025-03-14T10:00:00Z", "Quotes": {"reference_date": "2025-03-14", "quotes": {}},
         "base_currency": "USD", "base_index": "SOFR"})",
     "Deserialization error: missing field `quotes`"},
    {"TimestampBeforeBaseIndex",
     R"({"quotes": {"reference_date": "2025-03-14", "quotes": {}}, "base_currency": "USD"})",
     "Deserialization error: missing field `timestamp`"},
    {"BaseCurrencyBeforeBaseIndex",
     R"({"timestamp": "2025-03-14T10:00:00Z", "quotes": {"reference_date": "2025-03-14", "quotes": {}}})",
     "Deserialization error: missing field `base_currency`"},
    {"RepeatedKey",
     R"({"timestamp": "2025-03-14T10:00:00Z", "fx": [], "quotes": {"reference_date": "2025-03-14", "quotes": {}},
         "fx": [], "base_currency": "USD", "base_index": "SOFR"})",
     "Deserialization error: duplicate field `fx`"},
    {"NestedFailureNamesItsPath",
     R"({"timestamp": "2025-03-14T10:00:00Z", "quotes": {"reference_date": "2025-03-14", "quotes": {}},
         "fx": [{"base": "EUR", "quote": "USD", "rate": 1.1}, {"base": "EUR", "quote": "XXX", "rate": 1.1}],
         "base_currency": "USD", "base_index": "SOFR"})",
     "Deserialization error: fx[1].quote"},
    {"NonPositiveFxRate",
     R"({"timestamp": "2025-03-14T10:00:00Z", "quotes": {"reference_date": "2025-03-14", "quotes": {}},
         "fx": [{"base": "EUR", "quote": "USD", "rate": 0.0}], "base_currency": "USD", "base_index": "SOFR"})",
     "Deserialization error: fx[0].rate: rate of EUR/USD must be positive"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SnapshotRecordFailure, ::testing::ValuesIn(kBadRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- From a context and back ----------------------------------------------------------------

TEST(MarketSnapshot, SuppliedMarketObjectsCannotBeSnapshotted) {
  // A context carrying a supplied, already built curve must be refused, even though it also holds
  // full configurations.
  ConstructedElementStore supplied;
  supplied.discount_curves.emplace(MarketIndex::SOFR,
                                   testing::flat_curve(MarketIndex::SOFR, kToday, 0.04, "SOFR_1Y"));
  const PricingContext context = market().with_constructed_elements(std::move(supplied));
  auto got = MarketSnapshot::from_context(at("2025-03-14T10:00:00Z"), context);
  EXPECT_ERR(
      got, InvalidValueErr,
      "Snapshots require construction configurations instead of supplied runtime market objects");
}

TEST(MarketSnapshot, ContextRoundTripKeepsTheInputs) {
  // A fractional-second timestamp, so the round trip must keep sub-second precision.
  const DateTime ts = at("2025-03-14T17:30:00.25Z");
  const PricingContext original = market();
  auto snapshot = MarketSnapshot::from_context(ts, original);
  ASSERT_OK(snapshot);
  // FX pairs by base, then quote code, whatever order the store kept.
  ASSERT_EQ(snapshot->fx.size(), 3U);
  EXPECT_EQ(snapshot->fx[0].base, Currency::EUR);
  EXPECT_EQ(snapshot->fx[1].base, Currency::GBP);
  EXPECT_EQ(snapshot->fx[2].base, Currency::USD);
  // The USD pair has JPY as quote, so its rate is the 150 it was added with.
  EXPECT_EQ(snapshot->fx[2].rate, 150.0);

  // Fixings are not part of the snapshot. They are passed in when the context is rebuilt, and the
  // rebuilt context must share that same store.
  quotes::FixingStore fixings;
  ASSERT_OK(fixings.add_fixing(MarketIndex::SOFR, kToday - 1, 0.043));
  // The quote level is chosen at rebuild time, not stored in the snapshot.
  auto rebuilt = snapshot->pricing_context(fixings, quotes::Level::Bid);
  ASSERT_OK(rebuilt);
  EXPECT_EQ(rebuilt->snapshot_timestamp, ts);
  EXPECT_EQ(rebuilt->quote_level(), quotes::Level::Bid);
  EXPECT_TRUE(rebuilt->fixing_store().shares_with(fixings));
  EXPECT_EQ(rebuilt->supplied_elements().size(), 0U);
  EXPECT_EQ(rebuilt->curve_configurations(), original.curve_configurations());
  EXPECT_EQ(rebuilt->pricer_configurations(), original.pricer_configurations());
  EXPECT_EQ(rebuilt->base_currency(), Currency::EUR);
  EXPECT_EQ(rebuilt->base_index(), MarketIndex(MarketIndex::ESTR));
  EXPECT_EQ(rebuilt->csa_policy().collateral_index(), original.csa_policy().collateral_index());
  // Reading at the Bid level returns the bid from the records, 0.039, not the 0.04 mid.
  EXPECT_EQ(*rebuilt->quote_store().quote("OIS_USD_SOFR_1Y")->levels.value(rebuilt->quote_level()),
            0.039);
  EXPECT_TRUE(rebuilt->validate());

  // A snapshot of the rebuilt context must equal the first in both text and value.
  auto again = MarketSnapshot::from_context(ts, *rebuilt);
  ASSERT_OK(again);
  EXPECT_EQ(again->to_json_text(), snapshot->to_json_text());
  EXPECT_EQ(again->to_json_value(), snapshot->to_json_value());

  // Any builder clears the timestamp.
  PricingContext changed = std::move(*rebuilt).with_quote_level(quotes::Level::Mid);
  EXPECT_FALSE(changed.snapshot_timestamp);
}

TEST(MarketSnapshot, ContextsFromOneSnapshotHaveIndependentFxInputs) {
  // Recording is on, so FX rates taken from the rebuilt contexts are tape nodes.
  const ad::RecordingScope recording;
  auto snapshot = MarketSnapshot::from_context(at("2025-03-14T10:00:00Z"), market());
  ASSERT_OK(snapshot);
  // Both contexts come from one snapshot with empty fixings and the same level.
  auto a = snapshot->pricing_context({}, quotes::Level::Mid);
  auto b = snapshot->pricing_context({}, quotes::Level::Mid);
  ASSERT_OK(a);
  ASSERT_OK(b);
  auto rate_a = a->fx_store().get_fx_rate(Currency::EUR, Currency::USD);
  auto rate_b = b->fx_store().get_fx_rate(Currency::EUR, Currency::USD);
  ASSERT_OK(rate_a);
  ASSERT_OK(rate_b);
  EXPECT_EQ(rate_a->value(), rate_b->value());
  ASSERT_TRUE(rate_a->has_node() && rate_b->has_node());
  // Equal values but distinct nodes: each context gets its own AD inputs, so derivatives taken
  // through one do not reach the other.
  EXPECT_NE(rate_a->node(), rate_b->node());
}

TEST(MarketSnapshot, RecordRoundTripThroughJsonText) {
  auto snapshot = MarketSnapshot::from_context(at("2025-03-14T10:00:00Z"), market());
  ASSERT_OK(snapshot);
  // The parse result is dereferenced unchecked; the text comes from to_json_text and is expected
  // to parse.
  auto back = MarketSnapshot::from_record(*record::parse_json(snapshot->to_json_text()),
                                          record::Origin::Json);
  ASSERT_OK(back);
  EXPECT_EQ(back->to_json_value(), snapshot->to_json_value());
  // The credit curve and the simulation must survive the text form too, although they are absent
  // from kMinimal.
  EXPECT_EQ(back->credit_curves.size(), 1U);
  EXPECT_EQ(back->simulations, snapshot->simulations);
}

// ---- Store ----------------------------------------------------------------------------------

MarketSnapshot snapshot_at(std::string_view ts, Currency base = Currency::USD) {
  // Starts from kMinimal, then overrides the timestamp and base currency; the base currency lets a
  // test tell two snapshots at one instant apart.
  auto s = read(kMinimal);
  EXPECT_OK(s);
  MarketSnapshot snapshot = std::move(s).value();
  snapshot.timestamp = at(ts);
  snapshot.base_currency = base;
  return snapshot;
}

// Given noon before ten, so later checks show the store orders snapshots itself.
MarketSnapshotStore ten_and_noon() {
  auto store = MarketSnapshotStore::try_from(
      {snapshot_at("2025-03-14T12:00:00Z"), snapshot_at("2025-03-14T10:00:00Z")});
  EXPECT_OK(store);
  return std::move(store).value();
}

// A selection query and the timestamp it must pick.
struct SelectRow {
  const char* name;
  const char* timestamp;
  Rule rule;
  const char* expected;  // nullptr: nothing is selected
};

class Select : public ::testing::TestWithParam<SelectRow> {};

TEST_P(Select, PicksBytheRule) {
  const SelectRow& row = GetParam();
  const MarketSnapshotStore store = ten_and_noon();
  // The selector is built from the row's instant and rule, with level Mid.
  auto got = store.select({at(row.timestamp), row.rule, quotes::Level::Mid});
  if (row.expected == nullptr) {
    // The message shows the requested instant in its +00:00 form and the rule's variant name.
    ASSERT_ERR(got, NotFoundErr,
               fmt::format("No market snapshot for {} using {}", at(row.timestamp).to_string(),
                           record::variant_name(row.rule)));
  } else {
    ASSERT_OK(got);
    EXPECT_EQ((*got)->timestamp, at(row.expected));
  }
}

// At 11:00 both snapshots are an hour away and Closest picks the earlier; one nanosecond later
// noon is nearer. Previous takes the latest at or before the instant, so at noon it returns noon.
// Exact compares instants, so 13:00+01:00 matches noon UTC. From 23:00 the day before, ten is 11
// hours away and noon 13.
const SelectRow kSelect[] = {
    {"PreviousBeforeNoon", "2025-03-14T11:59:00Z", Rule::Previous, "2025-03-14T10:00:00Z"},
    {"ClosestTieGoesEarlier", "2025-03-14T11:00:00Z", Rule::Closest, "2025-03-14T10:00:00Z"},
    {"ClosestOneNanosecondLater", "2025-03-14T11:00:00.000000001Z", Rule::Closest,
     "2025-03-14T12:00:00Z"},
    {"ExactBetween", "2025-03-14T11:00:00Z", Rule::Exact, nullptr},
    {"PreviousBeforeAll", "2025-03-14T09:00:00Z", Rule::Previous, nullptr},
    {"ClosestBeforeAll", "2025-03-14T09:00:00Z", Rule::Closest, "2025-03-14T10:00:00Z"},
    {"ClosestAfterAll", "2025-03-14T13:00:00Z", Rule::Closest, "2025-03-14T12:00:00Z"},
    {"ExactAtNoon", "2025-03-14T12:00:00Z", Rule::Exact, "2025-03-14T12:00:00Z"},
    {"PreviousAtNoon", "2025-03-14T12:00:00Z", Rule::Previous, "2025-03-14T12:00:00Z"},
    {"ExactInOtherOffset", "2025-03-14T13:00:00+01:00", Rule::Exact, "2025-03-14T12:00:00Z"},
    {"ClosestAcrossDays", "2025-03-13T23:00:00Z", Rule::Closest, "2025-03-14T10:00:00Z"},
};

INSTANTIATE_TEST_SUITE_P(Rows, Select, ::testing::ValuesIn(kSelect),
                         [](const auto& info) { return std::string(info.param.name); });

// With no snapshots every rule fails with NotFoundErr, and pricing_context passes that selection
// error on unchanged.
TEST(MarketSnapshotStore, EmptyStoreSelectsNothing) {
  const MarketSnapshotStore store;
  for (const Rule rule : {Rule::Exact, Rule::Closest, Rule::Previous}) {
    auto got = store.select({at("2025-03-14T10:00:00Z"), rule, quotes::Level::Mid});
    EXPECT_ERR(got, NotFoundErr,
               fmt::format("No market snapshot for 2025-03-14T10:00:00+00:00 using {}",
                           record::variant_name(rule)));
  }
  auto context =
      store.pricing_context({at("2025-03-14T10:00:00Z"), Rule::Closest, quotes::Level::Mid}, {});
  EXPECT_ERR(context, NotFoundErr,
             "No market snapshot for 2025-03-14T10:00:00+00:00 using Closest");
}

// Inserts keep timestamps ascending whatever the insertion order.
TEST(MarketSnapshotStore, OneSnapshotPerTimestamp) {
  MarketSnapshotStore store = ten_and_noon();
  ASSERT_OK(store.insert(snapshot_at("2025-03-14T11:00:00Z")));
  ASSERT_OK(store.insert(snapshot_at("2025-03-14T08:00:00Z")));
  EXPECT_EQ(store.timestamps(),
            (std::vector<DateTime>{at("2025-03-14T08:00:00Z"), at("2025-03-14T10:00:00Z"),
                                   at("2025-03-14T11:00:00Z"), at("2025-03-14T12:00:00Z")}));
  // The duplicate is refused and the store is left as it was: size stays 4, and the USD snapshot
  // already there is not replaced by the EUR one.
  auto twice = store.insert(snapshot_at("2025-03-14T10:00:00Z", Currency::EUR));
  EXPECT_ERR(twice, InvalidValueErr, "Market snapshot already exists at 2025-03-14T10:00:00+00:00");
  EXPECT_EQ(store.size(), 4U);
  EXPECT_EQ(
      (*store.select({at("2025-03-14T10:00:00Z"), Rule::Exact, quotes::Level::Mid}))->base_currency,
      Currency::USD);

  // try_from refuses duplicates too; 13:00+01:00 is the same instant as noon UTC, so the error
  // names noon.
  auto list = MarketSnapshotStore::try_from({snapshot_at("2025-03-14T12:00:00Z"),
                                             snapshot_at("2025-03-14T10:00:00Z"),
                                             snapshot_at("2025-03-14T13:00:00+01:00")});
  EXPECT_ERR(list, InvalidValueErr, "Market snapshot already exists at 2025-03-14T12:00:00+00:00");
}

TEST(MarketSnapshotStore, TimestampsAscendWhateverTheInputOrder) {
  // The copy is taken before the original gains an 11:00 snapshot and is then reset.
  MarketSnapshotStore original = ten_and_noon();
  MarketSnapshotStore store = original;
  ASSERT_OK(original.insert(snapshot_at("2025-03-14T11:00:00Z")));
  // The copy is independent and searches its own snapshots.
  original = MarketSnapshotStore();
  EXPECT_EQ(
      (*store.select({at("2025-03-14T11:00:00Z"), Rule::Previous, quotes::Level::Mid}))->timestamp,
      at("2025-03-14T10:00:00Z"));
  EXPECT_EQ(store.timestamps(),
            (std::vector<DateTime>{at("2025-03-14T10:00:00Z"), at("2025-03-14T12:00:00Z")}));
  // to_json_text returns a Result; the text is a bare list with snapshots in ascending time.
  const nlohmann::json text = nlohmann::json::parse(store.to_json_text().value());
  ASSERT_TRUE(text.is_array());
  ASSERT_EQ(text.size(), 2U);
  EXPECT_EQ(text[0]["timestamp"], "2025-03-14T10:00:00+00:00");
  EXPECT_EQ(text[1]["timestamp"], "2025-03-14T12:00:00+00:00");
}

TEST(MarketSnapshotStore, JsonTextReadsBackIntoAnEqualStore) {
  MarketSnapshotStore store = ten_and_noon();
  auto full = MarketSnapshot::from_context(at("2025-03-15T08:00:00.123456789Z"), market());
  ASSERT_OK(full);
  ASSERT_OK(store.insert(std::move(*full)));
  // The store now holds three snapshots, the last a full one with a nanosecond timestamp.
  const std::string text = store.to_json_text().value();
  // Pretty printed: one key per line, nested two blanks deeper per level.
  EXPECT_NE(text.find("\n  {\n    \"timestamp\": "), std::string::npos);
  // The stored element texts lay out the list as the record writer does.
  EXPECT_EQ(text, record::to_json_text(store.to_record().value()));
  // An empty store's text must also match the record writer's text.
  EXPECT_EQ(MarketSnapshotStore().to_json_text().value(),
            record::to_json_text(MarketSnapshotStore().to_record().value()));
  auto back = MarketSnapshotStore::from_json_text(text);
  ASSERT_OK(back);
  EXPECT_EQ(back->timestamps(), store.timestamps());
  EXPECT_EQ(back->to_json_value().value(), store.to_json_value().value());
  EXPECT_EQ(nlohmann::json::parse(back->to_json_text().value()), nlohmann::json::parse(text));

  // The dict form holds the list under "snapshots"; the reader takes either.
  const nlohmann::json value = store.to_json_value().value();
  EXPECT_EQ(keys_of(value), std::vector<std::string>{"snapshots"});
  // Index 2 is the full snapshot, last in time order, and its keys are sorted in the value form.
  EXPECT_EQ(keys_of(value["snapshots"][2]), kSorted);
  auto from_value =
      MarketSnapshotStore::from_record(record::from_json(value), record::Origin::Json);
  ASSERT_OK(from_value);
  EXPECT_EQ(from_value->to_json_value().value(), value);

  // The reader prefixes the failing snapshot's path with snapshots[0] in the dict form.
  auto bad = MarketSnapshotStore::from_json_text(
      R"({"snapshots": [{"timestamp": "2025-03-14T10:00:00Z"}]})");
  ASSERT_ERR(bad, DeserializationErr, "snapshots[0]: missing field `quotes`");
}

// Archive text is read snapshot by snapshot as the list is parsed; whatever goes wrong, and
// wherever, the result is the one reading the whole text first gives.
TEST(MarketSnapshotStore, ArchiveTextReadsAsTheWholeTextReaderDoes) {
  auto full = MarketSnapshot::from_context(at("2025-03-15T08:00:00Z"), market());
  ASSERT_OK(full);
  const std::string first = snapshot_at("2025-03-14T10:00:00Z").to_json_text();
  const std::string second = full->to_json_text();
  // Replaces the last quoted "EUR", the full snapshot's base currency, with the integer 5, so the
  // second item fails on its record and not on its syntax.
  std::string bad = second;
  bad.replace(bad.rfind("\"EUR\""), 5, "5");
  std::string accented = second;
  // Inserts an extra key with non-ASCII text right after the opening brace; the streamed reader
  // must treat it exactly as the whole-text reader does.
  accented.insert(1, "\"note\": \"\u00e9t\u00e9\", ");
  using namespace std::string_literals;  // NUL bytes inside the texts
  const std::string cases[] = {
      "[" + first + "," + second + "]",
      "[" + first + "," + accented + "]",                    // beyond the plain stride
      "[" + first + "," + bad + "]",                         // a record failure, second item
      "[" + first + "," + bad + ",]",                        // ... then a syntax error
      "[" + first + "," + first + "]",                       // a repeated timestamp
      "[" + first + "] x",                                   // text after the list
      "[" + first + "]\n\0x"s,                               // ... after a NUL byte
      "[]\0GARBAGE{{{"s,
      R"({"snapshots": [)" + first + "]}\0"s,                // the dict form, then a NUL
      R"({"snapshots": [)" + first + "]}",                   // the dict form
      "[]",
      "[" + first + "]\r\n\t ",                              // blanks after the list
  };
  // For each text, the streamed reader must match parsing the whole text and then reading the
  // record: same success, then the same value or the same error text.
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    auto streamed = MarketSnapshotStore::from_json_text(text);
    auto tree = record::parse_json(text);
    // A parse failure is turned into a KXError with to_kx_error, so both sides can be compared as
    // Result<MarketSnapshotStore>.
    auto whole = tree ? MarketSnapshotStore::from_record(*tree, record::Origin::Json)
                      : utils::Result<MarketSnapshotStore>(
                            std::unexpected(record::to_kx_error(tree.error())));
    ASSERT_EQ(streamed.has_value(), whole.has_value());
    if (whole) {
      EXPECT_EQ(streamed->to_json_value().value(), whole->to_json_value().value());
    } else {
      EXPECT_EQ(streamed.error().to_string(), whole.error().to_string());
    }
  }
  // A NUL byte does not end the text: what follows the list is refused as any other text is.
  for (const std::string& text : {cases[5], cases[6], cases[7], cases[8]}) {
    // Cases 5 to 8 have text after the list or dict: plain text, text after a NUL, garbage after
    // an empty list, and a NUL after the dict form.
    SCOPED_TRACE(text.substr(0, 80));
    auto trailing = MarketSnapshotStore::from_json_text(text);
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().to_string().find("; expected end of input"), std::string::npos);
  }
  // Column 3 is the NUL just after "[]", shown in the message as <U+0000>.
  EXPECT_EQ(MarketSnapshotStore::from_json_text(cases[7]).error().to_string(),
            "Deserialization error: parse error at line 1, column 3: syntax error while parsing "
            "value - invalid literal; last read: '[]<U+0000>'; expected end of input");
  // The failing snapshot's path, after a whole snapshot has been read at deeper paths.
  auto failed = MarketSnapshotStore::from_json_text(cases[2]);
  // For a bare list the path starts at the index, [1], without a "snapshots" prefix.
  EXPECT_ERR(failed, DeserializationErr,
             "[1].base_currency: invalid type: integer `5`, expected string or map");
}

// Stops `run` at each question it asks in turn, from the first to the last a whole run asks:
// every stop ends it with the interruption.
template <class Run>
void expect_stopped_wherever_asked(Run run) {
  // A first run with a host that never stops counts how many questions a whole run asks.
  test_support::StoppingHost never{std::numeric_limits<int>::max()};
  {
    // The scope installs the check only for this block, and is gone before the counted runs start.
    const utils::InterruptScope scope(&test_support::StoppingHost::check, &never);
    (void)run();
  }
  // At least one question is required; otherwise the loop below would check nothing.
  ASSERT_GT(never.asked, 0);
  // Each run gets a host that stops at question k, for every k up to the count, and each must end
  // with InterruptedErr. This runs the work about as many times as questions are asked.
  for (int stop_at = 1; stop_at <= never.asked; ++stop_at) {
    SCOPED_TRACE(fmt::format("stopped at question {} of {}", stop_at, never.asked));
    test_support::StoppingHost host{stop_at};
    const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
    EXPECT_ERR(run(), InterruptedErr, "run stopped at the caller's request");
  }
}

// A stopped reading of an archive is never read again the general way, nor reported as the
// failure a later snapshot has, nor as the refusal of what it read; a store stopped while it is written writes the same text after.
TEST(MarketSnapshotStore, AStoppedRunEndsReadingAndWritingTheArchive) {
  // The text of the two-snapshot store, read back below in several forms.
  const std::string text = ten_and_noon().to_json_text().value();
  // rfind finds the last "USD", which is the second snapshot's base currency.
  const std::size_t currency = text.rfind("\"USD\"");  // the second snapshot's base currency
  ASSERT_NE(currency, std::string::npos);
  // The second snapshot fails on its record, so stopping must win over that later failure.
  const std::string failing = text.substr(0, currency) + "5" + text.substr(currency + 5);
  record::Value list;
  parse(text, list);
  // The same list held under "snapshots" as a record value, for from_record's dict form.
  record::Value map = record::Value::object();
  map.add("snapshots", list);
  // The forms read the general way from the start: a list under "snapshots", and text with an
  // escape.
  const std::string mapped = "{\"snapshots\": " + text + "}";
  // Writes the second base currency with a JSON escape for its first letter, so the text still
  // means the same.
  const std::string escaped = text.substr(0, currency) + "\"\\u0055SD\"" + text.substr(currency + 5);
  // The first snapshot again at the end: refused after every snapshot was read, and what was read
  // is freed asking as reading does.
  record::Value repeated = list;
  // Appends a copy of the first snapshot, so the list is refused as a repeated timestamp only
  // after every item is read.
  repeated.items.push_back(list.items.front());
  const std::string repeated_text = record::to_json_text(repeated);
  const std::string path = ::testing::TempDir() + "stopped_archive.json";
  // Written in binary mode, so from_json_file reads exactly these bytes; the file is removed after
  // the run.
  std::ofstream(path, std::ios::binary) << text;

  using Store = MarketSnapshotStore;
  expect_stopped_wherever_asked([&] { return Store::from_json_text(text); });
  expect_stopped_wherever_asked([&] { return Store::from_json_text(failing); });
  expect_stopped_wherever_asked([&] { return Store::from_json_text(mapped); });
  expect_stopped_wherever_asked([&] { return Store::from_json_text(escaped); });
  expect_stopped_wherever_asked([&] { return Store::from_json_text(repeated_text); });
  expect_stopped_wherever_asked([&] { return Store::from_record(repeated, record::Origin::Json); });
  // The dict form and the escaped form both read back to a store that writes exactly the original
  // text.
  for (const std::string& same : {mapped, escaped}) {
    EXPECT_EQ(Store::from_json_text(same).value().to_json_text().value(), text);
  }
  expect_stopped_wherever_asked([&] { return Store::from_record(list, record::Origin::Json); });
  expect_stopped_wherever_asked([&] { return Store::from_record(map, record::Origin::Json); });
  expect_stopped_wherever_asked([&] { return Store::from_json_file(path); });
  std::remove(path.c_str());

  // Each time a new store, whose texts are made as it is written.
  Store store;
  // Each run assigns a fresh store, so nothing written by an earlier stopped run is reused;
  // afterwards the store must still write the same text.
  expect_stopped_wherever_asked([&] { return (store = ten_and_noon()).json_text_pieces(); });
  EXPECT_EQ(store.to_json_text().value(), text);
  expect_stopped_wherever_asked([&] { return (store = ten_and_noon()).to_json_text(); });
  EXPECT_EQ(store.to_json_text().value(), text);
  // These runs reuse the last store, whose texts have already been written.
  expect_stopped_wherever_asked([&] { return store.to_record(); });
  expect_stopped_wherever_asked([&] { return store.to_json_value(); });
  EXPECT_EQ(store.to_json_text().value(), text);
}

TEST(MarketSnapshotStore, PricingContextOfTheSelectedSnapshot) {
  MarketSnapshotStore store;
  auto snapshot = MarketSnapshot::from_context(at("2025-03-14T10:00:00Z"), market());
  ASSERT_OK(snapshot);
  ASSERT_OK(store.insert(std::move(*snapshot)));
  quotes::FixingStore fixings;
  // Previous at 16:00 picks the only snapshot, at 10:00, and the context takes the Bid level from
  // the selector.
  auto context = store.pricing_context(
      {at("2025-03-14T16:00:00Z"), Rule::Previous, quotes::Level::Bid}, fixings);
  ASSERT_OK(context);
  EXPECT_EQ(context->quote_level(), quotes::Level::Bid);
  EXPECT_EQ(context->snapshot_timestamp, at("2025-03-14T10:00:00Z"));
  EXPECT_TRUE(context->fixing_store().shares_with(fixings));
  // The three FX pairs from market() survive into the context.
  EXPECT_EQ(context->fx_store().size(), 3U);
}

TEST(SnapshotSelector, WritesTimestampRuleAndLevel) {
  // The record writer keeps the declared field order, while the JSON value sorts the keys. A
  // default selector uses Previous and Mid.
  const SnapshotSelector selector{at("2025-03-14T10:00:00Z"), Rule::Closest, quotes::Level::Ask};
  EXPECT_EQ(keys_of(record::write(selector)),
            (std::vector<std::string>{"timestamp", "rule", "level"}));
  const nlohmann::json value = selector.to_json_value();
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"level", "rule", "timestamp"}));
  EXPECT_EQ(value["timestamp"], "2025-03-14T10:00:00+00:00");
  EXPECT_EQ(value["rule"], "Closest");
  EXPECT_EQ(value["level"], "Ask");
  EXPECT_EQ(SnapshotSelector{}.rule, Rule::Previous);
  EXPECT_EQ(SnapshotSelector{}.level, quotes::Level::Mid);
}

}  // namespace
}  // namespace kestrix::core
