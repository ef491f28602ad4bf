// Discount policies: the single-curve CSA policy and the fixed-income policy.
#include "core/collateral.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/result.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using indices::MarketIndex;

struct Trade final : Discountable {
  Trade(AssetClass c, Currency ccy, std::optional<MarketIndex> own = std::nullopt)
      : asset_class_(c), currency_(ccy), own_(std::move(own)) {}
  [[nodiscard]] AssetClass asset_class() const override { return asset_class_; }
  // Returns the trade's own index, which the fixed-income policy may take ahead of its currency
  // mapping, depending on the policy's flag.
  [[nodiscard]] std::optional<MarketIndex> discount_index() const override { return own_; }
  [[nodiscard]] Currency currency() const override { return currency_; }
  AssetClass asset_class_;
  Currency currency_;
  std::optional<MarketIndex> own_;
};

// The accepted index as text; a refusal fails the test.
std::string accepted(const DiscountPolicy& policy, const Discountable& trade) {
  auto got = policy.accept(trade);
  EXPECT_OK(got);
  // On a refusal this returns an empty string, so the caller's equality check also fails beside
  // the EXPECT_OK failure.
  return got ? got->to_string() : std::string();
}

// The CSA policy discounts a trade in its collateral currency on the policy's index, and a trade
// in any other currency on a collateral index shown as COLL:<trade currency>/<collateral
// currency>; the FX trade's own ESTR index is passed over, and asset classes Other and Fx are
// accepted as well as InterestRate.
TEST(SingleCurveCSADiscountPolicy, CollateralIndexOfForeignCurrencies) {
  const SingleCurveCSADiscountPolicy policy(MarketIndex::SOFR, Currency::USD);
  EXPECT_EQ(accepted(policy, Trade(AssetClass::InterestRate, Currency::USD)), "SOFR");
  EXPECT_EQ(accepted(policy, Trade(AssetClass::Fx, Currency::EUR, MarketIndex::ESTR)),
            "COLL:EUR/USD");
  // Compares index values rather than text: collateral(EUR, USD) is the index whose text is
  // COLL:EUR/USD.
  EXPECT_EQ(policy.accept(Trade(AssetClass::Other, Currency::EUR)).value(),
            MarketIndex::collateral(Currency::EUR, Currency::USD));
  // Only the policy's own index is listed; the collateral indices it derives per currency are not.
  ASSERT_EQ(policy.discount_indices().size(), 1U);
  EXPECT_EQ(policy.discount_indices()[0], MarketIndex::SOFR);
}

struct FixedIncomeRow {
  const char* name;
  bool prefer;
  AssetClass asset_class;
  Currency currency;
  std::optional<MarketIndex> own;
  // Empty when the row expects a refusal.
  std::string index;      // the accepted index, none when refused
  // Left empty by default, which makes the test take the accepting branch.
  std::string refusal{};  // the text of the InvalidValueErr refusing the trade
};

class FixedIncomePolicy : public ::testing::TestWithParam<FixedIncomeRow> {};

TEST_P(FixedIncomePolicy, Accept) {
  const FixedIncomeRow& row = GetParam();
  // EUR is mapped twice and the later ESTR mapping replaces EURIBOR3m, as the LaterMappingWins row
  // expects; JPY is left unmapped.
  const auto policy = FixedIncomeDiscountPolicy(row.prefer)
                          .with_discount_curve_index(Currency::USD, MarketIndex::FedFunds)
                          .with_discount_curve_index(Currency::EUR, MarketIndex::EURIBOR3m)
                          .with_discount_curve_index(Currency::EUR, MarketIndex::ESTR);
  const Trade trade(row.asset_class, row.currency, row.own);
  if (row.refusal.empty()) {
    EXPECT_EQ(accepted(policy, trade), row.index);
  } else {
    EXPECT_ERR(policy.accept(trade), InvalidValueErr, row.refusal);
  }
}

// The rows show the order of checks: the asset class is tested first, so an InterestRate trade is
// refused even with the flag set and an own index; then, with the flag set, an own index wins;
// otherwise the currency mapping is used, and an unmapped currency is refused even when the trade
// carries its own index.
const FixedIncomeRow kFixedIncome[] = {
    {"OwnIndexPreferred", true, AssetClass::FixedIncome, Currency::USD, MarketIndex::SOFR, "SOFR"},
    {"NoOwnIndexTakesCurrency", true, AssetClass::FixedIncome, Currency::USD, std::nullopt,
     "FedFunds"},
    {"FlagClearedTakesCurrency", false, AssetClass::FixedIncome, Currency::USD, MarketIndex::SOFR,
     "FedFunds"},
    {"LaterMappingWins", false, AssetClass::FixedIncome, Currency::EUR, std::nullopt, "ESTR"},
    {"OtherAssetClassRefusedFirst", true, AssetClass::InterestRate, Currency::USD,
     MarketIndex::SOFR, "", "Unsupported asset class for FixedIncomeDiscountPolicy: InterestRate"},
    {"UnmappedCurrency", false, AssetClass::FixedIncome, Currency::JPY, MarketIndex::TONAR, "",
     "No discount curve configured for currency JPY"},
};

// Each row's name becomes its test's suffix, so names must be unique and valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, FixedIncomePolicy, ::testing::ValuesIn(kFixedIncome),
                         [](const auto& info) { return std::string(info.param.name); });

// The indices come back sorted by their text (ESTR, SOFR, SONIA), not in the order they were
// mapped (USD, EUR, GBP).
TEST(FixedIncomeDiscountPolicy, DiscountIndicesOrderedByText) {
  const auto policy = FixedIncomeDiscountPolicy(false)
                          .with_discount_curve_index(Currency::USD, MarketIndex::SOFR)
                          .with_discount_curve_index(Currency::EUR, MarketIndex::ESTR)
                          .with_discount_curve_index(Currency::GBP, MarketIndex::SONIA);
  const auto indices = policy.discount_indices();
  ASSERT_EQ(indices.size(), 3U);
  EXPECT_EQ(indices[0], MarketIndex::ESTR);
  EXPECT_EQ(indices[1], MarketIndex::SOFR);
  EXPECT_EQ(indices[2], MarketIndex::SONIA);
}

}  // namespace
}  // namespace kestrix::core
