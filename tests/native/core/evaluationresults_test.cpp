// Result records, requests and coupon details.
#include "core/evaluationresults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cashflowaggregation.hpp"
#include "core/request.hpp"
#include "support/result.hpp"
#include "utils/record.hpp"

namespace kestrix::core {
namespace {

using indices::MarketIndex;
using time::Date;
namespace record = utils::record;

struct AggregateRow {
  const char* name;
  std::vector<std::string> labels;
  std::vector<double> values;
  std::vector<std::string> expected_labels;
  std::vector<double> expected_values;
};

class Aggregate : public ::testing::TestWithParam<AggregateRow> {};

// Values under equal labels are summed, kept in first-appearance order, and compared
// case-sensitively. A label or value without a partner is dropped: Repeats gives A = 1 + 3 = 4 and
// B = 2, and MoreValuesThanLabels keeps only B = 1.
TEST_P(Aggregate, SumsEqualLabelsInFirstAppearanceOrder) {
  const AggregateRow& row = GetParam();
  const SensitivityMap out =
      SensitivityMap{}.with_instrument_keys(row.labels).with_exposure(row.values).aggregate();
  EXPECT_EQ(out.instrument_keys, row.expected_labels);
  EXPECT_EQ(out.exposure, row.expected_values);
}

const AggregateRow kAggregate[] = {
    {"Repeats", {"A", "B", "A"}, {1, 2, 3}, {"A", "B"}, {4, 2}},
    {"MoreLabelsThanValues", {"A", "B", "C"}, {1, 2}, {"A", "B"}, {1, 2}},
    {"MoreValuesThanLabels", {"B"}, {1, 2}, {"B"}, {1}},
    {"Empty", {}, {}, {}, {}},
    {"CaseMatters", {"a", "A"}, {1, 2}, {"a", "A"}, {1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Rows, Aggregate, ::testing::ValuesIn(kAggregate),
                         [](const auto& info) { return std::string(info.param.name); });

// The nine named kinds round-trip through text, and Capital, the last, has index 8. Text that
// names no kind exactly, lower case included, becomes a free-text kind with index 9, one past the
// named ones; the empty string is such a kind too.
TEST(CashflowKind, FromTextAndBack) {
  for (const char* text :
       {"FixedRateCoupon", "FloatingRateCoupon", "OptionEmbeddedCoupon", "Redemption",
        "Disbursement", "ConstantAmount", "OptionEmbeddedCashflow", "Interest", "Capital"}) {
    const CashflowKind kind = CashflowKind::from(text);
    ASSERT_NE(kind.named(), nullptr) << text;
    EXPECT_EQ(kind.to_string(), text);
    EXPECT_EQ(CashflowKind::from(kind.to_string()), kind);
  }
  EXPECT_EQ(CashflowKind::from("Capital").index(), 8U);
  const CashflowKind lower = CashflowKind::from("fixedratecoupon");
  EXPECT_EQ(lower.named(), nullptr);
  EXPECT_EQ(lower.to_string(), "fixedratecoupon");
  EXPECT_EQ(lower.index(), 9U);
  EXPECT_EQ(CashflowKind::from("").to_string(), "");
  EXPECT_EQ(CashflowKind::from(""), CashflowKind::other(""));
  // A free-text kind naming a named kind comes back named.
  EXPECT_EQ(CashflowKind::from(CashflowKind::other("Interest").to_string()),
            CashflowKind::Named::Interest);
}

// Fixed accrual dates from 15 Jan to 15 Apr 2025; only the notional and the optional rate vary.
CouponDetails details(double notional, std::optional<double> rate) {
  CouponDetails d;
  d.accrual_start = Date::from_ymd(2025, 1, 15);
  d.accrual_end = Date::from_ymd(2025, 4, 15);
  d.notional = notional;
  d.rate = rate;
  return d;
}

// Setting coupon details on an empty table does nothing, adding no row. Afterwards they attach to
// the last row only, and every column keeps one entry per row, leaving row 0's details empty.
TEST(CashflowsTable, CouponDetailsGoToTheLastRow) {
  CashflowsTable table;
  table.set_last_coupon_details(details(1, 0.01));
  EXPECT_EQ(table.size(), 0U);
  EXPECT_TRUE(table.coupon_details.empty());
  const Date pay = Date::from_ymd(2025, 4, 17);
  table.add_cashflow(pay, CashflowKind::Named::Redemption, 100.0, std::nullopt, 0.0,
                     currencies::Currency::EUR, std::nullopt, std::nullopt, 0);
  // The final three arguments fill the floorlet strike, caplet strike and leg index, as the checks
  // below confirm.
  table.add_cashflow(pay, CashflowKind::Named::FixedRateCoupon, 2.5, 0.01, 0.25,
                     currencies::Currency::EUR, 0.0, 0.05, 1);
  table.set_last_coupon_details(details(100, 0.01));
  ASSERT_EQ(table.size(), 2U);
  for (std::size_t column :
       {table.coupon_details.size(), table.cashflow_type.size(), table.amount.size(),
        table.fixing.size(), table.accrual_period.size(), table.currency.size(),
        table.floorlet_strike.size(), table.caplet_strike.size(), table.leg_index.size()}) {
    EXPECT_EQ(column, 2U);
  }
  EXPECT_FALSE(table.coupon_details[0]);
  ASSERT_TRUE(table.coupon_details[1]);
  EXPECT_EQ(table.coupon_details[1]->notional, 100);
  EXPECT_EQ(table.floorlet_strike[1], 0.0);
  EXPECT_EQ(table.caplet_strike[1], 0.05);
  EXPECT_EQ(table.leg_index[1], 1U);
}

// Each builder replaces what it sets, a list of a map or a table of the results, and leaves the
// rest as it was.
TEST(EvaluationResults, BuildersReplaceWhatTheySet) {
  EvaluationResults results;
  EXPECT_FALSE(results.sensitivities);
  EXPECT_FALSE(results.cashflows);
  // The second with_sensitivities replaces the whole map, and inside it the later
  // with_exposure({5}) replaces {1, 2}. with_cashflows then leaves the sensitivities in place.
  results = std::move(results)
                .with_sensitivities(SensitivityMap{}.with_instrument_keys({"A"}).with_exposure({1}))
                .with_sensitivities(SensitivityMap{}
                                        .with_exposure({1, 2})
                                        .with_instrument_keys({"B"})
                                        .with_exposure({5}));
  ASSERT_TRUE(results.sensitivities);
  EXPECT_EQ(results.sensitivities->instrument_keys, std::vector<std::string>{"B"});
  EXPECT_EQ(results.sensitivities->exposure, std::vector<double>{5});
  results = std::move(results).with_cashflows(CashflowsTable{});
  EXPECT_TRUE(results.cashflows);
  ASSERT_TRUE(results.sensitivities);
  EXPECT_EQ(results.sensitivities->instrument_keys, std::vector<std::string>{"B"});
}

// Any NaN or infinity, in the price or in any exposure, is refused. The error is prefixed with the
// trade's identifier; no price and no sensitivities passes.
TEST(EvaluationResults, CheckFiniteRefusesANonFiniteValueOrSensitivity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::optional<double> price;
    std::vector<double> exposure;
    bool refused;
  };
  const Row rows[] = {
      {"finite", 1.5, {0.0, -2.0}, false},
      {"no measures", std::nullopt, {}, false},
      {"nan value", nan, {1.0}, true},
      {"infinite value", -inf, {}, true},
      {"nan sensitivity", 1.0, {1.0, nan}, true},
      {"infinite sensitivity without value", std::nullopt, {inf}, true},
  };
  for (const Row& row : rows) {
    EvaluationResults results;
    results.identifier = "CAP-7";
    results.price = row.price;
    // A map is attached only for a non-empty exposure, with one "A" label per value.
    if (!row.exposure.empty()) {
      results.sensitivities =
          SensitivityMap{std::vector<std::string>(row.exposure.size(), "A"), row.exposure};
    }
    const auto checked = results.check_finite();
    ASSERT_EQ(checked.has_value(), !row.refused) << row.name;
    if (row.refused) {
      EXPECT_EQ(checked.error().to_string(),
                "evaluating trade CAP-7: Invalid value error: Nonfinite evaluation result")
          << row.name;
    }
  }
}

// An empty list and repeated non-fair-rate requests pass, but more than one fair-rate request is
// refused, whatever their targets or positions.
TEST(Request, ValidateCountsFairRates) {
  using K = Request::Kind;
  EXPECT_OK(Request::validate({}));
  EXPECT_TRUE(Request::validate(
      std::vector<Request>{K::Value, K::Value, Request::fair_rate(3), K::Cashflows}));
  for (const std::vector<Request>& list :
       {std::vector<Request>{Request::fair_rate(0), Request::fair_rate(0)},
        std::vector<Request>{K::Value, Request::fair_rate(0), K::Sensitivities,
                             Request::fair_rate(1)}}) {
    auto got = Request::validate(list);
    EXPECT_ERR(got, InvalidValueErr, "Request one fair-rate target per evaluation");
  }
  EXPECT_EQ(Request(K::OAS).to_string(), "OAS");
  EXPECT_EQ(Request::fair_rate(12).to_string(), "FairRate(12)");
}

// ---- Coupon details and identities -----------------------------------------------------------

TEST(CouponDetails, RecordForm) {
  // fixing_index is not the market_index key, so the index stays empty without an error; a null
  // spread and an absent payoff both read as empty.
  auto minimal = record::read_json_text<CouponDetails>(
      R"({"accrual_start": "2025-01-15", "accrual_end": "2025-04-15", "notional": 1e6,
          "day_counter": "Actual365", "fixing_index": "SOFR", "spread": null})");
  ASSERT_TRUE(minimal) << minimal.error().text;
  EXPECT_EQ(minimal->notional, 1e6);
  EXPECT_EQ(minimal->day_counter, time::DayCounter::Actual365);
  EXPECT_FALSE(minimal->market_index);
  EXPECT_FALSE(minimal->spread);
  EXPECT_FALSE(minimal->payoff);

  auto missing = record::read_json_text<CouponDetails>(
      R"({"accrual_start": "2025-01-15", "accrual_end": "2025-04-15"})");
  // day_counter is absent too, yet the message names only notional.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "missing field `notional`");

  auto floating = record::read_json_text<CouponDetails>(
      R"({"accrual_start": "2025-01-15", "accrual_end": "2025-04-15", "notional": 1, "day_counter": "Actual360",
          "market_index": "SOFR", "spread": 0.001})");
  ASSERT_TRUE(floating);
  EXPECT_EQ(floating->market_index, MarketIndex(MarketIndex::SOFR));
  EXPECT_EQ(floating->spread, 0.001);
}

TEST(CouponDetails, WithFloatingRateReplacesIndexAndSpread) {
  // The later with_floating_rate replaces both index and spread, while with_forward_index sets a
  // field of its own.
  const CouponDetails d = details(1, std::nullopt)
                              .with_floating_rate(MarketIndex::ESTR, 0.01)
                              .with_floating_rate(MarketIndex::SOFR, 0.02)
                              .with_forward_index(MarketIndex::SOFRCompounded);
  EXPECT_EQ(d.market_index, MarketIndex(MarketIndex::SOFR));
  EXPECT_EQ(d.spread, 0.02);
  EXPECT_EQ(d.forward_index, MarketIndex(MarketIndex::SOFRCompounded));
}

// The identity ignores the notional and compares the rate by its bits: 0.0 and -0.0 differ, NaN
// equals itself, and no rate differs from 0.0. So the set of three holds two, since its first two
// differ only in notional.
TEST(CouponIdentity, NotionalIgnoredRateByBits) {
  const auto id = [](double notional, std::optional<double> rate) {
    return CouponIdentity::of(details(notional, rate));
  };
  EXPECT_EQ(id(1, 0.01), id(2, 0.01));
  EXPECT_EQ(id(1, 0.01).hash(), id(2, 0.01).hash());
  EXPECT_NE(id(1, 0.0), id(1, -0.0));
  EXPECT_EQ(id(1, std::nullopt), id(1, std::nullopt));
  EXPECT_NE(id(1, std::nullopt), id(1, 0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(id(1, nan), id(1, nan));
  std::unordered_set<CouponIdentity> seen{id(1, 0.01), id(5, 0.01), id(1, 0.02)};
  EXPECT_EQ(seen.size(), 2U);
  // Adding an index, even with a zero spread, changes the identity.
  CouponDetails other_index = details(1, 0.01).with_floating_rate(MarketIndex::SOFR, 0.0);
  EXPECT_NE(CouponIdentity::of(other_index), id(1, 0.01));
}

}  // namespace
}  // namespace kestrix::core
