// Record forms of quotes and stores, read from JSON text and written back.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"

namespace kestrix::quotes {
namespace {

namespace rec = utils::record;

// The helper expects the read to fail and returns the error's display text. An unexpected success
// returns an empty string, so the caller's EXPECT_EQ also fails and shows the JSON.
template <class T>
std::string failure(std::string_view json) {
  auto r = rec::read_json_text<T>(json);
  EXPECT_FALSE(r.has_value()) << json;
  return r ? std::string() : r.error().display();
}

TEST(QuoteDetailsRecord, WrittenFieldsAndRoundTrip) {
  auto swap = rec::read_json_text<QuoteDetails>(R"({"identifier": "x", "instrument": "Swap"})");
  ASSERT_TRUE(swap);
  rec::Value written = rec::write(*swap);
  EXPECT_EQ(written.members.size(), 23u);
  EXPECT_EQ(written.members[22].key, "receive_leg_frequency");

  auto full =
      QuoteDetails::parse("swap_EUR_EURIBOR6m_10Y_Annual_Semiannual_2_Thirty360_Actual360").value();
  // Reading back the written JSON must give a record equal to the parsed one.
  auto back = rec::read_json_text<QuoteDetails>(rec::write_json_text(full));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(rec::write(full).members.size(), 26u);

  // These identifiers cover several instruments with different field sets: strikes, compounding,
  // calibration strategies and a date.
  for (const char* id :
       {"fxcall_EURUSD_1Y_Absolute_1.1", "zerorate_EUR_ESTR_5Y_simple_annual_Actual365",
        "cds_Acme_USD_5Y", "equityput_USD_ACME_1Y_Relative_0.1",
        "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Normal",
        "fxforward_EURUSD_1Y_AnchorForwardPoints",
        "fixedratebond_EUR_X_10Y_Annual_0.04_AnchorYield", "discountfactor_EUR_ESTR_2030-06-28"}) {
    auto d = QuoteDetails::parse(id).value();
    auto r = rec::read_json_text<QuoteDetails>(rec::write_json_text(d));
    ASSERT_TRUE(r) << id << ": " << r.error().display();
    EXPECT_EQ(*r, d) << id;
  }
}

TEST(QuoteDetailsRecord, Refusals) {
  // Variant names are matched case-sensitively, so "swap" is refused. The message lists every
  // accepted spelling in declaration order, and the swaption entry is spelled EuropeanSwaption,
  // not the identifier keyword.
  EXPECT_EQ(
      failure<QuoteDetails>(R"({"identifier": "x", "instrument": "swap"})"),
      "instrument.swap: unknown variant `swap`, expected one of `DiscountFactor`, `ZeroRate`, "
      "`FixedRateDeposit`, "
      "`FixedRateBond`, `BasisSwap`, `OIS`, `Swap`, `EquityCall`, `EquityPut`, `FxCall`, `FxPut`, "
      "`FixFloatCrossCurrencySwap`, `FloatFloatCrossCurrencySwap`, `FxForward`, `Future`, "
      "`ConvexityAdjustment`, "
      "`CapletFloorlet`, `EuropeanSwaption`, `CapFloor`, `Cds`");
  // QuoteDetails refuses unknown keys, unlike Quote and the store records below, which skip them.
  EXPECT_TRUE(
      failure<QuoteDetails>(R"({"identifier": "x", "instrument": "Swap", "extra": 1})")
          .starts_with("extra: unknown field `extra`, expected one of `identifier`, `instrument`"));
  // Each required field is reported by name when absent.
  EXPECT_EQ(failure<QuoteDetails>(R"({"instrument": "Swap"})"), "missing field `identifier`");
  EXPECT_EQ(failure<QuoteDetails>(R"({"identifier": "x"})"), "missing field `instrument`");
  // Each field has its own set of accepted variants. AnchorForwardPoints is not one of the bond
  // strategies, so it is refused here.
  EXPECT_EQ(
      failure<QuoteDetails>(
          R"({"identifier": "x", "instrument": "Swap", "bond_calibration_strategy": "AnchorForwardPoints"})"),
      "bond_calibration_strategy.AnchorForwardPoints: unknown variant `AnchorForwardPoints`, "
      "expected `AnchorPrice` or `AnchorYield`");
  // Only the first 35 characters are compared: "currency.usd: " is 14, "unknown variant " is 16
  // and "`usd`" is 5. The rest of the message lists the accepted currencies.
  EXPECT_EQ(failure<QuoteDetails>(R"({"identifier": "x", "instrument": "Swap", "currency": "usd"})")
                .substr(0, 35),
            "currency.usd: unknown variant `usd`");
  // Non-finite numbers (possible from Python objects, not from JSON text) would not survive JSON.
  for (const char* key : {"rate", "coupon_rate", "strike"}) {
    // The value tree is built by hand and read with rec::read. A strike is an object keyed by its
    // kind, so its NaN sits one level deeper, yet the error path still starts with "strike: ".
    rec::Value details = rec::Value::object();
    details.add("identifier", rec::Value::of(std::string("x")));
    details.add("instrument", rec::Value::of(std::string("Swap")));
    rec::Value number = rec::Value::of(std::numeric_limits<double>::quiet_NaN());
    if (std::string_view(key) == "strike") {
      rec::Value strike = rec::Value::object();
      strike.add("Absolute", std::move(number));
      number = std::move(strike);
    }
    details.add(key, std::move(number));
    auto r = rec::read<QuoteDetails>(details, rec::Origin::Python);
    ASSERT_FALSE(r) << key;
    EXPECT_TRUE(r.error().display().starts_with(std::string(key) + ": ")) << r.error().display();
    EXPECT_NE(r.error().display().find("must be a finite number"), std::string::npos)
        << r.error().display();
  }
  // Details are copied, not checked against the identifier.
  auto mismatch =
      rec::read_json_text<QuoteDetails>(R"({"identifier": "swap_EUR_X_1Y", "instrument": "Cds",
      "market_index": {"Credit": "ACME"}, "settlement_days": 2, "compounding": "Simple"})");
  // The record is accepted even though its identifier names a swap. The fields come back exactly
  // as written.
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->market_index, indices::MarketIndex::credit("ACME"));
  EXPECT_EQ(mismatch->settlement_days, 2);
}

TEST(QuoteRecord, LevelsAndUnknownKeys) {
  // Unknown keys are skipped both at the top ("note") and inside levels ("other"). A level that is
  // absent stays unset, not zero.
  auto q = rec::read_json_text<Quote>(R"({"details": {"identifier": "x", "instrument": "Swap"},
      "levels": {"mid": -0.5, "other": [1]}, "note": "skipped"})");
  ASSERT_TRUE(q) << q.error().display();
  EXPECT_EQ(q->levels.mid, -0.5);
  EXPECT_FALSE(q->levels.bid);
  EXPECT_EQ(failure<Quote>(R"({"details": {"identifier": "x", "instrument": "Swap"}})"),
            "missing field `levels`");
  EXPECT_EQ(failure<Quote>("{}"), "missing field `details`");
  // Unset levels are written as explicit nulls, in the order mid, bid, ask, with two-space
  // indentation.
  EXPECT_EQ(rec::to_json_text(rec::write(QuoteLevels{})),
            "{\n  \"mid\": null,\n  \"bid\": null,\n  \"ask\": null\n}");
}

TEST(StoreRecords, InputForm) {
  // reference_date is reported missing before quotes, whether or not quotes is present.
  EXPECT_EQ(failure<QuoteStoreRecords>("{}"), "missing field `reference_date`");
  EXPECT_EQ(failure<QuoteStoreRecords>(R"({"quotes": []})"), "missing field `reference_date`");
  EXPECT_EQ(failure<QuoteStoreRecords>(R"({"reference_date": "2024-01-02"})"),
            "missing field `quotes`");
  // Errors inside the list carry the element index as their path.
  EXPECT_EQ(
      failure<QuoteStoreRecords>(R"({"reference_date": "2024-01-02", "quotes": [{"mid": 1}]})"),
      "quotes[0]: missing field `identifier`");
  // An extra top-level key is accepted, and a null mid reads as unset.
  auto rs = rec::read_json_text<QuoteStoreRecords>(
      R"({"reference_date": "2024-01-02", "quotes": [{"identifier": "ois_USD_SOFR_5Y", "mid": null}], "x": 1})");
  ASSERT_TRUE(rs);
  EXPECT_FALSE(rs->quotes[0].mid);
}

TEST(StoreRecords, StoredFormRoundTripAndDuplicates) {
  // The store is built from records and then written in its stored form. That form is read back
  // and checked by size, date and a lookup that ignores case.
  auto store = QuoteStore::try_from({time::Date::from_ymd(2024, 1, 2),
                                     {{"swap_EUR_EURIBOR6m_10Y", 0.03, {}, {}},
                                      {"ois_USD_SOFR_5Y", 0.04, 0.039, {}}}})
                   .value();
  auto back = rec::read_json_text<QuoteStore>(rec::write_json_text(store));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->size(), 2u);
  EXPECT_EQ(back->reference_date(), store.reference_date());
  EXPECT_EQ(*back->quote("ois_usd_sofr_5y"), *store.quote("ois_USD_SOFR_5Y"));

  const std::string d1 =
      R"({"details": {"identifier": "swap_EUR_X_1Y", "instrument": "Swap"}, "levels": {}})";
  const std::string d2 =
      R"({"details": {"identifier": "SWAP_EUR_X_1Y", "instrument": "Swap"}, "levels": {}})";
  // In the stored form, quotes is a map with arbitrary keys. Duplicates are found by lowercased
  // identifier and reported at the second key's path, "quotes.b".
  EXPECT_EQ(failure<QuoteStore>(R"({"reference_date": "2024-01-02", "quotes": {"a": )" + d1 +
                                R"(, "b": )" + d2 + "}}"),
            "quotes.b: duplicate quote identifier (case insensitive): swap_eur_x_1y");
  // The map key "other" is ignored. The stored identifier comes from the details.
  auto rekeyed = rec::read_json_text<QuoteStore>(
      R"({"reference_date": "2024-01-02", "quotes": {"other": )" + d1 + "}}");
  ASSERT_TRUE(rekeyed);
  EXPECT_EQ(rekeyed->sorted_identifiers(), std::vector<std::string>{"swap_EUR_X_1Y"});
  EXPECT_EQ(failure<QuoteStore>(R"({"reference_date": "2024-01-02"})"), "missing field `quotes`");
}

TEST(StoreRecords, FxRatesAndFixings) {
  // Missing fields are reported in the order base, quote, rate, so "{}" names base and not rate.
  EXPECT_EQ(failure<FxRateRecord>(R"({"base": "EUR", "quote": "USD"})"), "missing field `rate`");
  EXPECT_EQ(failure<FxRateRecord>("{}"), "missing field `base`");
  EXPECT_EQ(failure<FxRateRecord>(R"({"quote": "USD", "rate": 1.1})"), "missing field `base`");
  auto fx = rec::read_json_text<FxRateRecord>(
      R"({"rate": 0.00111, "quote": "USD", "base": "CLP", "x": null})");
  ASSERT_TRUE(fx);
  // The writer emits base, quote, rate in that order whatever the input order was, and drops the
  // unknown "x".
  EXPECT_EQ(rec::write_json_text(*fx),
            "{\n  \"base\": \"CLP\",\n  \"quote\": \"USD\",\n  \"rate\": 0.00111\n}");

  EXPECT_EQ(failure<FixingStore>("{}"), "missing field `values`");
  // FixingStore needs a values object, which may be empty, and it ignores extra keys.
  auto empty = rec::read_json_text<FixingStore>(R"({"values": {}, "extra": 1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->values().empty());
  auto store = rec::read_json_text<FixingStore>(
      R"({"values": {"SOFR": {"2024-01-03": 0.05, "2024-01-02": 0.04}, "EURIBOR3m": {"2024-01-02": 0.03}}})");
  ASSERT_TRUE(store) << store.error().display();
  // Dates inside a series are parsed from their text keys, so the lookup by a Date value finds the
  // 2024-01-02 entry.
  EXPECT_EQ(store->fixing(indices::MarketIndex::SOFR, time::Date::from_ymd(2024, 1, 2)).value(),
            0.04);
  EXPECT_EQ(store->fixings(indices::MarketIndex::SOFR).value()->size(), 2u);
  // A month of 13 fails the whole read, and so does an index name in the wrong case.
  EXPECT_FALSE(rec::read_json_text<FixingStore>(R"({"values": {"SOFR": {"2024-13-03": 0.05}}})"));
  EXPECT_FALSE(rec::read_json_text<FixingStore>(R"({"values": {"Sofr": {}}})"));
}

}  // namespace
}  // namespace kestrix::quotes
