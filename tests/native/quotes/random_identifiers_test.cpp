// Random identifiers from a fixed seed: the parser either fails with an error value or returns a
// record that keeps the identifier and survives its JSON record form unchanged.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "quotes/quote.hpp"
#include "quotes/quotestore.hpp"
#include "support/result.hpp"

namespace kestrix::quotes {
namespace {

namespace rec = utils::record;

// The first token of each random identifier comes from these 24 entries. Most are the lowercase
// instrument keywords. The rest cover the parser's edge cases: two case variants ("SWAP", "Ois"),
// a keyword absent from kValid ("bond") and an empty entry. With the empty entry and a nonzero
// token count, the identifier begins with an underscore.
constexpr std::array<std::string_view, 24> kKeywords{"discountfactor",
                                                     "zerorate",
                                                     "fixedratedeposit",
                                                     "fixedratebond",
                                                     "basisswap",
                                                     "ois",
                                                     "swap",
                                                     "equitycall",
                                                     "equityput",
                                                     "fxcall",
                                                     "fxput",
                                                     "fixfloatcrosscurrencyswap",
                                                     "floatfloatcrosscurrencyswap",
                                                     "fxforward",
                                                     "future",
                                                     "convexityadjustment",
                                                     "capletfloorlet",
                                                     "swaption",
                                                     "capfloor",
                                                     "cds",
                                                     "SWAP",
                                                     "Ois",
                                                     "bond",
                                                     ""};

// These are the tokens that follow the keyword. Well-formed values sit beside ones the parser must
// refuse or handle: an impossible calendar date, numbers one past each end of the 32-bit signed
// range, non-finite spellings, an unbalanced parenthesis, an unknown frequency and two non-ASCII
// byte sequences. The empty entry produces two adjacent underscores.
constexpr std::array<std::string_view, 44> kTokens{"",
                                                   "EUR",
                                                   "usd",
                                                   "EURUSD",
                                                   "EUREUR",
                                                   "SOFR",
                                                   "EURIBOR6m",
                                                   "1Y",
                                                   "10y",
                                                   "3M",
                                                   "2030-06-28",
                                                   "2030-02-30",
                                                   "Annual",
                                                   "quarterly",
                                                   "OtherFrequency",
                                                   "ATM",
                                                   "Absolute",
                                                   "relative",
                                                   "0.01",
                                                   "-1",
                                                   "nan",
                                                   "inf",
                                                   "1e400",
                                                   "Black",
                                                   "Normal",
                                                   "Straddle",
                                                   "Actual360",
                                                   "thirty360",
                                                   "AnchorPrice",
                                                   "AnchorForwardPoints",
                                                   "2",
                                                   "+5",
                                                   "2147483648",
                                                   "-2147483649",
                                                   "TRUE",
                                                   "customdate(2030-01-01)",
                                                   "customdate(",
                                                   "Simple",
                                                   "\xC3\xA9",
                                                   "\xE2\x82\xAC",
                                                   "UnitedStates(Sofr)",
                                                   "TARGET",
                                                   "1m",
                                                   "H6"};

// JSON text carries only valid UTF-8, as every identifier from Python is.
bool valid_utf8(std::string_view s) {
  // The loop walks one encoded sequence at a time, taking its length from the lead byte. It
  // returns false at the first bad sequence, and an empty string returns true.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte fix the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2,
    // 1110xxxx gives 3, 11110xxx gives 4. A continuation byte or 0xF8 and above gives 0. For
    // example 0xD0 >> 5 == 6, so its sequence is 2 bytes long.
    const std::size_t len = c < 0x80           ? 1
                            : (c >> 5) == 0x6  ? 2
                            : (c >> 4) == 0xE  ? 3
                            : (c >> 3) == 0x1E ? 4
                                               : 0;
    // This rejects a bad lead byte and also a sequence cut off by the end of the string. A lone
    // 0xE0 as the last byte asks for 3 bytes where only 1 remains.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      // Every following byte of the sequence must have the form 10xxxxxx.
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    // A multi-byte lead below 0xC2 can only be 0xC0 or 0xC1, and those give overlong two-byte
    // forms. Three- and four-byte leads are at least 0xE0, so they never reach this check.
    if (len > 1 && c < 0xC2) return false;
    i += len;
  }
  return true;
}

// There are 20 well-formed identifiers, one for each instrument keyword. The odd iterations take
// one as a template and change a single underscore-separated token.
constexpr std::array<std::string_view, 20> kValid{
    "discountfactor_EUR_ESTR_2030-06-28",
    "zerorate_EUR_ESTR_5Y_simple_annual_Actual365",
    "fixedratedeposit_EUR_EURIBOR3m_3M_Actual360",
    "fixedratebond_EUR_EURIBOR6m_10Y_Semiannual_0.045_AnchorPrice",
    "basisswap_USD_SOFR_TermSOFR3m_5Y_Quarterly_Annual",
    "ois_USD_SOFR_5Y_Annual_Annual_2_1",
    "swap_EUR_EURIBOR6m_10Y_Annual_Semiannual_2_Thirty360_Actual360",
    "equitycall_USD_ACME_1Y_Absolute_100",
    "equityput_USD_ACME_1Y_Relative_-0.1",
    "fxcall_EURUSD_1Y_Absolute_1.1",
    "fxput_EURUSD_6M_Absolute_1.05",
    "fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y_Annual_Quarterly",
    "floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y",
    "fxforward_EURUSD_1Y_AnchorOutrightPrice",
    "future_USD_SOFR_H6",
    "convexityadjustment_USD_SOFR_H6",
    "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Normal",
    "swaption_USD_SOFR_1Y_5Y_Annual_Quarterly_ATM_Normal",
    "capfloor_USD_SOFR_5Y_Quarterly_Absolute_0.02_Black",
    "cds_ACME_USD_5Y_Actual360"};

// An identifier counts as parsed only if it keeps its exact text. An OIS record must also yield
// its conventions, and a record with a valid UTF-8 identifier must read back equal from its JSON
// text. A rejection must carry a non-empty message.
TEST(RandomIdentifiers, ParseOrFailCleanlyAndRoundTrip) {
  // With a fixed seed, every run draws the same 20000 identifiers, so a failing identifier
  // reproduces. Each branch must keep its order of rng() calls for the sequence to stay the same.
  std::mt19937_64 rng(20240102);
  int parsed = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string id;
    // Even iterations build a fresh identifier from a keyword and random tokens. Odd iterations
    // mutate a valid one, so a share of inputs get deep into each instrument's parser.
    if (n % 2 == 0) {
      // Random tokens after a keyword.
      id = kKeywords[rng() % kKeywords.size()];
      // The count runs from 0 to 13 tokens. A count of 0 leaves the keyword alone, or an empty
      // identifier when the keyword is the empty entry.
      const std::size_t count = rng() % 14;
      for (std::size_t i = 0; i < count; ++i) {
        id += '_';
        // One token in eight is 0 to 4 arbitrary bytes, which may hold underscores, NULs or
        // invalid UTF-8. A length of 0 gives an empty token.
        if (rng() % 8 == 0) {
          const std::size_t len = rng() % 5;
          for (std::size_t k = 0; k < len; ++k) id += static_cast<char>(rng() % 256);
        } else {
          id += kTokens[rng() % kTokens.size()];
        }
      }
    } else {
      // A valid identifier with one token replaced, dropped or added.
      std::vector<std::string> parts;
      std::string_view t = kValid[rng() % kValid.size()];
      for (std::size_t at; (at = t.find('_')) != std::string_view::npos; t.remove_prefix(at + 1)) {
        parts.emplace_back(t.substr(0, at));
      }
      parts.emplace_back(t);
      // pos ranges from 1 to parts.size(), so the keyword at index 0 is never changed. With 4
      // parts, pos can be 4: a replace or drop then does nothing and an insert appends a fifth
      // token.
      const std::size_t pos = 1 + rng() % parts.size();
      // Case 3 leaves the template unchanged, so about a quarter of the odd iterations feed a
      // valid identifier.
      switch (rng() % 4) {
        case 0:
          if (pos < parts.size()) parts[pos] = kTokens[rng() % kTokens.size()];
          break;
        case 1:
          if (pos < parts.size()) parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(pos));
          break;
        case 2:
          parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(pos),
                       std::string(kTokens[rng() % kTokens.size()]));
          break;
        default: break;
      }
      // The parts are rejoined with '_' between them, with no leading or trailing separator.
      for (std::size_t i = 0; i < parts.size(); ++i) id += (i ? "_" : "") + parts[i];
    }
    auto details = QuoteDetails::parse(id);
    // A failed parse must return an error value with a printable, non-empty message, and then the
    // next identifier is tried.
    if (!details) {
      EXPECT_FALSE(details.error().to_string().empty());
      continue;
    }
    ++parsed;
    // ASSERT ends the test at the first identifier that is not kept byte for byte, since later
    // checks compare records built from it.
    ASSERT_EQ(details->identifier, id);
    if (details->instrument == QuoteInstrument::OIS) {
      EXPECT_OK(details->ois_conventions()) << id;
    }
    // Identifiers that are not valid UTF-8 still count as parsed. They only skip the JSON check.
    if (!valid_utf8(id)) continue;
    // The record is written as JSON text and read back as a new QuoteDetails, which must equal the
    // original.
    auto back = rec::read_json_text<QuoteDetails>(rec::write_json_text(*details));
    ASSERT_TRUE(back) << id << ": " << back.error().display();
    EXPECT_EQ(*back, *details) << id;
  }
  // More than a tenth of the 20000 draws must parse, so the generator cannot drift into producing
  // only rejects.
  EXPECT_GT(parsed, 2000);
}

// The test asserts nothing. It passes when every read and conversion of random JSON text returns a
// value, whether success or error, instead of ending the process.
TEST(RandomIdentifiers, StoreRecordsFromRandomJsonFailAsValues) {
  std::mt19937_64 rng(7);
  constexpr std::array<std::string_view, 12> kFragments{"{",
                                                        "}",
                                                        "[",
                                                        "]",
                                                        ",",
                                                        ":",
                                                        "\"reference_date\"",
                                                        "\"quotes\"",
                                                        "\"identifier\"",
                                                        "\"2024-01-02\"",
                                                        "\"swap_EUR_X_1Y\"",
                                                        "1.5"};
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    // Between 0 and 19 fragments are joined with no separators, so most texts are malformed and a
    // count of 0 gives empty text.
    const std::size_t count = rng() % 20;
    for (std::size_t i = 0; i < count; ++i) text += kFragments[rng() % kFragments.size()];
    // The same text is tried in both forms: as input records, converted to a store only when the
    // read succeeds, and directly as a stored QuoteStore.
    auto records = rec::read_json_text<QuoteStoreRecords>(text);
    if (records) (void)QuoteStore::try_from(std::move(*records));
    (void)rec::read_json_text<QuoteStore>(text);
  }
}

}  // namespace
}  // namespace kestrix::quotes
