// The pricer protocol through a small zero-coupon pricer, the shared state operations, and index
// rates anchored to fixings or projected from curves.
#include "core/pricer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "ad/tape.hpp"
#include "core/marketdatahandling/forwardraterequest.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "marketfixtures.hpp"
#include "support/result.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;
using R = ConstructedElementRequest;
using K = Request::Kind;

const Date kToday = Date::from_ymd(2025, 1, 15);
// kMaturity is 730 days after kToday, which value_at uses as 730 / 365.
const Date kMaturity = Date::from_ymd(2027, 1, 15);

// One amount paid at maturity in a currency, valued in USD.
struct ZeroCoupon final : Discountable {
  [[nodiscard]] std::string identifier() const { return "ZC-1"; }
  [[nodiscard]] AssetClass asset_class() const override { return AssetClass::InterestRate; }
  // No index of its own. The discount policy chooses the curve; the sensitivity key EUR_COLL_1Y
  // shows it picks the collateral curve.
  [[nodiscard]] std::optional<MarketIndex> discount_index() const override { return std::nullopt; }
  [[nodiscard]] Currency currency() const override { return currency_; }
  // Paid at maturity in currency_ and converted to USD.
  double amount = 1e6;
  Currency currency_ = Currency::EUR;
  // When set, handle_sensitivities fails, to test how an error ends the evaluation.
  bool fail_sensitivities = false;
};

// Adds nothing to PricerState; it is the state type evaluate_protocol builds.
struct ZeroState : PricerState {};

class ZeroCouponPricer {
 public:
  // Returns nullopt when no policy is set or the policy refuses the trade, and evaluate then fails
  // with "Missing market data request". Otherwise it asks for one discount curve and the rate from
  // the trade's currency to USD.
  [[nodiscard]] std::optional<MarketDataRequest> market_data_request(
      const ZeroCoupon& trade) const {
    if (!policy_) return std::nullopt;
    auto index = policy_->accept(trade);
    if (!index) return std::nullopt;
    return MarketDataRequest{}
        .with_constructed_elements_request({R::discount_curve(*index)})
        .with_fx_request({{trade.currency(), Currency::USD, std::nullopt}});
  }
  void set_discount_policy(std::unique_ptr<DiscountPolicy> policy) { policy_ = std::move(policy); }

  [[nodiscard]] utils::Result<EvaluationResults> evaluate(const ZeroCoupon& trade,
                                                          std::span<const Request> requests,
                                                          const MarketDataProvider& market) const {
    ++evaluations;
    return evaluate_protocol<ZeroState>(*this, trade, requests, market);
  }

  // record_value records the lambda's Dual on the tape as the state's value. With the default
  // trade: 1e6 * 1.1 / (1 + 0.03 * 2) ≈ 1,037,735.85.
  [[nodiscard]] utils::Result<double> handle_value(const ZeroCoupon& trade,
                                                   ZeroState& state) const {
    ++values;
    return record_value(state, [&](ZeroState& s) -> utils::Result<ad::Dual> {
      KX_TRY(index, policy_->accept(trade));
      KX_TRY(element, s.get_discount_curve_element(index));
      KX_TRY(df, element->curve()->discount_factor(kMaturity));
      KX_TRY(fx, s.get_exchange_rate(trade.currency(), Currency::USD));
      ad::Dual v = trade.amount * df * fx;
      return v;
    });
  }

  [[nodiscard]] utils::Result<SensitivityMap> handle_sensitivities(const ZeroCoupon& trade,
                                                                   ZeroState& state) const {
    if (trade.fail_sensitivities)
      return std::unexpected(utils::KXError::unexpected("no sensitivities"));
    // Records the value first if no Value request did, so Sensitivities alone works without
    // reporting a price.
    if (!state.value) KX_CHECK(handle_value(trade, state));
    KX_TRY(index, policy_->accept(trade));
    KX_TRY(element, state.get_discount_curve_element(index));
    auto curve = element->curve();
    const Pillars* pillars[] = {&*curve};
    return sweep_sensitivities(state, pillars);
  }

  // Mutable because evaluate and the handlers are const. The tests read them to count calls.
  mutable int evaluations = 0;
  mutable int values = 0;

 private:
  std::unique_ptr<DiscountPolicy> policy_;
};

// Checks at compile time that the pricer fits the Pricer concept for ZeroCoupon.
static_assert(Pricer<ZeroCouponPricer, ZeroCoupon>);

// An EUR collateral curve at eur_rate, SOFR at 0.04, EUR/USD at 1.1 and an empty quote store.
PricingContext context(double eur_rate = 0.03) {
  ConstructedElementStore store;
  const MarketIndex coll = MarketIndex::collateral(Currency::EUR, Currency::USD);
  store.discount_curves.emplace(coll, testing::flat_curve(coll, kToday, eur_rate, "EUR_COLL_1Y"));
  store.discount_curves.emplace(MarketIndex::SOFR,
                                testing::flat_curve(MarketIndex::SOFR, kToday, 0.04, "SOFR_1Y"));
  quotes::FxStore fx;
  EXPECT_OK(fx.add_fx_rate(Currency::EUR, Currency::USD, 1.1));
  return PricingContext()
      .with_quote_store(quotes::QuoteStore(kToday))
      .with_fx_store(std::move(fx))
      .with_constructed_elements(std::move(store));
}

// A market that counts how often it is asked.
class CountingMarket final : public MarketDataProvider {
 public:
  // Holds a reference, so the view must outlive this market.
  explicit CountingMarket(const MarketView& view) : view_(view) {}
  [[nodiscard]] bool anchor_fixings() const override { return view_.anchor_fixings(); }
  [[nodiscard]] utils::Result<MarketData> handle_request(
      const MarketDataRequest& request) const override {
    ++asked;
    return view_.handle_request(request);
  }
  [[nodiscard]] time::Date evaluation_date() const override { return view_.evaluation_date(); }
  mutable int asked = 0;

 private:
  const MarketView& view_;
};

ZeroCouponPricer pricer(const PricingContext& c) {
  ZeroCouponPricer p;
  // The policy is built from the context's CSA policy.
  p.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(c.csa_policy()));
  return p;
}

// Closed-form value on the flat test curve: 1e6 * fx / (1 + r * t), with t = 730 / 365 = 2.
double value_at(double eur_rate, double fx_rate) {
  const double t = 730.0 / 365.0;
  return 1e6 * fx_rate / (1.0 + eur_rate * t);
}

TEST(PricerProtocol, ValueAndSensitivitiesFromOneSweep) {
  const PricingContext c = context();
  const MarketView view = MarketView::base(c);
  const ZeroCouponPricer p = pricer(c);
  // YieldToMaturity is not answered by this pricer; it comes back absent, not as an error.
  const std::vector<Request> requests{K::Value, K::Sensitivities, K::YieldToMaturity};
  auto got = p.evaluate(ZeroCoupon{}, requests, view);
  ASSERT_OK(got);
  EXPECT_EQ(got->identifier, "ZC-1");
  EXPECT_EQ(got->evaluation_date, kToday);
  ASSERT_TRUE(got->price);
  EXPECT_NEAR(*got->price, value_at(0.03, 1.1), 1e-8);
  EXPECT_FALSE(got->yield_to_maturity);
  ASSERT_TRUE(got->sensitivities);
  const SensitivityMap& map = *got->sensitivities;
  ASSERT_EQ(map.instrument_keys, (std::vector<std::string>{"EUR_COLL_1Y", "EUR/USD"}));
  const double h = 1e-6;
  // A central difference with h = 1e-6, about -1.958e6, within an absolute 1e-2.
  EXPECT_NEAR(map.exposure[0], (value_at(0.03 + h, 1.1) - value_at(0.03 - h, 1.1)) / (2 * h), 1e-2);
  // The value is linear in the rate, so its FX exposure is the value at a rate of 1: 1e6 / 1.06 ≈
  // 943,396.
  EXPECT_NEAR(map.exposure[1], value_at(0.03, 1.0), 1e-6);
  // The value is computed once although sensitivities needed it too.
  EXPECT_EQ(p.values, 1);
}

TEST(PricerProtocol, RequestListShapesTheResults) {
  const PricingContext c = context();
  const MarketView view = MarketView::base(c);
  CountingMarket market(view);
  const ZeroCouponPricer p = pricer(c);

  // An empty request list still asks the market once and returns only the identifier and date.
  auto empty = p.evaluate(ZeroCoupon{}, {}, market);
  ASSERT_OK(empty);
  EXPECT_EQ(market.asked, 1);
  EXPECT_EQ(empty->identifier, "ZC-1");
  EXPECT_FALSE(empty->price);
  EXPECT_FALSE(empty->sensitivities);

  // Sensitivities alone compute the value without reporting it.
  auto sensitivities = p.evaluate(ZeroCoupon{}, std::vector<Request>{K::Sensitivities}, market);
  ASSERT_OK(sensitivities);
  EXPECT_FALSE(sensitivities->price);
  EXPECT_TRUE(sensitivities->sensitivities);

  // Each Value records afresh.
  p.values = 0;
  // Two Value requests record twice.
  ASSERT_TRUE(p.evaluate(ZeroCoupon{}, std::vector<Request>{K::Value, K::Value}, market));
  EXPECT_EQ(p.values, 2);

  // The first failing answer ends the evaluation; nothing partial comes back.
  ZeroCoupon failing;
  failing.fail_sensitivities = true;
  // Value succeeds, then Sensitivities fails, and only the error comes back.
  auto failed = p.evaluate(failing, std::vector<Request>{K::Value, K::Sensitivities}, market);
  EXPECT_ERR(failed, UnexpectedErr, "no sensitivities");

  // Two fair-rate requests with different targets are refused.
  auto two = p.evaluate(ZeroCoupon{},
                        std::vector<Request>{Request::fair_rate(0), Request::fair_rate(1)}, market);
  EXPECT_ERR(two, InvalidValueErr, "Request one fair-rate target per evaluation");

  // Without a policy there is no market data request, so the evaluation fails.
  ZeroCouponPricer without_policy;
  auto missing = without_policy.evaluate(ZeroCoupon{}, std::vector<Request>{K::Value}, market);
  EXPECT_ERR(missing, InvalidValueErr, "Missing market data request");
}

TEST(PricerState, SharedOperations) {
  // Without market data every getter fails with one message, the FX sensitivities are empty, and
  // putting pillars on the tape does nothing.
  PricerState empty;
  const std::string_view no_market = "MarketDataResponse not available.";
  EXPECT_ERR(empty.get_discount_curve_element(MarketIndex::SOFR), NotFoundErr, no_market);
  EXPECT_ERR(empty.get_fixing(MarketIndex::SOFR, kToday), NotFoundErr, no_market);
  EXPECT_ERR(empty.get_exchange_rate(Currency::EUR, Currency::USD), NotFoundErr, no_market);
  EXPECT_TRUE(empty.get_fx_sensitivities()->empty());
  empty.put_pillars_on_tape();

  const PricingContext c = context();
  // Asks for the SOFR fixing one day before kToday with the flag set.
  auto data = MarketView::base(c).handle_request(
      MarketDataRequest{}
          .with_constructed_elements_request({R::discount_curve(MarketIndex::SOFR)})
          .with_fixings_request({{MarketIndex::SOFR, Date::from_ymd(2025, 1, 14), true}}));
  ASSERT_OK(data);
  PricerState state(std::move(*data));
  EXPECT_ERR(state.get_discount_curve_element(MarketIndex::ESTR), NotFoundErr,
             "Curve for index ESTR");
  EXPECT_ERR(state.get_dividend_curve_element(MarketIndex::ESTR), NotFoundErr,
             "Dividend curve for index ESTR");
  EXPECT_ERR(state.get_volatility_surface_element(MarketIndex::ESTR), NotFoundErr,
             "Volatility surface for index ESTR");
  EXPECT_ERR(state.get_fx_volatility_surface({Currency::EUR, Currency::USD}), NotFoundErr,
             "Volatility surface for FX pair EURUSD");
  // A fixing date that was not requested is not found.
  EXPECT_ERR(state.get_fixing(MarketIndex::SOFR, Date::from_ymd(2025, 1, 13)), NotFoundErr,
             "Fixing for index SOFR on date 2025-01-13 not found.");
  EXPECT_TRUE(state.get_fx_sensitivities()->empty());
  // Dropping the FX store changes the exchange-rate error to its own message.
  state.market_data->fx_store.reset();
  EXPECT_ERR(state.get_exchange_rate(Currency::EUR, Currency::USD), NotFoundErr,
             "FxStore not available.");
}

// The curves go on the tape in their map's order, which follows insertion: a different order must
// leave every value and sensitivity bit for bit the same.
TEST(PricerState, PillarOrderOnTheTapeChangesNoResult) {
  const MarketIndex coll = MarketIndex::collateral(Currency::EUR, Currency::USD);
  // Fills the same two curves in either order, records one value from both and sweeps both.
  const auto sweep = [&](bool sofr_first) {
    MarketData data;
    auto& curves = data.elements.discount_curves;
    const auto add = [&](const MarketIndex& index, double rate, std::string label) {
      curves.emplace(index, testing::flat_curve(index, kToday, rate, std::move(label)));
    };
    if (sofr_first) add(MarketIndex::SOFR, 0.04, "SOFR_1Y");
    add(coll, 0.03, "EUR_COLL_1Y");
    if (!sofr_first) add(MarketIndex::SOFR, 0.04, "SOFR_1Y");
    std::vector<MarketIndex> order;
    for (const auto& entry : curves) order.push_back(entry.first);
    PricerState state(std::move(data));
    auto value = record_value(state, [&](PricerState& s) -> utils::Result<ad::Dual> {
      KX_TRY(sofr, s.get_discount_curve_element(MarketIndex::SOFR));
      KX_TRY(euro, s.get_discount_curve_element(coll));
      KX_TRY(a, sofr->curve()->discount_factor(kMaturity));
      KX_TRY(b, euro->curve()->discount_factor(kMaturity));
      // Both curves get nonzero exposure, and SOFR appears in both terms.
      ad::Dual v = 1e6 * a * b + 3e5 * a;
      return v;
    });
    EXPECT_OK(value);
    auto sofr = (*state.get_discount_curve_element(MarketIndex::SOFR))->curve();
    auto euro = (*state.get_discount_curve_element(coll))->curve();
    const Pillars* pillars[] = {&*sofr, &*euro};
    auto map = sweep_sensitivities(state, pillars);
    EXPECT_OK(map);
    return std::tuple{order, value.value_or(0.0), *map};
  };
  const auto [order_a, value_a, map_a] = sweep(true);
  const auto [order_b, value_b, map_b] = sweep(false);
  ASSERT_NE(order_a, order_b);
  EXPECT_EQ(value_a, value_b);
  // The keys follow the pillar array passed in, not the map's order.
  EXPECT_EQ(map_a.instrument_keys, (std::vector<std::string>{"SOFR_1Y", "EUR_COLL_1Y"}));
  EXPECT_EQ(map_a.instrument_keys, map_b.instrument_keys);
  EXPECT_EQ(map_a.exposure, map_b.exposure);
}

// ---- Index rates ---------------------------------------------------------------------------

MarketData projection_market() {
  MarketData data;
  data.elements.discount_curves.emplace(
      MarketIndex::SOFR, testing::flat_curve(MarketIndex::SOFR, kToday, 0.04, "SOFR_1Y"));
  data.elements.discount_curves.emplace(
      MarketIndex::equity("ACME"),
      testing::flat_curve(MarketIndex::equity("ACME"), kToday, 0.04, "ACME"));
  data.fixings[MarketIndex::SOFR][Date::from_ymd(2025, 1, 14)] = 0.0431;
  return data;
}

TEST(ForwardRateRequest, AnchoredTheDayBeforeProjectedOnTheDay) {
  const MarketData market = projection_market();
  const Date start = Date::from_ymd(2025, 4, 15);
  const Date end = Date::from_ymd(2025, 7, 15);
  ForwardRateRequest request{MarketIndex::SOFR, Date::from_ymd(2025, 1, 14), start, end};

  ad::Tape::start_recording_fwd();
  // A fixing date before today with anchoring on returns the stored fixing. Since recording is on,
  // it comes back as a tape variable.
  auto anchored = request.resolve_index_rate(market, kToday, true);
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(anchored);
  EXPECT_EQ(anchored->value(), 0.0431);
  EXPECT_TRUE(anchored->has_node());

  // Simple compounding: (P(start)/P(end) - 1) over the Actual360 fraction.
  const auto df = [](Date d) {
    return 1.0 / (1.0 + 0.04 * (d.days_since_epoch() - kToday.days_since_epoch()) / 365.0);
  };
  // The period from start to end is 91 days.
  const double expected = (df(start) / df(end) - 1.0) / (91.0 / 360.0);
  // A fixing dated today is projected even with anchoring on.
  request.fixing_date = kToday;
  auto projected = request.resolve_index_rate(market, kToday, true);
  ASSERT_OK(projected);
  EXPECT_NEAR(projected->value(), expected, 1e-14);
  // With anchoring off, an old fixing date is projected; no fixing for it is ever looked up.
  request.fixing_date = Date::from_ymd(2020, 1, 2);
  auto unanchored = request.resolve_index_rate(market, kToday, false);
  ASSERT_OK(unanchored);
  EXPECT_NEAR(unanchored->value(), expected, 1e-14);
}

struct IndexRateRow {
  const char* name;
  ForwardRateRequest request;
  bool anchor;
  utils::ErrorKind kind;
  std::string text;
};

class IndexRateFailure : public ::testing::TestWithParam<IndexRateRow> {};

// Only the innermost error's kind and text are compared, so outer context added around it does not
// matter.
TEST_P(IndexRateFailure, Message) {
  auto got = GetParam().request.resolve_index_rate(projection_market(), kToday, GetParam().anchor);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().innermost().variant(), GetParam().kind);
  EXPECT_EQ(got.error().innermost().text(), GetParam().text);
}

const Date kApr = Date::from_ymd(2025, 4, 15);
const Date kJul = Date::from_ymd(2025, 7, 15);

// Projection needs a start and an end, with the end after the start, and a curve for a rate index.
// The equity index has a curve yet still fails on its kind, and an anchored past date needs its
// fixing.
const IndexRateRow kIndexRates[] = {
    {"MissingFixing",
     {MarketIndex::SOFR, Date::from_ymd(2025, 1, 13), kApr, kJul},
     true,
     utils::ErrorKind::NotFoundErr,
     "Missing SOFR fixing for 2025-01-13"},
    {"NoStart",
     {MarketIndex::SOFR, kToday, std::nullopt, std::nullopt},
     true,
     utils::ErrorKind::ValueNotSetErr,
     "Index observation start"},
    {"NoEnd",
     {MarketIndex::SOFR, kToday, kApr, std::nullopt},
     true,
     utils::ErrorKind::ValueNotSetErr,
     "Index observation end"},
    {"EmptyPeriod",
     {MarketIndex::SOFR, kToday, kApr, kApr},
     false,
     utils::ErrorKind::InvalidValueErr,
     "Index observation end must follow start"},
    {"NoCurve",
     {MarketIndex::ESTR, kToday, kApr, kJul},
     false,
     utils::ErrorKind::NotFoundErr,
     "Projection curve for ESTR"},
    {"NotARateIndex",
     {MarketIndex::equity("ACME"), kToday, kApr, kJul},
     false,
     utils::ErrorKind::InvalidValueErr,
     "Index is not rate index"},
};

INSTANTIATE_TEST_SUITE_P(Rows, IndexRateFailure, ::testing::ValuesIn(kIndexRates),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix::core
