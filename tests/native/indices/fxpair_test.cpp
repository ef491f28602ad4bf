// FX pairs: construction, the six-letter text form and the debug form.
#include "indices/fxpair.hpp"

#include <gtest/gtest.h>

#include <string>

#include "indices/fxpairformat.hpp"
#include "support/result.hpp"

namespace kestrix::indices {
namespace {

using currencies::Currency;

// expected holds the pair's six-letter text when ok is true, else the exact error message.
struct PairRow {
  const char* name;
  std::string text;
  const char* expected;  // the pair's text, or the error message
  bool ok;
};

class FxPairParse : public testing::TestWithParam<PairRow> {};

TEST_P(FxPairParse, ParsesOrNamesTheFault) {
  const PairRow& row = GetParam();
  // from_str trims the text, checks its length and then parses each half as a currency. The
  // expected messages are compared exactly.
  auto pair = FxPair::from_str(row.text);
  if (row.ok) {
    ASSERT_OK(pair);
    EXPECT_EQ(pair->to_string(), row.expected);
  } else {
    EXPECT_ERR(pair, InvalidValueErr, row.expected);
  }
}

// The rows show the order of checks. Length comes first, so the seven-byte "EUR/USD" fails before
// any code is read. The base is checked before the quote, then the two must differ. For "EU USD"
// the base half is "EU " and the message reports "EU", because the currency parser trims before
// quoting it. "AB€C" is six bytes, but cutting after three would split the euro sign, so it fails
// the length check.
INSTANTIATE_TEST_SUITE_P(
    Texts, FxPairParse,
    testing::Values(PairRow{"plain", "EURUSD", "EURUSD", true},
                    PairRow{"blanks_around", "  EURUSD\n", "EURUSD", true},
                    PairRow{"slash", "EUR/USD",
                            "FxPair: expected 6-character ISO pair, got \"EUR/USD\"", false},
                    PairRow{"empty", " ", "FxPair: expected 6-character ISO pair, got \"\"", false},
                    PairRow{"equal", "EUREUR", "FxPair: base and quote must differ, got EUR/EUR",
                            false},
                    PairRow{"bad_quote", "EURXXX", "Invalid currency: XXX", false},
                    PairRow{"lower_case", "eurusd", "Invalid currency: eur", false},
                    PairRow{"blank_inside_base", "EU USD", "Invalid currency: EU", false},
                    // The third and fourth bytes belong to one character: the cut would split it.
                    PairRow{"split_character", "AB\u20acC",
                            "FxPair: expected 6-character ISO pair, got \"AB\u20acC\"", false}),
    [](const testing::TestParamInfo<PairRow>& info) { return info.param.name; });

TEST(FxPair, MakeRefusesEqualCurrencies) {
  auto pair = FxPair::make(Currency::EUR, Currency::USD);
  ASSERT_OK(pair);
  EXPECT_EQ(pair->base, Currency::EUR);
  EXPECT_EQ(pair->quote, Currency::USD);
  auto equal = FxPair::make(Currency::GBP, Currency::GBP);
  ASSERT_ERR(equal, InvalidValueErr, "FxPair: base and quote must differ, got GBP/GBP");
}

// Base and quote order is part of a pair's identity: swapping them changes equality and the hash.
// debug() names both fields, while format writes the two codes run together.
TEST(FxPair, OrderMattersForEqualityAndHash) {
  const FxPair eurusd{Currency::EUR, Currency::USD};
  const FxPair usdeur{Currency::USD, Currency::EUR};
  EXPECT_NE(eurusd, usdeur);
  EXPECT_NE(std::hash<FxPair>{}(eurusd), std::hash<FxPair>{}(usdeur));
  EXPECT_EQ(eurusd.debug(), "FxPair { base: EUR, quote: USD }");
  EXPECT_EQ(fmt::format("{}", usdeur), "USDEUR");
}

}  // namespace
}  // namespace kestrix::indices
