// Market indices: the text parser, display and debug forms, equality and hashing.
#include "indices/marketindex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "indices/marketindexformat.hpp"

namespace kestrix::indices {
namespace {

using currencies::Currency;

// The Kind numbering is fixed: ICP is 48, VIX is 49 and Other is 54. variant_name and
// kind_from_name are exact inverses over every kind. kind_from_name is case-sensitive and does not
// trim.
TEST(MarketIndex, VariantNamesInTagOrder) {
  EXPECT_EQ(MarketIndex::variant_name(MarketIndex::FedFunds), "FedFunds");
  EXPECT_EQ(MarketIndex::variant_name(MarketIndex::ICP), "ICP");
  // Tags are compared as integers, so reordering or inserting kinds shifts these values and fails
  // here.
  EXPECT_EQ(static_cast<int>(MarketIndex::ICP), 48);
  EXPECT_EQ(static_cast<int>(MarketIndex::VIX), 49);
  EXPECT_EQ(static_cast<int>(MarketIndex::Other), 54);
  // This covers all kVariantCount kinds, the data-carrying ones too, by their bare names.
  for (std::size_t i = 0; i < MarketIndex::kVariantCount; ++i) {
    const auto kind = static_cast<MarketIndex::Kind>(i);
    EXPECT_EQ(MarketIndex::kind_from_name(MarketIndex::variant_name(kind)), kind);
  }
  EXPECT_EQ(MarketIndex::kind_from_name("sofr"), std::nullopt);
  EXPECT_EQ(MarketIndex::kind_from_name(" SOFR"), std::nullopt);
}

// One parse case: the input text and the exact MarketIndex from_str must return for it.
struct ParseRow {
  const char* name;
  std::string text;
  MarketIndex expected;
};

class MarketIndexParse : public testing::TestWithParam<ParseRow> {};

TEST_P(MarketIndexParse, GivesTheVariant) {
  const ParseRow& row = GetParam();
  // from_str has no failure path. Text it cannot read becomes Other, holding the input unchanged,
  // blanks included.
  const MarketIndex parsed = MarketIndex::from_str(row.text);
  // On failure, both values are printed in their debug forms, which show the variant and its data.
  EXPECT_EQ(parsed, row.expected) << parsed.debug() << " vs " << row.expected.debug();
}

// Built by brace initialisation, so no base-versus-quote check runs here.
const FxPair kEurUsd{Currency::EUR, Currency::USD};

// The rules these rows show: plain names match in any case but are not trimmed, so a blank makes
// Other; "€str" is another spelling of ESTR. A data variant's bare name gives Other. "FxPair(" is
// case-sensitive, and its trimmed inside must be a valid pair of different currencies. Credit
// takes any trimmed text, even empty. Collateral needs exactly one slash between two exact codes
// and allows equal codes. A missing ")" gives Other.
INSTANTIATE_TEST_SUITE_P(
    Texts, MarketIndexParse,
    testing::Values(
        ParseRow{"lower", "sofr", MarketIndex::SOFR}, ParseRow{"mixed", "Sofr", MarketIndex::SOFR},
        ParseRow{"tenor_upper", "EURIBOR3M", MarketIndex::EURIBOR3m},
        ParseRow{"tenor_lower", "euribor3m", MarketIndex::EURIBOR3m},
        ParseRow{"longest", "termsofr12m", MarketIndex::TermSOFR12m},
        ParseRow{"compounded", "SOFRCOMPOUNDED", MarketIndex::SOFRCompounded},
        ParseRow{"shibor_day", "SHIBOR1D", MarketIndex::SHIBOR1d},
        ParseRow{"fedfunds", "FEDFUNDS", MarketIndex::FedFunds},
        ParseRow{"vix", "vix", MarketIndex::VIX},
        ParseRow{"euro_sign", "\u20acstr", MarketIndex::ESTR},
        ParseRow{"estr", "estr", MarketIndex::ESTR},
        ParseRow{"leading_blank", " SOFR", MarketIndex::other(" SOFR")},
        ParseRow{"trailing_blank", "SOFR ", MarketIndex::other("SOFR ")},
        ParseRow{"empty", "", MarketIndex::other("")},
        ParseRow{"variant_name_with_data", "Equity", MarketIndex::other("Equity")},
        ParseRow{"fx_pair", "FxPair(EURUSD)", MarketIndex::fx_pair(kEurUsd)},
        ParseRow{"fx_pair_blanks", "FxPair( EURUSD )", MarketIndex::fx_pair(kEurUsd)},
        ParseRow{"fx_pair_lower_prefix", "fxpair(EURUSD)", MarketIndex::other("fxpair(EURUSD)")},
        ParseRow{"fx_pair_lower_codes", "FxPair(eurusd)", MarketIndex::other("FxPair(eurusd)")},
        ParseRow{"fx_pair_equal", "FxPair(EUREUR)", MarketIndex::other("FxPair(EUREUR)")},
        ParseRow{"fx_pair_empty", "FxPair()", MarketIndex::other("FxPair()")},
        ParseRow{"credit", "Credit(ACME)", MarketIndex::credit("ACME")},
        ParseRow{"credit_blanks", "Credit( ACME )", MarketIndex::credit("ACME")},
        ParseRow{"credit_empty", "Credit()", MarketIndex::credit("")},
        ParseRow{"collateral", "Collateral(USD/EUR)",
                 MarketIndex::collateral(Currency::USD, Currency::EUR)},
        ParseRow{"collateral_blanks", "Collateral( USD / EUR )",
                 MarketIndex::collateral(Currency::USD, Currency::EUR)},
        ParseRow{"collateral_equal", "Collateral(USD/USD)",
                 MarketIndex::collateral(Currency::USD, Currency::USD)},
        ParseRow{"collateral_no_slash", "Collateral(USDEUR)",
                 MarketIndex::other("Collateral(USDEUR)")},
        ParseRow{"collateral_lower", "Collateral(usd/eur)",
                 MarketIndex::other("Collateral(usd/eur)")},
        ParseRow{"collateral_three", "Collateral(USD/EUR/GBP)",
                 MarketIndex::other("Collateral(USD/EUR/GBP)")},
        ParseRow{"unterminated", "Credit(ACME", MarketIndex::other("Credit(ACME")}),
    [](const testing::TestParamInfo<ParseRow>& info) { return info.param.name; });

// Display forms: plain kinds print their variant name in its own case, such as EURIBOR3m. Equity,
// Collateral and Credit take the prefixes EQ:, COLL: and CREDIT:. Other prints its text as is.
TEST(MarketIndex, DisplayAndDebugForms) {
  EXPECT_EQ(MarketIndex(MarketIndex::EURIBOR3m).to_string(), "EURIBOR3m");
  EXPECT_EQ(MarketIndex::equity("ACME").to_string(), "EQ:ACME");
  EXPECT_EQ(MarketIndex::fx_pair(kEurUsd).to_string(), "FxPair(EURUSD)");
  EXPECT_EQ(MarketIndex::collateral(Currency::USD, Currency::EUR).to_string(), "COLL:USD/EUR");
  EXPECT_EQ(MarketIndex::credit("ACME").to_string(), "CREDIT:ACME");
  EXPECT_EQ(MarketIndex::other("my curve").to_string(), "my curve");
  EXPECT_EQ(fmt::format("{}", MarketIndex(MarketIndex::SOFR)), "SOFR");

  EXPECT_EQ(MarketIndex(MarketIndex::TermSOFR1m).debug(), "TermSOFR1m");
  EXPECT_EQ(MarketIndex::equity("A\"B\\C\n").debug(), "Equity(\"A\\\"B\\\\C\\n\")");
  EXPECT_EQ(MarketIndex::credit("\x01").debug(), "Credit(\"\\u{1}\")");
  EXPECT_EQ(MarketIndex::other("").debug(), "Other(\"\")");
  EXPECT_EQ(MarketIndex::fx_pair(kEurUsd).debug(), "FxPair(FxPair { base: EUR, quote: USD })");
  EXPECT_EQ(MarketIndex::collateral(Currency::USD, Currency::EUR).debug(), "Collateral(USD, EUR)");
}

// Only plain kinds and FxPair survive display then parse. The EQ:, CREDIT: and COLL: forms are not
// read by from_str and come back as Other holding that text.
TEST(MarketIndex, DisplayThenParse) {
  // VIX is the last plain kind, so this loop covers tags 0 through 49.
  for (std::size_t i = 0; i <= MarketIndex::VIX; ++i) {
    const MarketIndex index(static_cast<MarketIndex::Kind>(i));
    EXPECT_EQ(MarketIndex::from_str(index.to_string()), index) << index.to_string();
  }
  const MarketIndex pair = MarketIndex::fx_pair(kEurUsd);
  EXPECT_EQ(MarketIndex::from_str(pair.to_string()), pair);
  for (const MarketIndex& index : {MarketIndex::equity("ACME"), MarketIndex::credit("ACME"),
                                   MarketIndex::collateral(Currency::USD, Currency::EUR)}) {
    EXPECT_EQ(MarketIndex::from_str(index.to_string()), MarketIndex::other(index.to_string()));
  }
  EXPECT_EQ(MarketIndex::from_str("my curve"), MarketIndex::other("my curve"));
  // Other("sofr") displays as "sofr", which parses to SOFR. So Other does not round-trip when its
  // text names a kind.
  EXPECT_EQ(MarketIndex::from_str(MarketIndex::other("sofr").to_string()), MarketIndex::SOFR);
}

// Equality compares the variant first, then its data, and text data is compared case-sensitively.
TEST(MarketIndex, EqualityAndHashFollowVariantAndData) {
  EXPECT_NE(MarketIndex::other("SOFR"), MarketIndex(MarketIndex::SOFR));
  EXPECT_NE(MarketIndex::equity("ACME"), MarketIndex::credit("ACME"));
  EXPECT_NE(MarketIndex::collateral(Currency::USD, Currency::EUR),
            MarketIndex::collateral(Currency::EUR, Currency::USD));
  EXPECT_NE(MarketIndex::other("acme"), MarketIndex::other("ACME"));

  // The name is built at run time and copied. Equality and hash therefore go by content: the copy
  // owns a separate buffer, yet it is equal and hashes the same as a literal-built index.
  std::string name = "AC";
  name += "ME";
  const MarketIndex a = MarketIndex::equity(name);
  MarketIndex b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), MarketIndex::equity("ACME").hash());
  EXPECT_NE(a.text().data(), b.text().data());

  // All six are pairwise unequal, so the set keeps six entries. Lookup finds the parsed pair but
  // not the reversed one.
  std::unordered_set<MarketIndex> set{MarketIndex::SOFR,
                                      MarketIndex::other("SOFR"),
                                      MarketIndex::credit("ACME"),
                                      MarketIndex::equity("ACME"),
                                      MarketIndex::fx_pair(kEurUsd),
                                      MarketIndex::collateral(Currency::EUR, Currency::USD)};
  EXPECT_EQ(set.size(), 6u);
  EXPECT_TRUE(set.contains(MarketIndex::from_str("FxPair(EURUSD)")));
  EXPECT_FALSE(set.contains(MarketIndex::fx_pair({Currency::USD, Currency::EUR})));
}

}  // namespace
}  // namespace kestrix::indices
