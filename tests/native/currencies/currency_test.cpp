// Currency reference data, the code parser and the ordering by code.
#include "currencies/currency.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "currencies/currencyformat.hpp"
#include "currencies/whitespace.hpp"
#include "support/result.hpp"

namespace kestrix::currencies {
namespace {

struct DataRow {
  Currency currency;
  const char* code;
  std::uint16_t numeric;
  std::uint8_t precision;
  const char* symbol;
};

// ISO 4217 codes, numeric codes and minor units; CNH (offshore yuan, not in ISO 4217) borrows
// CNY's numeric code.
const DataRow kRows[] = {
    {Currency::USD, "USD", 840, 2, "$"},      {Currency::EUR, "EUR", 978, 2, "\u20ac"},
    {Currency::JPY, "JPY", 392, 0, "\u00a5"}, {Currency::ZAR, "ZAR", 710, 2, "R"},
    {Currency::CLP, "CLP", 152, 0, "$"},      {Currency::CLF, "CLF", 990, 4, "UF"},
    {Currency::CHF, "CHF", 756, 2, "Fr"},     {Currency::BRL, "BRL", 986, 2, "R$"},
    {Currency::COP, "COP", 170, 2, "$"},      {Currency::MXN, "MXN", 484, 2, "Mex$"},
    {Currency::AUD, "AUD", 36, 2, "A$"},      {Currency::CAD, "CAD", 124, 2, "Can$"},
    {Currency::CNY, "CNY", 156, 2, "\u00a5"}, {Currency::GBP, "GBP", 826, 2, "\u00a3"},
    {Currency::NZD, "NZD", 554, 2, "NZ$"},    {Currency::NOK, "NOK", 578, 2, "kr"},
    {Currency::SEK, "SEK", 752, 2, "kr"},     {Currency::PEN, "PEN", 604, 2, "S/."},
    {Currency::CNH, "CNH", 156, 2, "\u00a5"}, {Currency::INR, "INR", 356, 2, "\u20b9"},
    {Currency::TWD, "TWD", 901, 2, "NT$"},    {Currency::HKD, "HKD", 344, 2, "HK$"},
    {Currency::KRW, "KRW", 410, 0, "\u20a9"}, {Currency::DKK, "DKK", 208, 2, "kr"},
    {Currency::IDR, "IDR", 360, 2, "Rp"},
};

// Row i of kRows must describe the currency whose index() is i, so the table follows the enum's
// variant order, not alphabetical order. Adding a variant without adding a row fails the size
// assertion before the loop runs.
TEST(Currency, ReferenceDataInVariantOrder) {
  // This is an ASSERT rather than an EXPECT because the loop indexes kRows up to kCount; on a size
  // mismatch it would otherwise read past the array.
  ASSERT_EQ(std::size(kRows), Currency::kCount);
  for (std::size_t i = 0; i < Currency::kCount; ++i) {
    const DataRow& row = kRows[i];
    // Tags every failure inside the loop with the row's code, so a mismatch names the currency.
    SCOPED_TRACE(row.code);
    EXPECT_EQ(row.currency.index(), i);
    // Together with the index() check, this proves that all() lists the currencies in index order.
    EXPECT_EQ(Currency::all()[i], row.currency);
    EXPECT_EQ(row.currency.as_str(), row.code);
    EXPECT_EQ(row.currency.numeric_code(), row.numeric);
    EXPECT_EQ(row.currency.precision(), row.precision);
    EXPECT_EQ(row.currency.symbol(), row.symbol);
    // The fmt formatter writes the bare code, the same text as as_str().
    EXPECT_EQ(fmt::format("{}", row.currency), row.code);
    // Parsing the code must give back the same variant, which makes as_str() and try_from inverses
    // on every currency.
    auto parsed = Currency::try_from(row.code);
    ASSERT_OK(parsed);
    EXPECT_EQ(*parsed, row.currency);
  }
  // name() is checked for these two currencies only.
  EXPECT_EQ(Currency(Currency::CLF).name(), "Chilean Unidad de Fomento");
  EXPECT_EQ(Currency(Currency::CNH).name(), "Chinese Yuan (offshore)");
}

// CNY and CNH share numeric code 156, so the numeric code cannot identify a currency; equality and
// hashing must go by variant.
TEST(Currency, CnyAndCnhShareNumericCodeButDiffer) {
  EXPECT_EQ(Currency(Currency::CNY).numeric_code(), Currency(Currency::CNH).numeric_code());
  EXPECT_NE(Currency(Currency::CNY), Currency(Currency::CNH));
  std::set<std::size_t> hashes;
  // Any two currencies with equal hashes would leave the set smaller than kCount. For example, a
  // hash built from the numeric code would merge CNY and CNH and leave 24 of the 25 entries.
  for (const Currency c : Currency::all()) hashes.insert(std::hash<Currency>{}(c));
  EXPECT_EQ(hashes.size(), Currency::kCount);
}

// Each parameter row is either an accepting case, where expected holds the canonical code, or a
// failing case, where expected holds the exact message; ok selects which.
struct ParseRow {
  const char* name;
  std::string text;
  const char* expected;  // a code, or the error message
  bool ok;
};

class CurrencyParse : public testing::TestWithParam<ParseRow> {};

// Accepted text is compared by its canonical code. Rejected text must give an InvalidValueErr with
// the exact message.
TEST_P(CurrencyParse, FollowsTheOneRule) {
  const ParseRow& row = GetParam();
  auto result = Currency::try_from(row.text);
  if (row.ok) {
    ASSERT_OK(result);
    EXPECT_EQ(result->as_str(), row.expected);
  } else {
    EXPECT_ERR(result, InvalidValueErr, row.expected);
  }
}

// The parsing rule these rows pin down: trim Unicode white space at both ends, then the remainder
// must be exactly one upper-case code. The message quotes the trimmed text, so " XXX " reports
// "XXX" and "   " reports nothing after the colon. A blank inside, lower case, a fourth letter or
// a numeric code all fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, CurrencyParse,
    testing::Values(ParseRow{"blanks", " USD ", "USD", true},
                    ParseRow{"tab_and_nbsp", "\tGBP\u00a0", "GBP", true},
                    ParseRow{"ideographic_space", "\u3000JPY\u2003", "JPY", true},
                    ParseRow{"lower_case", "usd", "Invalid currency: usd", false},
                    ParseRow{"inner_blank", "US D", "Invalid currency: US D", false},
                    ParseRow{"too_long", "USDX", "Invalid currency: USDX", false},
                    ParseRow{"empty", "", "Invalid currency: ", false},
                    ParseRow{"all_blank", "   ", "Invalid currency: ", false},
                    ParseRow{"numeric_code", "840", "Invalid currency: 840", false},
                    ParseRow{"unknown", " XXX ", "Invalid currency: XXX", false}),
    [](const testing::TestParamInfo<ParseRow>& info) { return info.param.name; });

// sort_by_code sorts in place by code text, not by variant index. CNH's index (18) is above CNY's
// (12), yet CNH sorts first.
TEST(Currency, SortsByCodeTextNotByValue) {
  std::vector<Currency> list{Currency::USD, Currency::CNY, Currency::CNH, Currency::EUR};
  sort_by_code(list);
  EXPECT_EQ(list,
            (std::vector<Currency>{Currency::CNH, Currency::CNY, Currency::EUR, Currency::USD}));

  // all() is copied into a vector because sort_by_code rearranges its argument.
  std::vector<Currency> all(Currency::all().begin(), Currency::all().end());
  sort_by_code(all);
  std::string joined;
  // Each code is followed by one space, which is why the expected text ends in a space.
  for (const Currency c : all) joined.append(c.as_str()).push_back(' ');
  EXPECT_EQ(joined,
            "AUD BRL CAD CHF CLF CLP CNH CNY COP DKK EUR GBP HKD IDR INR JPY KRW MXN NOK NZD PEN "
            "SEK TWD USD ZAR ");
}

// trim_white_space works on UTF-8 bytes and removes only complete white-space characters at either
// end. Any bytes that do not form a whole white-space character stay in place.
TEST(WhiteSpace, TrimsOnlyWholeWhiteSpaceCharacters) {
  // The line separator U+2028 and next line U+0085 are multi-byte white space and are stripped;
  // the inner blank is kept.
  EXPECT_EQ(trim_white_space("\u2028 a b \u0085"), "a b");
  EXPECT_EQ(trim_white_space("\u20ac"), "\u20ac");      // shares the lead byte of U+2000..U+200A
  EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");  // a truncated character is kept
  // The leading space is removed, but the lone continuation byte is not white space, so trimming
  // stops there.
  EXPECT_EQ(trim_white_space(" \x80"), "\x80");
  // Empty input yields empty output, with no out-of-range read.
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace kestrix::currencies
