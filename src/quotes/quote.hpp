// Market quotes: the parsed quote identifier (QuoteDetails) with its 20 instrument kinds, the
// quoted levels, and the shared token readers of the identifier grammar.
//
// An identifier is a list of tokens separated by "_" whose first token names the kind:
//   swap_EUR_EURIBOR6m_10Y, ois_USD_SOFR_5Y_Annual_Annual, capfloor_USD_SOFR_5Y_ATM_Normal, ...
// Parsing fills only what the identifier states; builders decide what an empty field means.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/rates/oisconventions.hpp"
#include "rates/compounding.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::quotes {

// The side of a quote.
enum class Level : std::uint8_t { Mid, Bid, Ask };

[[nodiscard]] std::string_view name(Level level) noexcept;

enum class QuoteInstrument : std::uint8_t {
  DiscountFactor,
  ZeroRate,
  FixedRateDeposit,
  FixedRateBond,
  BasisSwap,
  OIS,
  Swap,
  EquityCall,
  EquityPut,
  FxCall,
  FxPut,
  FixFloatCrossCurrencySwap,
  FloatFloatCrossCurrencySwap,
  FxForward,
  Future,
  ConvexityAdjustment,
  CapletFloorlet,
  EuropeanSwaption,
  CapFloor,
  Cds,
};
inline constexpr std::size_t kQuoteInstrumentCount = 20;

enum class OptionStrategy : std::uint8_t { Straddle, Strangle, RiskReversal, Butterfly };
enum class BondCalibrationStrategy : std::uint8_t { AnchorPrice, AnchorYield };
enum class FxForwardCalibrationStrategy : std::uint8_t { AnchorForwardPoints, AnchorOutrightPrice };

[[nodiscard]] std::string_view name(QuoteInstrument instrument) noexcept;
[[nodiscard]] std::string_view name(OptionStrategy strategy) noexcept;
[[nodiscard]] std::string_view name(BondCalibrationStrategy strategy) noexcept;
[[nodiscard]] std::string_view name(FxForwardCalibrationStrategy strategy) noexcept;

// Whole-text matches ignoring ASCII letter case; the failure names the text as given.
[[nodiscard]] utils::Result<OptionStrategy> parse_option_strategy(std::string_view text);
[[nodiscard]] utils::Result<BondCalibrationStrategy> parse_bond_calibration_strategy(
    std::string_view text);
[[nodiscard]] utils::Result<FxForwardCalibrationStrategy> parse_fx_forward_calibration_strategy(
    std::string_view text);

struct QuoteDetails {
  std::string identifier;
  QuoteInstrument instrument = QuoteInstrument::DiscountFactor;
  std::optional<indices::MarketIndex> market_index;
  std::optional<OptionStrategy> option_strategy;
  std::optional<BondCalibrationStrategy> bond_calibration_strategy;
  std::optional<FxForwardCalibrationStrategy> fx_forward_calibration_strategy;
  std::optional<volatility::VolatilityType> vol_type;
  std::optional<double> rate;
  std::optional<double> price;
  std::optional<double> coupon_rate;
  std::optional<currencies::Currency> pay_currency;
  std::optional<currencies::Currency> receive_currency;
  std::optional<volatility::Strike> strike;
  std::optional<time::Date> maturity;
  std::optional<time::Period> tenor;
  std::optional<double> vol_shift;
  std::optional<currencies::Currency> currency;
  std::optional<indices::MarketIndex> secondary_market_index;
  std::optional<time::Period> option_expiry;
  std::optional<std::string> contract_code;
  std::optional<time::Period> index_tenor;
  std::optional<time::Frequency> pay_leg_frequency;
  std::optional<time::Frequency> receive_leg_frequency;
  std::optional<std::int32_t> settlement_days;
  std::optional<time::DayCounter> fixed_day_counter;
  std::optional<time::DayCounter> day_counter;
  std::optional<time::DayCounter> floating_day_counter;
  std::optional<time::DayCounter> pay_day_counter;
  std::optional<time::DayCounter> receive_day_counter;
  std::optional<time::DayCounter> yield_day_counter;
  std::optional<rates::Compounding> compounding;
  std::optional<time::Frequency> frequency;

  // Parses an identifier whose tokens are separated by `separator` (one character, possibly
  // of several bytes; every caller passes "_").
  [[nodiscard]] static utils::Result<QuoteDetails> parse(std::string_view identifier,
                                                         std::string_view separator = "_");

  [[nodiscard]] std::string get_identifier() const { return identifier; }

  // The conventions of an OIS quote: the index defaults, the identifier's optional fields from
  // position 4 on, then the record's own day counters.
  [[nodiscard]] utils::Result<instruments::OisConventions> ois_conventions() const;

  // The optional day counter at `index` of the parts: absent past the end or when empty.
  [[nodiscard]] static utils::Result<std::optional<time::DayCounter>> parse_optional_day_counter(
      std::string_view identifier, const std::vector<std::string_view>& parts, std::size_t index);

  friend bool operator==(const QuoteDetails&, const QuoteDetails&) = default;
};

struct QuoteLevels {
  std::optional<double> mid;
  std::optional<double> bid;
  std::optional<double> ask;

  // The chosen side, or NotFoundErr "No {mid|bid|ask} quote available".
  [[nodiscard]] utils::Result<double> value(Level level) const;

  friend bool operator==(const QuoteLevels&, const QuoteLevels&) = default;
};

struct Quote {
  QuoteDetails details;
  QuoteLevels levels;

  friend bool operator==(const Quote&, const Quote&) = default;
};

// A strike from its kind token and its value token; an ATM kind refuses a value.
[[nodiscard]] utils::Result<volatility::Strike> parse_strike(std::string_view identifier,
                                                             std::string_view kind,
                                                             std::string_view value);
// Six letters such as EURUSD (bytes after the sixth ignored), base first.
[[nodiscard]] utils::Result<std::pair<currencies::Currency, currencies::Currency>> parse_fx_pair(
    std::string_view token);

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

template <>
struct EnumTraits<quotes::Level> {
  static constexpr std::array variants{std::pair{std::string_view("Mid"), quotes::Level::Mid},
                                       std::pair{std::string_view("Bid"), quotes::Level::Bid},
                                       std::pair{std::string_view("Ask"), quotes::Level::Ask}};
};

template <>
struct EnumTraits<quotes::QuoteInstrument> {
  using Q = quotes::QuoteInstrument;
  static constexpr std::array variants{
      std::pair{std::string_view("DiscountFactor"), Q::DiscountFactor},
      std::pair{std::string_view("ZeroRate"), Q::ZeroRate},
      std::pair{std::string_view("FixedRateDeposit"), Q::FixedRateDeposit},
      std::pair{std::string_view("FixedRateBond"), Q::FixedRateBond},
      std::pair{std::string_view("BasisSwap"), Q::BasisSwap},
      std::pair{std::string_view("OIS"), Q::OIS},
      std::pair{std::string_view("Swap"), Q::Swap},
      std::pair{std::string_view("EquityCall"), Q::EquityCall},
      std::pair{std::string_view("EquityPut"), Q::EquityPut},
      std::pair{std::string_view("FxCall"), Q::FxCall},
      std::pair{std::string_view("FxPut"), Q::FxPut},
      std::pair{std::string_view("FixFloatCrossCurrencySwap"), Q::FixFloatCrossCurrencySwap},
      std::pair{std::string_view("FloatFloatCrossCurrencySwap"), Q::FloatFloatCrossCurrencySwap},
      std::pair{std::string_view("FxForward"), Q::FxForward},
      std::pair{std::string_view("Future"), Q::Future},
      std::pair{std::string_view("ConvexityAdjustment"), Q::ConvexityAdjustment},
      std::pair{std::string_view("CapletFloorlet"), Q::CapletFloorlet},
      std::pair{std::string_view("EuropeanSwaption"), Q::EuropeanSwaption},
      std::pair{std::string_view("CapFloor"), Q::CapFloor},
      std::pair{std::string_view("Cds"), Q::Cds}};
};

template <>
struct EnumTraits<quotes::OptionStrategy> {
  using S = quotes::OptionStrategy;
  static constexpr std::array variants{std::pair{std::string_view("Straddle"), S::Straddle},
                                       std::pair{std::string_view("Strangle"), S::Strangle},
                                       std::pair{std::string_view("RiskReversal"), S::RiskReversal},
                                       std::pair{std::string_view("Butterfly"), S::Butterfly}};
};

template <>
struct EnumTraits<quotes::BondCalibrationStrategy> {
  using S = quotes::BondCalibrationStrategy;
  static constexpr std::array variants{std::pair{std::string_view("AnchorPrice"), S::AnchorPrice},
                                       std::pair{std::string_view("AnchorYield"), S::AnchorYield}};
};

template <>
struct EnumTraits<quotes::FxForwardCalibrationStrategy> {
  using S = quotes::FxForwardCalibrationStrategy;
  static constexpr std::array variants{
      std::pair{std::string_view("AnchorForwardPoints"), S::AnchorForwardPoints},
      std::pair{std::string_view("AnchorOutrightPrice"), S::AnchorOutrightPrice}};
};

// Quote details refuse keys outside their 32 fields; quotes and levels skip them. The last nine
// fields are written only when set.
template <>
struct RecordTraits<quotes::QuoteDetails> {
  using D = quotes::QuoteDetails;
  static constexpr std::string_view name = "QuoteDetails";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("identifier", &D::identifier),
                 field("instrument", &D::instrument),
                 field("market_index", &D::market_index),
                 field("option_strategy", &D::option_strategy),
                 field("bond_calibration_strategy", &D::bond_calibration_strategy),
                 field("fx_forward_calibration_strategy", &D::fx_forward_calibration_strategy),
                 field("vol_type", &D::vol_type),
                 field("rate", &D::rate),
                 field("price", &D::price),
                 field("coupon_rate", &D::coupon_rate),
                 field("pay_currency", &D::pay_currency),
                 field("receive_currency", &D::receive_currency),
                 field("strike", &D::strike),
                 field("maturity", &D::maturity),
                 field("tenor", &D::tenor),
                 field("vol_shift", &D::vol_shift),
                 field("currency", &D::currency),
                 field("secondary_market_index", &D::secondary_market_index),
                 field("option_expiry", &D::option_expiry),
                 field("contract_code", &D::contract_code),
                 field("index_tenor", &D::index_tenor),
                 field("pay_leg_frequency", &D::pay_leg_frequency),
                 field("receive_leg_frequency", &D::receive_leg_frequency),
                 field("settlement_days", &D::settlement_days).skip_none(),
                 field("fixed_day_counter", &D::fixed_day_counter).skip_none(),
                 field("day_counter", &D::day_counter).skip_none(),
                 field("floating_day_counter", &D::floating_day_counter).skip_none(),
                 field("pay_day_counter", &D::pay_day_counter).skip_none(),
                 field("receive_day_counter", &D::receive_day_counter).skip_none(),
                 field("yield_day_counter", &D::yield_day_counter).skip_none(),
                 field("compounding", &D::compounding).skip_none(),
                 field("frequency", &D::frequency).skip_none()};
  // Non-finite numbers would be written to JSON as null and not read back: refuse them on the way
  // in.
  static bool validate(Reader& r, const D& v);
};

template <>
struct RecordTraits<quotes::QuoteLevels> {
  using L = quotes::QuoteLevels;
  static constexpr std::string_view name = "QuoteLevels";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("mid", &L::mid), field("bid", &L::bid), field("ask", &L::ask)};
  // Non-finite levels would come back from JSON as absent: refuse them on the way in.
  static bool validate(Reader& r, const L& v);
};

template <>
struct RecordTraits<quotes::Quote> {
  using Q = quotes::Quote;
  static constexpr std::string_view name = "Quote";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("details", &Q::details), field("levels", &Q::levels)};
};

}  // namespace kestrix::utils::record
