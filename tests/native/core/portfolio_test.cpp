// Portfolios, the accumulation of member results and cashflow summaries.
#include "core/portfolio.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/makeportfolioaccumulator.hpp"
#include "support/result.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using time::Date;
using K = Request::Kind;
using Named = CashflowKind::Named;

const Date kDate = Date::from_ymd(2025, 3, 14);

// A minimal member with identifier "m", the given date and an optional price, and no map or table.
EvaluationResults member(std::optional<double> price, Date date = kDate) {
  EvaluationResults r;
  r.evaluation_date = date;
  r.identifier = "m";
  r.price = price;
  return r;
}

// A member priced 1.0 with a sensitivity map. Labels and values may differ in length, to reach the
// mismatch check.
EvaluationResults with_map(std::vector<std::string> labels, std::vector<double> values) {
  return member(1.0).with_sensitivities(SensitivityMap{std::move(labels), std::move(values)});
}

PortfolioAccumulator accumulator(std::vector<Request> requests) {
  auto built = MakePortfolioAccumulator().with_requests(requests).build();
  EXPECT_OK(built);
  return std::move(*built);
}

// ---- Portfolio ------------------------------------------------------------------------------

struct IdentifierRow {
  const char* name;
  std::string identifier;
  std::vector<int> trades;
  const char* error;  // nullptr: accepted
};

class PortfolioMake : public ::testing::TestWithParam<IdentifierRow> {};

// The identifier is checked first: the BlanksAndNoTrades row, wrong in both, reports the
// identifier.
TEST_P(PortfolioMake, ChecksIdentifierThenTrades) {
  const IdentifierRow& row = GetParam();
  auto got = Portfolio<int>::make(row.identifier, row.trades);
  if (row.error == nullptr) {
    ASSERT_OK(got);
    EXPECT_EQ(got->identifier(), row.identifier);
    // Trades are kept as given, duplicates included, and the identifier keeps its surrounding
    // blanks.
    EXPECT_EQ(got->trades(), row.trades);
  } else {
    EXPECT_ERR(got, InvalidValueErr, row.error);
  }
}

// Identifiers made only of whitespace, ASCII or Unicode (ideographic and no-break spaces), count
// as empty.
const IdentifierRow kIdentifiers[] = {
    {"Empty", "", {1}, "A portfolio requires an identifier"},
    {"BlanksAndNoTrades", "  \t\n", {}, "A portfolio requires an identifier"},
    {"UnicodeSpace", "\u3000\u00a0", {1}, "A portfolio requires an identifier"},
    {"NoTrades", "book", {}, "A portfolio requires at least one trade"},
    {"KeptWithItsBlanks", " book A ", {1, 1, 2}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, PortfolioMake, ::testing::ValuesIn(kIdentifiers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Accumulator ----------------------------------------------------------------------------

TEST(PortfolioAccumulator, KeepsValueSensitivitiesAndCashflowsOnce) {
  // Only Cashflows, Value and Sensitivities are aggregated. Duplicates are dropped, the input
  // order is kept, and fair rate and ZSpread are left out.
  EXPECT_EQ(
      accumulator({K::Cashflows, K::Value, Request::fair_rate(0), K::Value, K::ZSpread}).requests(),
      (std::vector<Request>{K::Cashflows, K::Value}));

  // None of these is aggregated, yet accumulate still takes the member's date. The result stays
  // empty although the member had a price.
  PortfolioAccumulator yields = accumulator({K::YieldToMaturity, K::OAS, Request::fair_rate(1)});
  EXPECT_TRUE(yields.requests().empty());
  ASSERT_OK(yields.accumulate(with_map({"a"}, {1.0})));
  auto result = std::move(yields).into_evaluation_results("book");
  ASSERT_OK(result);
  EXPECT_EQ(result->evaluation_date, kDate);
  EXPECT_EQ(result->identifier, "book");
  EXPECT_FALSE(result->price);
  EXPECT_FALSE(result->sensitivities);
  EXPECT_FALSE(result->cashflows);
}

// Labels are merged, summed and sorted by byte value: "B" (0x42) before "a" (0x61), "a" before
// "ab". Worked: a = 2.0 + 3.0 = 5.0; the price 2.0 is 1.0 + 1.0.
TEST(PortfolioAccumulator, SensitivityLabelsInByteOrder) {
  PortfolioAccumulator acc = accumulator({K::Sensitivities, K::Value});
  ASSERT_OK(acc.accumulate(with_map({"b", "a"}, {1.0, 2.0})));
  ASSERT_OK(acc.accumulate(with_map({"a", "c", "B", "ab"}, {3.0, 4.0, 0.5, 0.25})));
  auto result = std::move(acc).into_evaluation_results("book");
  ASSERT_OK(result);
  ASSERT_TRUE(result->sensitivities);
  // Upper case before lower case, a prefix before its extensions.
  EXPECT_EQ(result->sensitivities->instrument_keys,
            (std::vector<std::string>{"B", "a", "ab", "b", "c"}));
  EXPECT_EQ(result->sensitivities->exposure, (std::vector<double>{0.5, 5.0, 0.25, 1.0, 4.0}));
  EXPECT_EQ(result->price, 2.0);
}

// Empty maps give a present but empty map, not an absent one.
TEST(PortfolioAccumulator, EmptyMapsGiveAnEmptyMap) {
  PortfolioAccumulator acc = accumulator({K::Sensitivities});
  ASSERT_OK(acc.accumulate(with_map({}, {})));
  auto result = std::move(acc).into_evaluation_results("book");
  ASSERT_OK(result);
  ASSERT_TRUE(result->sensitivities);
  EXPECT_TRUE(result->sensitivities->instrument_keys.empty());
}

// A member lacking an answer makes that answer absent for the whole portfolio.
TEST(PortfolioAccumulator, AnswerOneMemberLacksIsAbsent) {
  PortfolioAccumulator acc = accumulator({K::Value, K::Sensitivities, K::Cashflows});
  EvaluationResults first = with_map({"a"}, {1.0}).with_cashflows(CashflowsTable{});
  ASSERT_OK(acc.accumulate(first));
  ASSERT_OK(acc.accumulate(member(std::nullopt)));  // no price, no map, no table
  // Once unavailable, a malformed map is not even looked at.
  ASSERT_OK(acc.accumulate(with_map({"a", "b"}, {1.0, 2.0, 3.0})));
  auto result = std::move(acc).into_evaluation_results("book");
  ASSERT_OK(result);
  EXPECT_FALSE(result->price);
  EXPECT_FALSE(result->sensitivities);
  EXPECT_FALSE(result->cashflows);
}

TEST(PortfolioAccumulator, Failures) {
  PortfolioAccumulator acc = accumulator({K::Sensitivities});
  // Two labels with three values are refused.
  auto mismatched = acc.accumulate(with_map({"a", "b"}, {1.0, 2.0, 3.0}));
  EXPECT_ERR(mismatched, InvalidValueErr, "Mismatched sensitivity keys and values");

  // The dates are checked whatever the requests.
  PortfolioAccumulator none = accumulator({});
  ASSERT_OK(none.accumulate(member(1.0)));
  // A member dated one day later is refused even with no requests.
  auto dates = none.accumulate(member(1.0, kDate + 1));
  EXPECT_ERR(dates, InvalidValueErr, "Portfolio members have different evaluation dates");

  // With no member accumulated there is no date, so the result cannot be made.
  auto empty = accumulator({K::Value}).into_evaluation_results("book");
  EXPECT_ERR(empty, ValueNotSetErr, "Portfolio evaluation date");

  // Without with_requests, build fails.
  auto unbuilt = MakePortfolioAccumulator().build();
  EXPECT_ERR(unbuilt, ValueNotSetErr, "Portfolio requests");

  // Infinity and NaN are both refused, as a price and as a sensitivity.
  for (const double bad :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    PortfolioAccumulator values = accumulator({K::Value, K::Sensitivities});
    ASSERT_OK(values.accumulate(with_map({"a"}, {1.0})));
    auto price = values.accumulate(member(bad));
    EXPECT_ERR(price, InvalidValueErr, "Nonfinite aggregation result");
    auto sensitivity = values.accumulate(with_map({"a"}, {bad}));
    EXPECT_ERR(sensitivity, InvalidValueErr, "Nonfinite aggregation result");
    // A refused addition leaves the totals as they were.
    auto result = std::move(values).into_evaluation_results("book");
    ASSERT_OK(result);
    // 2.0 is the first member's 1.0 plus the third member's 1.0. That price was added although its
    // sensitivity was refused, while the exposure stays 1.0.
    EXPECT_EQ(result->price, 2.0);
    EXPECT_EQ(result->sensitivities->exposure, std::vector<double>{1.0});
  }
}

TEST(PortfolioAccumulator, PricesAreCompensatedSums) {
  PortfolioAccumulator acc = accumulator({K::Value});
  // Plain summing loses the 1.0: doubles near 1e16 are 2 apart, so 1e16 + 1.0 rounds back to 1e16.
  // The compensated sum keeps it.
  for (const double price : {1e16, 1.0, -1e16}) ASSERT_TRUE(acc.accumulate(member(price)));
  auto result = std::move(acc).into_evaluation_results("book");
  ASSERT_OK(result);
  EXPECT_EQ(result->price, 1.0);
}

// Rows of equal date, kind and currency are folded gross. The positives 100 + 60 = 160 share one
// row, and -40 stays in its own row rather than being netted.
TEST(PortfolioAccumulator, CashflowsFoldGross) {
  CashflowsTable a;
  a.add_cashflow(kDate + 30, Named::Redemption, 100, std::nullopt, 0.0, Currency::USD, std::nullopt,
                 std::nullopt, 0);
  CashflowsTable b = a;
  b.amount[0] = -40;
  CashflowsTable c = a;
  c.amount[0] = 60;
  PortfolioAccumulator acc = accumulator({K::Cashflows});
  for (CashflowsTable* t : {&a, &b, &c}) ASSERT_OK(acc.accumulate(member(1.0).with_cashflows(*t)));
  auto result = std::move(acc).into_evaluation_results("book");
  ASSERT_OK(result);
  ASSERT_TRUE(result->cashflows);
  EXPECT_EQ(result->cashflows->amount, (std::vector<double>{160, -40}));
}

// ---- Cashflow summary -----------------------------------------------------------------------

TEST(SummarizeCashflows, GroupsByDateAndCurrencyCode) {
  const Date june = Date::from_ymd(2024, 6, 30);
  const Date march = Date::from_ymd(2024, 3, 31);
  CashflowsTable t;
  const auto add = [&](Date d, Currency c, CashflowKind k, double amount) {
    t.add_cashflow(d, std::move(k), amount, std::nullopt, 0.0, c, std::nullopt, std::nullopt, 0);
  };
  add(june, Currency::USD, Named::FixedRateCoupon, 5.0);
  add(june, Currency::EUR, Named::Redemption, 100.0);
  add(june, Currency::USD, Named::Capital, 10.0);
  add(march, Currency::USD, Named::ConstantAmount, 1.0);
  // Groups are sorted by date, then by currency code. The three amount columns each take their own
  // kinds: the coupon goes to the first, redemption and capital to the second, the constant amount
  // to the third.
  auto got = summarize_cashflows(t);
  ASSERT_OK(got);
  EXPECT_EQ(*got, (std::vector<PortfolioCashflowForecast>{{march, Currency::USD, 0.0, 0.0, 1.0},
                                                          {june, Currency::EUR, 0.0, 100.0, 0.0},
                                                          {june, Currency::USD, 5.0, 10.0, 0.0}}));

  // Every kind in its class; codes as text (AUD before USD although USD is the first currency).
  CashflowsTable kinds;
  // Powers of two make each column's sum show which kinds it took.
  const double amounts[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  const CashflowKind all[] = {Named::FixedRateCoupon,
                              Named::FloatingRateCoupon,
                              Named::OptionEmbeddedCoupon,
                              Named::Redemption,
                              Named::Disbursement,
                              Named::ConstantAmount,
                              Named::OptionEmbeddedCashflow,
                              Named::Interest,
                              Named::Capital,
                              CashflowKind::other("interest")};
  for (std::size_t i = 0; i < 10; ++i) {
    kinds.add_cashflow(june, all[i], amounts[i], std::nullopt, 0.0, Currency::USD, std::nullopt,
                       std::nullopt, 0);
  }
  kinds.add_cashflow(june, Named::Capital, -3, std::nullopt, 0.0, Currency::AUD, std::nullopt,
                     std::nullopt, 0);
  auto classes = summarize_cashflows(kinds);
  ASSERT_OK(classes);
  // The columns are 135, 280 and 608. other("interest") lands with the third column, not with
  // Interest.
  EXPECT_EQ(*classes, (std::vector<PortfolioCashflowForecast>{
                          {june, Currency::AUD, 0.0, -3.0, 0.0},
                          {june, Currency::USD, 1 + 2 + 4 + 128, 8 + 16 + 256, 32 + 64 + 512}}));
}

TEST(SummarizeCashflows, EmptyAndNonFinite) {
  // An empty table gives an empty list, not an error.
  auto empty = summarize_cashflows(CashflowsTable{});
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());

  CashflowsTable t;
  t.add_cashflow(kDate, Named::Interest, 1e16, std::nullopt, 0.0, Currency::USD, std::nullopt,
                 std::nullopt, 0);
  t.add_cashflow(kDate, Named::Interest, 1.0, std::nullopt, 0.0, Currency::USD, std::nullopt,
                 std::nullopt, 0);
  t.add_cashflow(kDate, Named::Interest, -1e16, std::nullopt, 0.0, Currency::USD, std::nullopt,
                 std::nullopt, 0);
  // The 1e16, 1.0, -1e16 interest rows sum compensated to 1.0, as with prices.
  auto compensated = summarize_cashflows(t);
  ASSERT_OK(compensated);
  EXPECT_EQ(compensated->at(0).interest, 1.0);

  t.add_cashflow(kDate, Named::Capital, std::numeric_limits<double>::quiet_NaN(), std::nullopt, 0.0,
                 Currency::USD, std::nullopt, std::nullopt, 0);
  // One NaN amount fails the whole summary.
  auto nan = summarize_cashflows(t);
  EXPECT_ERR(nan, InvalidValueErr, "Nonfinite aggregation result");
}

}  // namespace
}  // namespace kestrix::core
