// The text parsers on arbitrary bytes: they never crash, and what they accept reads back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "currencies/currency.hpp"
#include "currencies/whitespace.hpp"
#include "indices/fxpair.hpp"
#include "indices/marketindex.hpp"

namespace kestrix::indices {
namespace {

// Texts built from pieces that matter to the parsers: codes, brackets, separators, blanks and
// multi-byte characters (white space and not), plus raw bytes.
std::string random_text(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "EUR",  "USD",    "eur",    "FxPair(", "Credit(", "Collateral(", ")",    "/", " ",
      "\t",   "\u00a0", "\u2003", "\u3000",  "\u20ac",  "STR",         "sofr", "",  "\xe2\x80",
      "\x80", "\xff",   "(",      "A"};
  std::uniform_int_distribution<int> count(0, 6);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  for (int i = count(rng); i > 0; --i) {
    if (pick(rng) == 0) {
      text.push_back(static_cast<char>(byte(rng)));
    } else {
      text += kPieces[pick(rng)];
    }
  }
  return text;
}

TEST(TextParsers, NeverCrashAndRoundTripWhatTheyAccept) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(rng);
    SCOPED_TRACE(text);
    const std::string_view trimmed = currencies::trim_white_space(text);
    EXPECT_LE(trimmed.size(), text.size());
    if (auto currency = currencies::Currency::try_from(text)) {
      EXPECT_EQ(currency->as_str(), trimmed);
    }
    if (auto pair = FxPair::from_str(text)) {
      EXPECT_EQ(pair->to_string(), trimmed);
      EXPECT_NE(pair->base, pair->quote);
    }
    const MarketIndex index = MarketIndex::from_str(text);
    if (index.kind() == MarketIndex::Other) {
      EXPECT_EQ(index.text(), text);
    }
    if (index.kind() != MarketIndex::Credit && index.kind() != MarketIndex::Collateral) {
      EXPECT_EQ(MarketIndex::from_str(index.to_string()), index);
    }
  }
}

}  // namespace
}  // namespace kestrix::indices
