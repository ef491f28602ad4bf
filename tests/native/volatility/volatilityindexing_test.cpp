// The volatility vocabulary: text readers, record forms and the totally ordered key.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/result.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::volatility {
namespace {

namespace rec = utils::record;

// The name match ignores letter case ("nOrMaL" is accepted) but not surrounding spaces, and it
// knows no aliases. The error text repeats the input exactly as given.
TEST(VolatilityType, TextReader) {
  for (const char* text : {"BLACK", "Normal", "nOrMaL"})
    EXPECT_OK(parse_volatility_type(text)) << text;
  for (const char* text : {" black", "black ", "lognormal"}) {
    EXPECT_ERR(parse_volatility_type(text), InvalidValueErr,
               std::string("Unknown volatility type: ") + text);
  }
}

TEST(Strike, TextReaderAndMessages) {
  // A bare "Relative" with no amount reads as a relative strike of 0.0. Shortened names such as
  // "rel" are refused, and the message repeats them unchanged.
  EXPECT_EQ(Strike::from_str("ATM").value(), Strike::atm());
  EXPECT_EQ(Strike::from_str("Relative").value(), Strike::relative(0.0));
  EXPECT_ERR(Strike::from_str("rel"), InvalidValueErr, "Unknown strike type: rel");
  // Amounts print with at least one decimal ("100.0"), and very small ones switch to exponent form
  // with no padded exponent ("1e-5").
  EXPECT_EQ(Strike::absolute(100).to_string(), "Absolute(100.0)");
  EXPECT_EQ(Strike::relative(-0.5).to_string(), "Relative(-0.5)");
  EXPECT_EQ(Strike::absolute(1e-5).to_string(), "Absolute(1e-5)");
  // An optional strike prints as Some(...) around the strike's own text, or as None when empty.
  EXPECT_EQ(to_string(std::optional<Strike>(Strike::atm())), "Some(Atm)");
  EXPECT_EQ(to_string(std::optional<Strike>()), "None");
}

TEST(Strike, RecordForms) {
  // The record form is externally tagged. A strike with an amount is a one-key map from variant
  // name to amount, and Atm is a bare string. A map with two keys, a bare name for a variant that
  // needs an amount, and a name in the wrong case are each refused with their own message.
  EXPECT_EQ(rec::read_json_text<Strike>(R"({"Absolute": 100})").value(), Strike::absolute(100.0));
  EXPECT_EQ(rec::read_json_text<Strike>(R"("Atm")").value(), Strike::atm());
  EXPECT_EQ(rec::read_json_text<Strike>(R"({"Absolute": 1, "Atm": null})").error().text,
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(rec::read_json_text<Strike>(R"("Absolute")").error().text,
            "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(rec::read_json_text<Strike>(R"("atm")").error().text,
            "unknown variant `atm`, expected one of `Absolute`, `Atm`, `Relative`");
  // Writing straight to JSON text gives the same text as building the record and then rendering
  // it, and reading that text back restores the strike.
  EXPECT_EQ(rec::write_json_text(Strike::relative(0.25)),
            rec::to_json_text(rec::write(Strike::relative(0.25))));
  EXPECT_EQ(rec::read_json_text<Strike>(rec::write_json_text(Strike::relative(0.25))).value(),
            Strike::relative(0.25));
  // A variant with no amount is written as its bare name.
  EXPECT_EQ(rec::write(Strike::atm()).text, "Atm");

  // The record reader also accepts a variant with no data as a one-key map with a null payload,
  // but refuses any other payload. Unlike parse_volatility_type, it is case-sensitive.
  EXPECT_EQ(rec::read_json_text<VolatilityType>(R"({"Black": null})").value(),
            VolatilityType::Black);
  EXPECT_FALSE(rec::read_json_text<VolatilityType>(R"({"Black": 5})"));
  EXPECT_EQ(rec::read_json_text<VolatilityType>(R"("black")").error().text,
            "unknown variant `black`, expected `Black` or `Normal`");
  // The error lists every accepted SmileType name, so "Moneyness" is not taken as a prefix or
  // alias of "LogMoneyness".
  EXPECT_EQ(rec::read_json_text<SmileType>(R"("Moneyness")").error().text,
            "unknown variant `Moneyness`, expected one of `Strike`, `Delta`, `LogMoneyness`");
}

// F64Key gives doubles a total order. -0.0 is distinct from and below +0.0. A negative NaN sorts
// below -infinity and a positive NaN above +infinity. A NaN key equals another NaN key, which
// plain double comparison never allows.
TEST(F64Key, TotalOrder) {
  EXPECT_NE(F64Key(-0.0), F64Key(0.0));
  EXPECT_LT(F64Key(-0.0), F64Key(0.0));
  EXPECT_LT(F64Key(1.0), F64Key(2.0));
  EXPECT_LT(F64Key(-2.0), F64Key(-1.0));
  EXPECT_LT(F64Key(-std::numeric_limits<double>::quiet_NaN()), F64Key(-INFINITY));
  EXPECT_GT(F64Key(std::numeric_limits<double>::quiet_NaN()), F64Key(INFINITY));
  EXPECT_EQ(F64Key(std::numeric_limits<double>::quiet_NaN()),
            F64Key(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
}  // namespace kestrix::volatility
