// Variable indexing: slots across events, payment numbers, and each event's market requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/visitors/varindexer.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;

const Date kD1 = Date::from_ymd(2025, 3, 31);
const Date kD2 = Date::from_ymd(2025, 6, 30);

// Keeps the stream with its indexer, because indexing writes slots into the stream's nodes and
// tests read them back.
struct Indexed {
  EventStream stream;
  VarIndexer indexer;
  utils::Result<void> result;
};

// Indexes with SOFR as the local market index and `local` as the local currency. The result is
// kept, not asserted, so refusal tests can inspect the partial state.
Indexed index_script(std::vector<CodedEvent> coded, std::optional<Currency> local = Currency::USD) {
  auto stream = EventStream::try_from(coded);
  EXPECT_OK(stream);
  Indexed out{std::move(*stream), VarIndexer().with_local_market_index(MarketIndex::SOFR), {}};
  out.indexer.local_currency = local;
  out.result = out.indexer.visit_events(out.stream);
  return out;
}

const Node& statement(const Indexed& s, std::size_t event, std::size_t i) {
  return s.stream.events[event].node.children()[i];
}

// A default indexer has no records, no event date, no currency and no payments, and its market
// index is other("local").
TEST(VarIndexer, NewIndexerDefaults) {
  VarIndexer v;
  EXPECT_TRUE(v.requests.empty());
  EXPECT_FALSE(v.event_date || v.local_currency);
  EXPECT_EQ(v.payment_count, 0u);
  EXPECT_EQ(v.local_market_index, MarketIndex::other("local"));
}

TEST(VarIndexer, VariablesKeepOneSlotAcrossEvents) {
  // Variable slots follow the first appearance across the whole stream (x 0, y 1, z 2). Assigning
  // x again in the second event reuses slot 0.
  auto s =
      index_script({{"x = 1;\ny = x;", kD1}, {"x = 2;\nfor y in range(0, 2) { z = y; }", kD2}});
  ASSERT_OK(s.result);
  EXPECT_EQ(statement(s, 0, 0).children()[0].slot, 0u);
  EXPECT_EQ(statement(s, 0, 1).children()[0].slot, 1u);
  EXPECT_EQ(statement(s, 0, 1).children()[1].slot, 0u);
  EXPECT_EQ(statement(s, 1, 0).children()[0].slot, 0u);
  const Node& loop = statement(s, 1, 1);
  EXPECT_EQ(loop.slot, 1u);  // the loop variable shares y's slot
  // z is assigned inside the loop body and gets the next new slot.
  EXPECT_EQ(loop.children()[0].children()[0].slot, 2u);
  EXPECT_EQ(s.indexer.get_variable_indexes(),
            (std::unordered_map<std::string, std::size_t>{{"x", 0}, {"y", 1}, {"z", 2}}));
}

TEST(VarIndexer, RequestSlotsCountWithinEachEvent) {
  // Request slots restart at 0 in each event and are counted per kind. Every call takes a slot,
  // even a repeated one: the two identical Df calls get 0 and 1.
  auto s = index_script(
      {{"a = Df(\"2030-01-01\") + Df(\"2030-01-01\");\nb = Df(\"2031-01-01\", \"ESTR\");", kD1},
       {"a = Df(\"2030-01-01\") + RateIndex(\"EURIBOR6m\", \"2025-07-01\", \"2026-01-01\");",
        kD2}});
  ASSERT_OK(s.result);
  const Node& sum = statement(s, 0, 0).children()[1];
  EXPECT_EQ(sum.children()[0].slot, 0u);
  EXPECT_EQ(sum.children()[1].slot, 1u);
  EXPECT_EQ(statement(s, 0, 1).children()[1].slot, 2u);
  const Node& second = statement(s, 1, 0).children()[1];
  EXPECT_EQ(second.children()[0].slot, 0u);
  // The second event's RateIndex is the first forward request, so its slot is 0, just like its
  // first Df.
  EXPECT_EQ(second.children()[1].slot, 0u);
  ASSERT_EQ(s.indexer.requests.size(), 2u);
  const Date y30 = Date::from_ymd(2030, 1, 1);
  // A Df with no index argument uses the local market index, SOFR.
  EXPECT_EQ(s.indexer.requests[0].discount_requests,
            (std::vector<core::DiscountRequest>{{MarketIndex::SOFR, y30},
                                                {MarketIndex::SOFR, y30},
                                                {MarketIndex::ESTR, Date::from_ymd(2031, 1, 1)}}));
  EXPECT_FALSE(s.indexer.requests[0].has_payment);
  const Date start = Date::from_ymd(2025, 7, 1);
  EXPECT_EQ(s.indexer.requests[1].forward_requests,
            (std::vector<core::ForwardRateRequest>{
                {MarketIndex::EURIBOR6m, start, start, Date::from_ymd(2026, 1, 1)}}));
}

TEST(VarIndexer, PaymentsAreNumberedAcrossEventsWithTheirRequests) {
  // Payments are numbered across events: 0, 1, 2. Each payment adds a discount request to its pay
  // date (the event date when `on` is absent), and an FX request when it has a currency. A bare
  // `pays 1` gets no FX slot.
  auto s = index_script(
      {{"pays 1;", kD1}, {"pays 2 on \"2025-07-02\" in \"EUR\";\ntotal pays 3 in \"USD\";", kD2}});
  ASSERT_OK(s.result);
  const Node& p0 = statement(s, 0, 0);
  const Node& p1 = statement(s, 1, 0);
  // The `total pays` payment sits deeper in the statement's tree.
  const Node& p2 = statement(s, 1, 1).children()[1].children()[1];
  EXPECT_EQ(p0.payment_slot(), 0u);
  EXPECT_EQ(p1.payment_slot(), 1u);
  EXPECT_EQ(p2.payment_slot(), 2u);
  EXPECT_EQ(s.indexer.payment_count, 3u);
  EXPECT_EQ(p0.discount_slot(), 0u);
  EXPECT_FALSE(p0.fx_slot().has_value());
  EXPECT_EQ(p1.discount_slot(), 0u);
  EXPECT_EQ(p1.fx_slot(), 0u);
  EXPECT_EQ(p2.discount_slot(), 1u);
  EXPECT_EQ(p2.fx_slot(), 1u);
  EXPECT_TRUE(s.indexer.requests[0].has_payment);
  EXPECT_TRUE(s.indexer.requests[1].has_payment);
  EXPECT_EQ(s.indexer.requests[0].discount_requests,
            (std::vector<core::DiscountRequest>{{MarketIndex::SOFR, kD1}}));
  const Date paid = Date::from_ymd(2025, 7, 2);
  EXPECT_EQ(
      s.indexer.requests[1].discount_requests,
      (std::vector<core::DiscountRequest>{{MarketIndex::SOFR, paid}, {MarketIndex::SOFR, kD2}}));
  // (value of the payment currency, in the local currency, at the pay date); also for USD itself.
  EXPECT_EQ(s.indexer.requests[1].fx_requests,
            (std::vector<core::FxRequest>{{Currency::EUR, Currency::USD, paid},
                                          {Currency::USD, Currency::USD, kD2}}));
}

TEST(VarIndexer, SpotsBecomeFxOrSpotRequests) {
  // A currency code becomes an FX request against the local currency at the event date, while
  // another name becomes an equity spot request. Slots count per kind, so JPY takes FX slot 1 and
  // SX5E takes spot slot 0.
  auto s = index_script(
      {{"a = Spot(\"EUR\") + Spot(\"JPY\", \"USD\", \"2025-03-31\");\nb = Spot(\"SX5E\");", kD1}});
  ASSERT_OK(s.result);
  const auto& r = s.indexer.requests[0];
  EXPECT_EQ(r.fx_requests, (std::vector<core::FxRequest>{{Currency::EUR, Currency::USD, kD1},
                                                         {Currency::JPY, Currency::USD, kD1}}));
  EXPECT_EQ(r.spot_requests, (std::vector<core::SpotRequest>{{MarketIndex::equity("SX5E"), kD1}}));
  EXPECT_EQ(statement(s, 0, 0).children()[1].children()[1].slot, 1u);
  EXPECT_EQ(statement(s, 0, 1).children()[1].slot, 0u);
}

struct Refusal {
  const char* name;
  const char* code;
  std::optional<Currency> local;
  const char* message;  // the display text of the error the event's context wraps
};

class VarIndexerRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(VarIndexerRefusal, IsWrappedWithTheEventDate) {
  // The first event is indexed successfully, so the failure in the second event shows the wrapping
  // with that event's date. The inner error stays reachable as the source.
  auto s = index_script({{"x = 1;", kD1}, {GetParam().code, kD2}}, GetParam().local);
  ASSERT_ERR(s.result, Context, "indexing script event dated 2025-06-30");
  EXPECT_EQ(s.result.error().source()->to_string(), GetParam().message);
  EXPECT_EQ(s.indexer.requests.size(), 2u);  // the records written so far stay
}

const Refusal kRefusals[] = {
    // The model values the first currency in the script currency at the event date only.
    {"SpotNotInScriptCurrency", "x = Spot(\"EUR\", \"JPY\");", Currency::USD,
     "Invalid value error: FX spot EUR/JPY must be quoted in the script currency USD"},
    {"DefaultCounterNotScriptCurrency", "x = Spot(\"EUR\");", Currency::EUR,
     "Invalid value error: FX spot EUR/USD must be quoted in the script currency EUR"},
    {"SpotDatedOffItsEvent", "x = Spot(\"SX5E\", \"2025-01-31\");", Currency::USD,
     "Invalid value error: Spot observation date 2025-01-31 differs from the event date "
     "2025-06-30"},
    {"FxSpotDatedOffItsEvent", "x = Spot(\"EUR\", \"USD\", \"2025-07-01\");", Currency::USD,
     "Invalid value error: Spot observation date 2025-07-01 differs from the event date "
     "2025-06-30"},
    {"PaymentCurrencyWithoutLocal", "pays 1 in \"EUR\";", std::nullopt,
     "Value not set error: Local currency is not set"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, VarIndexerRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VarIndexer, SpotDatedOnItsEventIsAccepted) {
  // Explicit dates equal to the event date are accepted and produce an ordinary FX request.
  auto s = index_script(
      {{"x = Spot(\"EUR\", \"USD\", \"2025-06-30\") + Spot(\"SX5E\", \"2025-06-30\");", kD2}});
  ASSERT_OK(s.result);
  EXPECT_EQ(s.indexer.requests[0].fx_requests,
            (std::vector<core::FxRequest>{{Currency::EUR, Currency::USD, kD2}}));
}

TEST(VarIndexer, MissingStateOutsideTheEventWalk) {
  // Visiting a node directly skips the event walk, so state it normally sets is missing. A dated
  // spot with no event date, a Df with no request record, and a Df after resetting the local index
  // each fail.
  auto spot = Node::try_from("x = Spot(\"SX5E\", \"2025-01-31\");").value();
  VarIndexer no_date;
  no_date.requests.emplace_back();
  EXPECT_ERR(no_date.visit(spot), ValueNotSetErr, "Event date is not set");

  auto df = Node::try_from("x = Df(\"2030-01-01\");").value();
  VarIndexer no_record;
  EXPECT_ERR(no_record.visit(df), NotFoundErr, "No market requests found");
  VarIndexer no_index;
  no_index.local_market_index.reset();
  no_index.requests.emplace_back();
  EXPECT_ERR(no_index.visit(df), ValueNotSetErr, "Local market index is not set");
}

TEST(VarIndexer, SecondRunAddsNothingAndKeepsNumbers) {
  // A second indexer over the annotated stream leaves the nodes unchanged and adds no market
  // requests. It still flags and counts payments and finds the same variable map.
  auto s = index_script({{"a = Df(\"2030-01-01\");\npays a in \"EUR\";", kD1},
                         {"b = Spot(\"SX5E\");\npays b;", kD2}});
  ASSERT_OK(s.result);
  const EventStream annotated = s.stream;
  VarIndexer again;
  again.local_currency = Currency::USD;
  ASSERT_OK(again.visit_events(s.stream));
  EXPECT_EQ(s.stream.events[0].node, annotated.events[0].node);
  EXPECT_EQ(s.stream.events[1].node, annotated.events[1].node);
  for (const auto& r : again.requests) {
    EXPECT_TRUE(r.discount_requests.empty() && r.fx_requests.empty() && r.spot_requests.empty());
    EXPECT_TRUE(r.has_payment);
  }
  EXPECT_EQ(again.payment_count, 2u);
  EXPECT_EQ(again.get_variable_indexes(), s.indexer.get_variable_indexes());
}

}  // namespace
}  // namespace kestrix::scripting
