// The portfolio pricer: the reduced member requests, sums of prices and sensitivities, and the
// member named in every failure; and a portfolio of FX forwards through their own pricer.
#include "pricers/portfoliopricer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/collateral.hpp"
#include "pricermarket.hpp"
#include "pricers/fx/fxforwardpricer.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using namespace testing;
using K = core::Request::Kind;

// A member whose result is given: the price, one sensitivity row, the date; or a failure.
struct Member {
  std::string identifier;
  std::optional<double> price;
  time::Date date = kToday;
  bool fails = false;
};

// Answers with the member's own numbers and remembers the requests it saw.
struct StubPricer {
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const Member& member, std::span<const core::Request> requests,
      const core::MarketDataProvider&) const {
    seen->emplace_back(requests.begin(), requests.end());
    if (member.fails)
      return std::unexpected(utils::KXError::invalid_value("cannot price " + member.identifier));
    core::EvaluationResults results;
    results.identifier = member.identifier;
    results.evaluation_date = member.date;
    for (const core::Request& r : requests) {
      if (r.kind() == K::Value) results.price = member.price;
      if (r.kind() == K::Sensitivities && member.price) {
        results = std::move(results).with_sensitivities(
            core::SensitivityMap{}.with_instrument_keys({"R_1Y"}).with_exposure(
                {*member.price / 10.0}));
      }
    }
    return results;
  }
  std::shared_ptr<std::vector<std::vector<core::Request>>> seen =
      std::make_shared<std::vector<std::vector<core::Request>>>();
};

core::Portfolio<Member> portfolio(std::vector<Member> members) {
  return *core::Portfolio<Member>::make("BOOK", std::move(members));
}

class PortfolioPricerTest : public ::testing::Test {
 protected:
  core::PricingContext context_ = MarketBuilder().context();
  core::MarketView view_ = core::MarketView::base(context_);
  StubPricer stub_;
  PortfolioPricer<StubPricer> pricer_{stub_};
};

// Fair-rate requests never reach the members, and repeated kinds reach them once, in the order
// they first appear. The combined result carries the portfolio's identifier "BOOK" rather than any
// member's.
TEST_F(PortfolioPricerTest, MembersGetTheReducedRequests) {
  struct Case {
    std::vector<core::Request> asked;
    std::vector<core::Request> passed;
  };
  // First case: Value and fair_rate(0) reach each member as Value alone. Second case:
  // Sensitivities, Value, Sensitivities reach them as Sensitivities, Value.
  const std::vector<Case> cases{
      {{K::Value, core::Request::fair_rate(0)}, {K::Value}},
      {{K::Sensitivities, K::Value, K::Sensitivities}, {K::Sensitivities, K::Value}},
  };
  for (const Case& c : cases) {
    // Cleared per case, so the size check below counts only this evaluation's calls: one per
    // member.
    stub_.seen->clear();
    // Members A at 1.0 and B at 2.0, so the summed price is 1.0 + 2.0 = 3.0 whichever requests are
    // passed on.
    auto got = pricer_.evaluate(portfolio({{"A", 1.0}, {"B", 2.0}}), c.asked, view_);
    ASSERT_OK(got);
    EXPECT_EQ(got->identifier, "BOOK");
    // A fair rate was asked for in the first case, yet the combined result never has one.
    EXPECT_FALSE(got->fair_rate);
    ASSERT_EQ(stub_.seen->size(), 2u);
    EXPECT_EQ(stub_.seen->front(), c.passed);
    EXPECT_EQ(*got->price, 3.0);
  }
  stub_.seen->clear();
  // Two fair-rate targets are refused before any member is evaluated, which is why the record
  // stays empty.
  auto two = pricer_.evaluate(
      portfolio({{"A", 1.0}}),
      std::vector<core::Request>{core::Request::fair_rate(0), core::Request::fair_rate(1)}, view_);
  EXPECT_ERR(two, InvalidValueErr, "Request one fair-rate target per evaluation");
  EXPECT_TRUE(stub_.seen->empty());
}

// Two members with the same identifier are both counted. Price: 1.5 + 1.5 = 3.0. Their single rows
// under "R_1Y" merge to 0.15 + 0.15 = 0.3.
TEST_F(PortfolioPricerTest, SumsAndGaps) {
  auto twice = pricer_.evaluate(portfolio({{"A", 1.5}, {"A", 1.5}}),
                                std::vector<core::Request>{K::Value, K::Sensitivities}, view_);
  ASSERT_OK(twice);
  EXPECT_EQ(*twice->price, 3.0);
  // Near rather than equal, because 1.5 / 10 is not exact in binary.
  EXPECT_NEAR(twice->sensitivities->exposure.at(0), 0.3, 1e-15);
  // A member without a price leaves the combined price absent, not zero.
  auto no_price = pricer_.evaluate(portfolio({{"A", std::nullopt}}),
                                   std::vector<core::Request>{K::Value}, view_);
  ASSERT_OK(no_price);
  EXPECT_FALSE(no_price->price);
}

// Member numbers count from 1, so B is member 2.
TEST_F(PortfolioPricerTest, FailuresNameTheMember) {
  stub_.seen->clear();
  // Evaluation stops at the failing member: C is never called, and the record holds two request
  // lists.
  auto failed = pricer_.evaluate(portfolio({{"A", 1.0}, {"B", 2.0, kToday, true}, {"C", 3.0}}),
                                 std::vector<core::Request>{K::Value}, view_);
  // The member's own error is kept as the source of a Context error.
  ASSERT_ERR(failed, Context, "pricing portfolio member 2");
  EXPECT_EQ(failed.error().source()->to_string(), "Invalid value error: cannot price B");
  EXPECT_EQ(stub_.seen->size(), 2u);

  // Every member prices, but B is dated a day later. The failure comes at aggregation and names
  // both the number and the identifier.
  auto dates = pricer_.evaluate(portfolio({{"A", 1.0}, {"B", 2.0, kToday + 1}}),
                                std::vector<core::Request>{K::Value}, view_);
  ASSERT_ERR(dates, Context, "aggregating portfolio member 2 (B)");
  EXPECT_EQ(dates.error().source()->to_string(),
            "Invalid value error: Portfolio members have different evaluation dates");
}

// The portfolio result must equal the hand-made sum of each trade priced alone by the same
// FxForwardPricer.
TEST(PortfolioPricer, FxForwardsThroughTheirOwnPricer) {
  // Flat EUR curve at 2% and flat USD curve at 5%, with EUR/USD spot at 1.1.
  const MarketIndex eur = MarketIndex::collateral(Currency::EUR, Currency::USD);
  const MarketIndex usd = MarketIndex::collateral(Currency::USD, Currency::USD);
  MarketBuilder market;
  market.curve(eur, "EUR", {0.02, 0.02, 0.02})
      .curve(usd, "USD", {0.05, 0.05, 0.05})
      .fx(Currency::EUR, Currency::USD, 1.1);
  const auto context = market.context();
  const auto view = core::MarketView::base(context);
  FxForwardPricer member;
  // Every trade is discounted on the USD collateral curve in USD.
  member.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(usd, Currency::USD));
  // Strike `price`, identifier "F" plus std::to_string(price) (1.12 gives "F1.120000"), delivery
  // 365 days after kToday on Actual360, notional 1e6.
  auto forward = [](double price, core::Side side) {
    return instruments::FxForwardTrade{
        instruments::FxForward(price, std::nullopt, "F" + std::to_string(price),
                               instruments::Deliverable{}, kToday + 365,
                               time::DayCounter::Actual360, Currency::EUR, Currency::USD),
        1e6, kToday, side};
  };
  // A long receive at 1.12 against a pay short at 1.15, so the prices partly offset.
  const std::vector<instruments::FxForwardTrade> trades{forward(1.12, core::Side::LongReceive),
                                                        forward(1.15, core::Side::PayShort)};
  const std::vector<core::Request> requests{K::Value, K::Sensitivities};
  double price = 0.0;
  std::map<std::string, double> rows;
  // Reference totals: prices are summed, and exposures are summed per instrument key into `rows`.
  for (const auto& t : trades) {
    auto one = member.evaluate(t, requests, view);
    ASSERT_OK(one);
    price += *one->price;
    for (std::size_t i = 0; i < one->sensitivities->instrument_keys.size(); ++i) {
      rows[one->sensitivities->instrument_keys[i]] += one->sensitivities->exposure[i];
    }
  }
  // The template argument is a reference type, and the pricer is built from `member` with the
  // discount policy set above.
  const PortfolioPricer<const FxForwardPricer&> pricer(member);
  auto got = pricer.evaluate(*core::Portfolio<instruments::FxForwardTrade>::make("FX", trades),
                             requests, view);
  ASSERT_OK(got);
  EXPECT_NEAR(*got->price, price, 1e-9);
  // The combined map must hold each distinct key once.
  ASSERT_EQ(got->sensitivities->instrument_keys.size(), rows.size());
  // Rows are matched by key, so their order may differ from `rows`. rows.at throws on a key absent
  // from the reference.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(got->sensitivities->exposure[i], rows.at(got->sensitivities->instrument_keys[i]),
                1e-9);
  }
}

}  // namespace
}  // namespace kestrix::pricers
