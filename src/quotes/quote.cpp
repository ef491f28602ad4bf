// The quote-identifier parser: token splitting, dispatch on the keyword and the readers of the
// 20 kinds, with the shared token rules.
#include "quotes/quote.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "currencies/currencyformat.hpp"
#include "utils/ascii.hpp"
#include "utils/threadlocal.hpp"

namespace kestrix::quotes {

namespace {

using currencies::Currency;
using indices::MarketIndex;
using utils::KXError;
using utils::Result;
using Parts = std::vector<std::string_view>;

KXError invalid(std::string text) { return KXError::invalid_value(std::move(text)); }

// A token against a lower-case word, ASCII letter case ignored.
bool equals_folded(std::string_view text, std::string_view lower_word) noexcept {
  return utils::equals_ignoring_ascii_case(text, lower_word);
}

// A slot counts as absent past the end or when empty, so two adjacent separators leave the field
// out.
bool present(const Parts& parts, std::size_t i) { return i < parts.size() && !parts[i].empty(); }

// The token is upper-cased before lookup, so "eur" reads as EUR.
Result<Currency> currency_token(std::string_view token) {
  return utils::with_ascii_uppered(token, [](std::string_view t) { return Currency::try_from(t); });
}

// The token is passed as written, and there is no failure path here.
MarketIndex index_token(std::string_view token) { return MarketIndex::from_str(token); }

// The token is upper-cased first, so "5y" parses as "5Y".
Result<time::Period> tenor_token(std::string_view token) {
  return utils::with_ascii_uppered(token,
                                   [](std::string_view t) { return time::Period::parse_impl(t); });
}

Result<time::Frequency> frequency_token(std::string_view token) {
  // The token goes to parse_frequency unchanged, and a refusal is an error rather than a layout
  // decision.
  return time::parse_frequency(token);
}

// A frequency slot: the frequency a token names (ASCII case ignored), or nothing; a refusal there
// only decides the layout, so no error is built.
std::optional<time::Frequency> slot_frequency(std::string_view token) {
  // The token is compared against the name of each frequency in kFrequencies order, and the first
  // match wins.
  for (time::Frequency f : time::kFrequencies) {
    if (utils::equals_ignoring_ascii_case(token, time::name(f))) return f;
  }
  return std::nullopt;
}

// A slot that may hold a frequency, be left empty, or hold the next field instead: true when the
// slot is empty or names a frequency (which goes to `out`), so the reader moves past it.
bool take_frequency_slot(std::string_view token, std::optional<time::Frequency>& out) {
  // An empty slot is taken as a left-out frequency, so the reader steps past it.
  if (token.empty()) return true;
  if (auto f = slot_frequency(token)) {
    out = *f;
    return true;
  }
  return false;
}

// A frequency token that may be left out: absent past the end or when empty.
Result<std::optional<time::Frequency>> optional_frequency(const Parts& parts, std::size_t i) {
  if (!present(parts, i)) return std::optional<time::Frequency>{};
  // Once the slot is present, a token that names no frequency is an error, unlike in
  // take_frequency_slot.
  KX_TRY(f, frequency_token(parts[i]));
  return std::optional<time::Frequency>(f);
}

// The float text form: optional sign, digits with an optional fraction and exponent, or the
// words inf, infinity and nan in any letter case; nothing around it. The reason on failure.
Result<double> read_float(std::string_view text, std::string& reason) {
  if (text.empty()) {
    reason = "cannot parse float from empty string";
    // The error text stays empty: callers read `reason` and build their own message naming the
    // identifier.
    return std::unexpected(invalid(""));
  }
  std::string_view body = text;
  bool negative = false;
  // The sign is removed before the word checks, so "-inf" and "+Infinity" read. A sign before
  // "nan" is accepted and dropped.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  auto fail = [&]() -> Result<double> {
    reason = "invalid float literal";
    return std::unexpected(invalid(""));
  };
  if (equals_folded(body, "inf") || equals_folded(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_folded(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits, optional point and digits (at least one digit in all), optional exponent.
  std::size_t i = 0;
  // Example "1.5e-3": the mantissa loops count the digits 1 and 5, the exponent loop counts 3, and
  // i ends at the size. ".5" and "5." pass. "." fails with no digit, and "1e" fails with no
  // exponent digit.
  std::size_t digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return fail();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return fail();
  }
  // Anything left over, such as a trailing space or "1.5x", fails.
  if (i != body.size()) return fail();
  double x = 0;
  // The sign was stripped, so from_chars sees only the already checked unsigned body. The sign is
  // applied at the end, which gives -0.0 for "-0".
  auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), x, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range: strtod gives the infinity or the zero that correct rounding gives.
    const std::string copy(body);
    // The copy supplies the terminating null that strtod needs and a string_view does not carry.
    x = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return fail();
  }
  return negative ? -x : x;
}

// A number in a slot that may hold one (strike value, coupon): nullopt when it does not read.
std::optional<double> slot_number(std::string_view token) {
  std::string reason;
  // The reason is thrown away: a failed read here only means the slot holds the next field.
  auto x = read_float(token, reason);
  if (!x) return std::nullopt;
  return *x;
}

// A signed 32-bit decimal integer with the reasons of the integer reader.
Result<std::int32_t> read_i32(std::string_view text, std::string& reason) {
  auto fail = [&](const char* why) -> Result<std::int32_t> {
    reason = why;
    return std::unexpected(invalid(""));
  };
  if (text.empty()) return fail("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign has no digits.
  if (digits.empty()) return fail("invalid digit found in string");
  std::int64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    if (!overflow) {
      // Digits go into a 64-bit sum. Past 2^31 the sum stops growing, but each further character
      // is still checked, so a long run of digits cannot overflow and a later letter still reports
      // an invalid digit.
      value = value * 10 + (c - '0');
      overflow = value > (std::int64_t{1} << 31);
    }
  }
  if (negative) value = -value;
  // The 2^31 limit lets "-2147483648" reach this check: its magnitude equals 2^31, so it is not
  // flagged, and negated it fits. "2147483648" arrives unflagged and fails as too large.
  if (!overflow && value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(value);
  }
  return fail(negative ? "number too small to fit in target type"
                       : "number too large to fit in target type");
}

QuoteDetails make(std::string_view identifier, QuoteInstrument instrument) {
  QuoteDetails d;
  d.identifier = std::string(identifier);
  d.instrument = instrument;
  return d;
}

// The currency and market-index tokens that open most identifiers, in slots 1 and 2.
Result<void> read_currency_and_index(const Parts& parts, QuoteDetails& d) {
  // Slots 1 and 2 are read without a bounds check, because parse refuses identifiers with fewer
  // than three parts before any reader runs.
  KX_ASSIGN(d.currency, currency_token(parts[1]));
  d.market_index = index_token(parts[2]);
  return {};
}

// The pay and receive leg frequencies in slots at and at + 1, each of which may be left out.
Result<void> read_leg_frequencies(const Parts& parts, std::size_t at, QuoteDetails& d) {
  // A left-out slot stores an empty optional, clearing any earlier value.
  KX_ASSIGN(d.pay_leg_frequency, optional_frequency(parts, at));
  KX_ASSIGN(d.receive_leg_frequency, optional_frequency(parts, at + 1));
  return {};
}

// ---- Deposits, futures, convexity adjustments and curve points -----------------------------

Result<QuoteDetails> parse_direct_curve(std::string_view id, const Parts& parts,
                                        QuoteInstrument kind) {
  // A discount factor has exactly four parts. A zero rate may add compounding, frequency and day
  // counter in slots 4 to 6, up to seven parts. Three parts are refused because slot 3 is
  // required.
  const std::size_t max = kind == QuoteInstrument::DiscountFactor ? 4 : 7;
  if (parts.size() == 3 || parts.size() > max) {
    return std::unexpected(invalid(fmt::format("Invalid direct curve quote identifier: {}", id)));
  }
  QuoteDetails d = make(id, kind);
  KX_CHECK(read_currency_and_index(parts, d));
  // A date in the form 2030-01-15 is tried first. Any other token must be a tenor, and a token
  // that is neither reports the tenor error.
  if (auto date = time::Date::from_str(parts[3], "%Y-%m-%d")) {
    d.maturity = *date;
  } else {
    KX_ASSIGN(d.tenor, tenor_token(parts[3]));
  }
  if (kind == QuoteInstrument::ZeroRate) {
    // These defaults hold unless slots 4 or 5 give a value.
    d.compounding = rates::Compounding::Continuous;
    d.frequency = time::Frequency::Annual;
    if (present(parts, 4)) {
      KX_ASSIGN(d.compounding, rates::parse_compounding(parts[4]));
    }
    if (present(parts, 5)) {
      KX_ASSIGN(d.frequency, frequency_token(parts[5]));
    }
    KX_ASSIGN(d.day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 6));
  }
  return d;
}

Result<QuoteDetails> parse_fixed_rate_deposit(std::string_view id, const Parts& parts) {
  if (parts.size() < 4 || parts.size() > 5) {
    return std::unexpected(
        invalid(fmt::format("FixedRateDeposit identifier requires four or five fields: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::FixedRateDeposit);
  KX_CHECK(read_currency_and_index(parts, d));
  KX_ASSIGN(d.tenor, tenor_token(parts[3]));
  KX_ASSIGN(d.day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 4));
  return d;
}

Result<QuoteDetails> parse_future(std::string_view id, const Parts& parts) {
  if (parts.size() < 4 || parts.size() > 5) {
    return std::unexpected(
        invalid(fmt::format("Future identifier requires four or five fields: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::Future);
  KX_CHECK(read_currency_and_index(parts, d));
  // The contract code is only upper-cased, not checked.
  d.contract_code = utils::ascii_uppered(parts[3]);
  KX_ASSIGN(d.day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 4));
  return d;
}

Result<QuoteDetails> parse_convexity_adjustment(std::string_view id, const Parts& parts) {
  // There is no upper limit: parts after slot 3 are not read.
  if (parts.size() < 4) {
    return std::unexpected(
        invalid(fmt::format("ConvexityAdjustment identifier too short: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::ConvexityAdjustment);
  KX_CHECK(read_currency_and_index(parts, d));
  d.contract_code = utils::ascii_uppered(parts[3]);
  return d;
}

// ---- Swaps, overnight-index swaps and basis swaps -----------------------------------------

Result<QuoteDetails> parse_swap(std::string_view id, const Parts& parts) {
  // After the tenor in slot 3 come leg frequencies in slots 4 and 5, settlement days in 6, the
  // fixed day counter in 7 and the floating day counter in 8. Each of these may be left empty.
  if (parts.size() < 4 || parts.size() > 9) {
    return std::unexpected(
        invalid(fmt::format("Swap identifier requires four to nine fields: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::Swap);
  KX_CHECK(read_currency_and_index(parts, d));
  KX_ASSIGN(d.tenor, tenor_token(parts[3]));
  KX_CHECK(read_leg_frequencies(parts, 4, d));
  if (present(parts, 6)) {
    std::string reason;
    auto days = read_i32(parts[6], reason);
    // The integer reader's reason, such as "invalid digit found in string", goes into the message.
    if (!days)
      return std::unexpected(
          invalid(fmt::format("Invalid swap settlement days in {}: {}", id, reason)));
    if (*days < 0)
      return std::unexpected(
          invalid(fmt::format("Swap settlement days must be nonnegative: {}", id)));
    // Settlement days are stepped one business day at a time downstream.
    if (*days > instruments::kMaxQuoteLagDays) {
      return std::unexpected(invalid(fmt::format("Swap settlement days must not exceed {}: {}",
                                                 instruments::kMaxQuoteLagDays, id)));
    }
    d.settlement_days = *days;
  }
  if (present(parts, 7)) {
    KX_TRY_CONTEXT(dc, time::DayCounter::try_from(parts[7]),
                   fmt::format("reading fixed day counter in swap quote {}", id));
    d.fixed_day_counter = dc;
  }
  KX_ASSIGN(d.floating_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 8));
  return d;
}

Result<QuoteDetails> parse_ois(std::string_view id, const Parts& parts) {
  if (parts.size() < 4)
    return std::unexpected(invalid(fmt::format("OIS identifier too short: {}", id)));
  QuoteDetails d = make(id, QuoteInstrument::OIS);
  KX_CHECK(read_currency_and_index(parts, d));
  KX_ASSIGN(d.tenor, tenor_token(parts[3]));
  // Parts past slot 5 are not read here; ois_conventions re-reads every field from slot 4 on.
  KX_CHECK(read_leg_frequencies(parts, 4, d));
  // Accept the quote only when its conventions can be derived.
  KX_CHECK(d.ois_conventions());
  return d;
}

Result<QuoteDetails> parse_basis_swap(std::string_view id, const Parts& parts) {
  // The second index sits in slot 3, the tenor in 4, leg frequencies in 5 and 6, and the pay and
  // receive day counters in 7 and 8.
  if (parts.size() < 5)
    return std::unexpected(invalid(fmt::format("BasisSwap identifier too short: {}", id)));
  if (parts.size() > 9) {
    return std::unexpected(
        invalid(fmt::format("BasisSwap identifier has more than nine fields: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::BasisSwap);
  KX_CHECK(read_currency_and_index(parts, d));
  d.secondary_market_index = index_token(parts[3]);
  KX_ASSIGN(d.tenor, tenor_token(parts[4]));
  KX_CHECK(read_leg_frequencies(parts, 5, d));
  KX_ASSIGN(d.pay_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 7));
  KX_ASSIGN(d.receive_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 8));
  return d;
}

// ---- Cross-currency swaps and FX forwards -------------------------------------------------

Result<QuoteDetails> parse_fx_forward(std::string_view id, const Parts& parts) {
  // The only accepted layout is keyword, pair, tenor and strategy.
  if (parts.size() != 4) {
    return std::unexpected(
        invalid(fmt::format("FxForward identifier must contain a calibration strategy: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::FxForward);
  // The pair token holds both codes back to back. The first becomes the pay currency and the
  // second the receive currency.
  KX_TRY(pair, parse_fx_pair(parts[1]));
  d.pay_currency = pair.first;
  d.receive_currency = pair.second;
  KX_ASSIGN(d.tenor, tenor_token(parts[2]));
  KX_ASSIGN(d.fx_forward_calibration_strategy, parse_fx_forward_calibration_strategy(parts[3]));
  return d;
}

Result<QuoteDetails> parse_fix_float_cross_currency_swap(std::string_view id, const Parts& parts) {
  if (parts.size() < 5) {
    return std::unexpected(
        invalid(fmt::format("FixFloatCrossCurrencySwap identifier too short: {}", id)));
  }
  if (parts.size() > 9) {
    return std::unexpected(invalid(
        fmt::format("FixFloatCrossCurrencySwap identifier has more than nine fields: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::FixFloatCrossCurrencySwap);
  KX_CHECK(read_currency_and_index(parts, d));
  // The slot-1 currency is the pay currency, and the receive currency follows the index in slot 3.
  d.pay_currency = d.currency;
  KX_ASSIGN(d.receive_currency, currency_token(parts[3]));
  KX_ASSIGN(d.tenor, tenor_token(parts[4]));
  KX_CHECK(read_leg_frequencies(parts, 5, d));
  KX_ASSIGN(d.fixed_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 7));
  KX_ASSIGN(d.floating_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 8));
  return d;
}

Result<QuoteDetails> parse_float_float_cross_currency_swap(std::string_view id,
                                                           const Parts& parts) {
  if (parts.size() < 6) {
    return std::unexpected(
        invalid(fmt::format("FloatFloatCrossCurrencySwap identifier too short: {}", id)));
  }
  if (parts.size() > 10) {
    return std::unexpected(invalid(
        fmt::format("FloatFloatCrossCurrencySwap identifier has more than ten fields: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::FloatFloatCrossCurrencySwap);
  KX_CHECK(read_currency_and_index(parts, d));
  // Slot 3 holds the second index. The receive currency therefore moves to slot 4, and every later
  // field shifts one slot past its fixed-float position.
  d.pay_currency = d.currency;
  d.secondary_market_index = index_token(parts[3]);
  KX_ASSIGN(d.receive_currency, currency_token(parts[4]));
  KX_ASSIGN(d.tenor, tenor_token(parts[5]));
  KX_CHECK(read_leg_frequencies(parts, 6, d));
  KX_ASSIGN(d.pay_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 8));
  KX_ASSIGN(d.receive_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 9));
  return d;
}

// ---- Caps, floors, caplets and swaptions --------------------------------------------------

// Reads the strike kind at s and the value slot after it; returns the position after the strike.
Result<std::size_t> read_slot_strike(std::string_view id, const Parts& parts, std::size_t s,
                                     QuoteDetails& d) {
  // The strike kind is required. The slot after it is taken as the strike value only if it reads
  // as a number; otherwise it is left as the next field. Tokens kind, "0.03" give value 0.03 and
  // return s + 2. A kind followed by a non-numeric token gives value 0 and returns s + 1.
  KX_TRY(kind, volatility::Strike::from_str(parts[s]));
  std::size_t next = s + 1;
  double value = 0.0;
  // An empty slot does not read as a number, so it is not consumed either.
  if (s + 1 < parts.size()) {
    if (auto x = slot_number(parts[s + 1])) {
      // A strike must be a real level: the value slot refuses infinities and NaN.
      if (!std::isfinite(*x)) {
        return std::unexpected(
            invalid(fmt::format("Bad strike in {}: strike value must be finite", id)));
      }
      value = *x;
      next = s + 2;
    }
  }
  d.strike = kind.with_value(value);
  return next;
}

Result<QuoteDetails> parse_cap_floor(std::string_view id, const Parts& parts) {
  const std::size_t n = parts.size();
  if (n < 6) return std::unexpected(invalid(fmt::format("CapFloor identifier too short: {}", id)));
  QuoteDetails d = make(id, QuoteInstrument::CapFloor);
  KX_CHECK(read_currency_and_index(parts, d));
  KX_ASSIGN(d.tenor, tenor_token(parts[3]));
  // Slot 4 holds an optional pay frequency. If it is empty or names a frequency, the strike kind
  // is in slot 5; otherwise slot 4 is already the strike kind. With n at least 6, parts[4] is in
  // range.
  const std::size_t s = take_frequency_slot(parts[4], d.pay_leg_frequency) ? 5 : 4;
  KX_TRY(v, read_slot_strike(id, parts, s, d));
  if (v >= n) return std::unexpected(invalid(fmt::format("Missing vol type in: {}", id)));
  KX_ASSIGN(d.vol_type, volatility::parse_volatility_type(parts[v]));
  // Only one field may follow the vol type: the day counter.
  if (n > v + 2) return std::unexpected(invalid(fmt::format("Unexpected fields in quote: {}", id)));
  KX_ASSIGN(d.day_counter, QuoteDetails::parse_optional_day_counter(id, parts, v + 1));
  return d;
}

Result<QuoteDetails> parse_caplet_floorlet(std::string_view id, const Parts& parts) {
  const std::size_t n = parts.size();
  // Eight parts is the shortest form: keyword, currency, index, index tenor, expiry, strike kind,
  // strategy and vol type.
  if (n < 8)
    return std::unexpected(invalid(fmt::format("CapletFloorlet identifier too short: {}", id)));
  QuoteDetails d = make(id, QuoteInstrument::CapletFloorlet);
  KX_CHECK(read_currency_and_index(parts, d));
  KX_ASSIGN(d.index_tenor, tenor_token(parts[3]));
  KX_ASSIGN(d.option_expiry, tenor_token(parts[4]));
  KX_TRY(o, read_slot_strike(id, parts, 5, d));
  // With n at least 8, the strategy position o is 6 or 7, so parts[o] is in range without a check.
  KX_ASSIGN(d.option_strategy, parse_option_strategy(parts[o]));
  if (o + 1 >= n) return std::unexpected(invalid(fmt::format("Missing vol type in: {}", id)));
  KX_ASSIGN(d.vol_type, volatility::parse_volatility_type(parts[o + 1]));
  if (n > o + 3) return std::unexpected(invalid(fmt::format("Unexpected fields in quote: {}", id)));
  KX_ASSIGN(d.day_counter, QuoteDetails::parse_optional_day_counter(id, parts, o + 2));
  return d;
}

Result<QuoteDetails> parse_swaption(std::string_view id, const Parts& parts) {
  const std::size_t n = parts.size();
  if (n < 7) return std::unexpected(invalid(fmt::format("Swaption identifier too short: {}", id)));
  QuoteDetails d = make(id, QuoteInstrument::EuropeanSwaption);
  KX_CHECK(read_currency_and_index(parts, d));
  KX_ASSIGN(d.option_expiry, tenor_token(parts[3]));
  KX_ASSIGN(d.tenor, tenor_token(parts[4]));
  std::size_t s = 5;
  // The receive frequency slot is tried only when the pay slot was taken, so s ends at 5, 6 or 7.
  if (take_frequency_slot(parts[5], d.pay_leg_frequency)) {
    s = take_frequency_slot(parts[6], d.receive_leg_frequency) ? 7 : 6;
  }
  // s can reach 7 when n is exactly 7, leaving no slot for the strike.
  if (s >= n) return std::unexpected(invalid(fmt::format("Missing strike in: {}", id)));
  KX_TRY(v, read_slot_strike(id, parts, s, d));
  if (v >= n) return std::unexpected(invalid(fmt::format("Missing vol type in: {}", id)));
  KX_ASSIGN(d.vol_type, volatility::parse_volatility_type(parts[v]));
  // Up to two fields may follow the vol type: the fixed and floating day counters.
  if (n > v + 3) return std::unexpected(invalid(fmt::format("Unexpected fields in quote: {}", id)));
  KX_ASSIGN(d.fixed_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, v + 1));
  KX_ASSIGN(d.floating_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, v + 2));
  return d;
}

// ---- FX options, equity options, bonds and CDS --------------------------------------------

Result<QuoteDetails> parse_fx_option(std::string_view id, const Parts& parts,
                                     QuoteInstrument kind) {
  // The layout is pair, tenor, strike kind and strike value. Parts after slot 4 are not read.
  if (parts.size() < 5) {
    return std::unexpected(invalid(fmt::format(
        "{} identifier too short: {}", kind == QuoteInstrument::FxCall ? "FxCall" : "FxPut", id)));
  }
  QuoteDetails d = make(id, kind);
  KX_TRY(pair, parse_fx_pair(parts[1]));
  KX_TRY(tenor, tenor_token(parts[2]));
  // The strike is read before the currencies are compared, so a bad strike is reported first.
  KX_TRY(strike, parse_strike(id, parts[3], parts[4]));
  if (pair.first == pair.second) {
    return std::unexpected(invalid(
        fmt::format("FxPair: base and quote must differ, got {}/{}", pair.first, pair.second)));
  }
  d.pay_currency = pair.first;
  d.receive_currency = pair.second;
  d.market_index = MarketIndex::fx_pair(indices::FxPair{pair.first, pair.second});
  d.tenor = tenor;
  // The single tenor serves as both tenor and option expiry.
  d.option_expiry = tenor;
  d.strike = strike;
  return d;
}

Result<QuoteDetails> parse_equity_option(std::string_view id, const Parts& parts,
                                         QuoteInstrument kind) {
  if (parts.size() < 6) {
    return std::unexpected(invalid(fmt::format(
        "{} identifier too short: {}", kind == QuoteInstrument::EquityCall ? "Call" : "Put", id)));
  }
  QuoteDetails d = make(id, kind);
  KX_ASSIGN(d.currency, currency_token(parts[1]));
  // The equity name in slot 2 is kept as written, not upper-cased.
  d.market_index = MarketIndex::equity(std::string(parts[2]));
  KX_TRY(tenor, tenor_token(parts[3]));
  d.tenor = tenor;
  d.option_expiry = tenor;
  KX_ASSIGN(d.strike, parse_strike(id, parts[4], parts[5]));
  return d;
}

Result<QuoteDetails> parse_fixed_rate_bond(std::string_view id, const Parts& parts) {
  const std::size_t n = parts.size();
  if (n < 4)
    return std::unexpected(invalid(fmt::format("FixedRateBond identifier too short: {}", id)));
  QuoteDetails d = make(id, QuoteInstrument::FixedRateBond);
  KX_CHECK(read_currency_and_index(parts, d));
  KX_ASSIGN(d.tenor, tenor_token(parts[3]));
  std::size_t p = 4;
  // From slot 4 come an optional frequency slot, a coupon slot, a strategy slot, then up to two
  // day counters. p tracks the next unread slot.
  if (n > 4 && take_frequency_slot(parts[4], d.pay_leg_frequency)) p = 5;
  if (p < n) {
    // An empty coupon slot is skipped. A token that is not a number leaves p in place, so it is
    // read next as the strategy.
    if (parts[p].empty()) {
      ++p;
    } else if (auto x = slot_number(parts[p])) {
      // A coupon is a rate: the coupon slot refuses infinities and NaN.
      if (!std::isfinite(*x)) {
        return std::unexpected(
            invalid(fmt::format("Bad coupon rate in {}: coupon rate must be finite", id)));
      }
      d.coupon_rate = *x;
      ++p;
    }
  }
  if (p < n) {
    // An empty strategy slot is stepped over without a value.
    if (!parts[p].empty()) {
      KX_ASSIGN(d.bond_calibration_strategy, parse_bond_calibration_strategy(parts[p]));
    }
    ++p;
  }
  // At most the two day-counter slots may remain.
  if (n > p + 2) {
    return std::unexpected(
        invalid(fmt::format("Unexpected fields in fixed-rate bond identifier: {}", id)));
  }
  KX_ASSIGN(d.day_counter, QuoteDetails::parse_optional_day_counter(id, parts, p));
  KX_ASSIGN(d.yield_day_counter, QuoteDetails::parse_optional_day_counter(id, parts, p + 1));
  return d;
}

Result<QuoteDetails> parse_cds(std::string_view id, const Parts& parts) {
  if (parts.size() < 4 || parts.size() > 5) {
    return std::unexpected(
        invalid(fmt::format("Cds identifier requires four or five fields: {}", id)));
  }
  QuoteDetails d = make(id, QuoteInstrument::Cds);
  // Unlike the other kinds, slot 1 holds the credit name and slot 2 the currency. The currency is
  // read first, so its error comes before the tenor's.
  KX_ASSIGN(d.currency, currency_token(parts[2]));
  KX_ASSIGN(d.tenor, tenor_token(parts[3]));
  d.market_index = MarketIndex::credit(std::string(parts[1]));
  KX_ASSIGN(d.day_counter, QuoteDetails::parse_optional_day_counter(id, parts, 4));
  return d;
}

// ---- Dispatch -----------------------------------------------------------------------------

struct Keyword {
  std::string_view word;
  QuoteInstrument kind;
};

// There is one keyword per instrument. Each is matched as a whole word with ASCII case ignored, so
// table order does not change which entry matches.
constexpr std::array<Keyword, kQuoteInstrumentCount> kKeywords{{
    {"discountfactor", QuoteInstrument::DiscountFactor},
    {"zerorate", QuoteInstrument::ZeroRate},
    {"fixedratedeposit", QuoteInstrument::FixedRateDeposit},
    {"fixedratebond", QuoteInstrument::FixedRateBond},
    {"basisswap", QuoteInstrument::BasisSwap},
    {"ois", QuoteInstrument::OIS},
    {"swap", QuoteInstrument::Swap},
    {"equitycall", QuoteInstrument::EquityCall},
    {"equityput", QuoteInstrument::EquityPut},
    {"fxcall", QuoteInstrument::FxCall},
    {"fxput", QuoteInstrument::FxPut},
    {"fixfloatcrosscurrencyswap", QuoteInstrument::FixFloatCrossCurrencySwap},
    {"floatfloatcrosscurrencyswap", QuoteInstrument::FloatFloatCrossCurrencySwap},
    {"fxforward", QuoteInstrument::FxForward},
    {"future", QuoteInstrument::Future},
    {"convexityadjustment", QuoteInstrument::ConvexityAdjustment},
    {"capletfloorlet", QuoteInstrument::CapletFloorlet},
    {"swaption", QuoteInstrument::EuropeanSwaption},
    {"capfloor", QuoteInstrument::CapFloor},
    {"cds", QuoteInstrument::Cds},
}};

// Every separator splits, so "a__b" with "_" gives "a", "" and "b". A leading or trailing
// separator gives an empty first or last part. Text without the separator gives one part. The
// parts are views into `text` and live only as long as it does.
void split(std::string_view text, std::string_view separator, Parts& parts) {
  parts.clear();
  if (separator.empty()) {
    parts.push_back(text);
    return;
  }
  std::size_t start = 0;
  // A one-character separator uses the character search.
  const bool single = separator.size() == 1;
  while (true) {
    const std::size_t at =
        single ? text.find(separator.front(), start) : text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// The UTF-8 character that begins at byte `at`, or "" when `at` is past the end or inside one.
std::string_view char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {};
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t len = 1;
  // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four. A
  // continuation byte or any other lead gives "".
  if (lead >= 0x80) {
    if ((lead & 0xE0) == 0xC0) {
      len = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4;
    } else {
      return {};
    }
  }
  // A character cut off by the end of the text also gives "".
  if (at + len > text.size()) return {};
  return text.substr(at, len);
}

}  // namespace

std::string_view name(Level level) noexcept { return utils::record::variant_name(level); }

std::string_view name(QuoteInstrument instrument) noexcept {
  return utils::record::variant_name(instrument);
}
std::string_view name(OptionStrategy strategy) noexcept {
  return utils::record::variant_name(strategy);
}
std::string_view name(BondCalibrationStrategy strategy) noexcept {
  return utils::record::variant_name(strategy);
}
std::string_view name(FxForwardCalibrationStrategy strategy) noexcept {
  return utils::record::variant_name(strategy);
}

// Only these four words are accepted, with ASCII case ignored; anything else is an error naming
// the text.
Result<OptionStrategy> parse_option_strategy(std::string_view text) {
  if (equals_folded(text, "straddle")) return OptionStrategy::Straddle;
  if (equals_folded(text, "strangle")) return OptionStrategy::Strangle;
  if (equals_folded(text, "riskreversal")) return OptionStrategy::RiskReversal;
  if (equals_folded(text, "butterfly")) return OptionStrategy::Butterfly;
  return std::unexpected(invalid(fmt::format("Unknown option strategy: {}", text)));
}

Result<BondCalibrationStrategy> parse_bond_calibration_strategy(std::string_view text) {
  if (equals_folded(text, "anchorprice")) return BondCalibrationStrategy::AnchorPrice;
  if (equals_folded(text, "anchoryield")) return BondCalibrationStrategy::AnchorYield;
  return std::unexpected(
      invalid(fmt::format("Unknown fixed-rate bond calibration strategy: {}", text)));
}

Result<FxForwardCalibrationStrategy> parse_fx_forward_calibration_strategy(std::string_view text) {
  if (equals_folded(text, "anchorforwardpoints"))
    return FxForwardCalibrationStrategy::AnchorForwardPoints;
  if (equals_folded(text, "anchoroutrightprice"))
    return FxForwardCalibrationStrategy::AnchorOutrightPrice;
  return std::unexpected(invalid(fmt::format("Unknown FX forward calibration strategy: {}", text)));
}

// A strike value is always read here, so an ATM kind is refused outright. The value checks run
// first, so an ATM kind with a bad value reports the value.
Result<volatility::Strike> parse_strike(std::string_view identifier, std::string_view kind,
                                        std::string_view value) {
  KX_TRY(strike, volatility::Strike::from_str(kind));
  std::string reason;
  auto x = read_float(value, reason);
  if (!x) return std::unexpected(invalid(fmt::format("Bad strike in {}: {}", identifier, reason)));
  if (!std::isfinite(*x)) {
    return std::unexpected(
        invalid(fmt::format("Bad strike in {}: strike value must be finite", identifier)));
  }
  if (strike.kind() == volatility::Strike::Kind::Atm) {
    return std::unexpected(
        invalid(fmt::format("ATM strike in {} must not have a strike value", identifier)));
  }
  return strike.with_value(*x);
}

Result<std::pair<Currency, Currency>> parse_fx_pair(std::string_view token) {
  // Only bytes 0 to 5 are read: "EURUSD" gives EUR and USD, and bytes past the sixth are ignored.
  if (token.size() < 6)
    return std::unexpected(invalid(fmt::format("Invalid FX currency pair: {}", token)));
  // A code boundary inside a multi-byte character cannot split the token into two codes.
  auto continuation = [&](std::size_t i) {
    return i < token.size() && (static_cast<unsigned char>(token[i]) & 0xC0) == 0x80;
  };
  // Bytes 3 and 6 must begin a character or lie past the end, so neither code ends partway through
  // a multi-byte character.
  if (continuation(3) || continuation(6)) {
    return std::unexpected(invalid(fmt::format("Invalid FX currency pair: {}", token)));
  }
  KX_TRY(base, currency_token(token.substr(0, 3)));
  KX_TRY(quote, currency_token(token.substr(3, 3)));
  return std::pair{base, quote};
}

Result<std::optional<time::DayCounter>> QuoteDetails::parse_optional_day_counter(
    std::string_view identifier, const Parts& parts, std::size_t index) {
  // An absent slot gives an empty optional. A present slot must name a day counter, and the error
  // gives its 1-based position, so index 4 is reported as position 5.
  if (!present(parts, index)) return std::optional<time::DayCounter>{};
  KX_TRY_CONTEXT(dc, time::DayCounter::try_from(parts[index]),
                 fmt::format("reading day counter at position {} in {}", index + 1, identifier));
  return std::optional<time::DayCounter>(dc);
}

Result<QuoteDetails> QuoteDetails::parse(std::string_view identifier, std::string_view separator) {
  // The readers never parse another identifier, so one buffer per thread serves every call.
  KX_THREAD_LOCAL constinit static utils::ThreadState<Parts> t_parts;
  // The parts are views into `identifier` and are valid only during this call; the readers copy
  // into the details what they keep. ois_conventions splits into its own local vector, so
  // parse_ois calling it does not overwrite this buffer.
  Parts& parts = t_parts.get();
  split(identifier, separator, parts);
  // Three parts let every reader index slots 1 and 2 without checks.
  if (parts.size() < 3) {
    return std::unexpected(
        invalid(fmt::format("Identifier has fewer than 3 parts: {}", identifier)));
  }
  const std::string_view keyword = parts[0];
  const Keyword* match = nullptr;
  for (const Keyword& k : kKeywords) {
    if (equals_folded(keyword, k.word)) {
      match = &k;
      break;
    }
  }
  if (!match) {
    // The keyword is lower-cased in the message.
    return std::unexpected(invalid(
        fmt::format("Unknown instrument type in identifier: {}", utils::ascii_lowered(keyword))));
  }
  const Parts& tokens = parts;
  switch (match->kind) {
    case QuoteInstrument::DiscountFactor:
    case QuoteInstrument::ZeroRate: return parse_direct_curve(identifier, tokens, match->kind);
    case QuoteInstrument::FixedRateDeposit: return parse_fixed_rate_deposit(identifier, tokens);
    case QuoteInstrument::FixedRateBond: return parse_fixed_rate_bond(identifier, tokens);
    case QuoteInstrument::BasisSwap: return parse_basis_swap(identifier, tokens);
    case QuoteInstrument::OIS: return parse_ois(identifier, tokens);
    case QuoteInstrument::Swap: return parse_swap(identifier, tokens);
    case QuoteInstrument::EquityCall:
    case QuoteInstrument::EquityPut: return parse_equity_option(identifier, tokens, match->kind);
    case QuoteInstrument::FxCall:
    case QuoteInstrument::FxPut: return parse_fx_option(identifier, tokens, match->kind);
    case QuoteInstrument::FixFloatCrossCurrencySwap:
      return parse_fix_float_cross_currency_swap(identifier, tokens);
    case QuoteInstrument::FloatFloatCrossCurrencySwap:
      return parse_float_float_cross_currency_swap(identifier, tokens);
    case QuoteInstrument::FxForward: return parse_fx_forward(identifier, tokens);
    case QuoteInstrument::Future: return parse_future(identifier, tokens);
    case QuoteInstrument::ConvexityAdjustment:
      return parse_convexity_adjustment(identifier, tokens);
    case QuoteInstrument::CapletFloorlet: return parse_caplet_floorlet(identifier, tokens);
    case QuoteInstrument::EuropeanSwaption: return parse_swaption(identifier, tokens);
    case QuoteInstrument::CapFloor: return parse_cap_floor(identifier, tokens);
    case QuoteInstrument::Cds: return parse_cds(identifier, tokens);
  }
  // Reached only for a kind outside the cases above.
  return std::unexpected(invalid(
      fmt::format("Unknown instrument type in identifier: {}", utils::ascii_lowered(keyword))));
}

Result<instruments::OisConventions> QuoteDetails::ois_conventions() const {
  if (instrument != QuoteInstrument::OIS) return std::unexpected(invalid("Not an OIS quote"));
  if (!market_index) return std::unexpected(KXError::value_not_set("OIS index"));
  // Byte 3 follows the three-letter keyword "ois", so it is the separator the identifier was
  // written with; a multi-byte character there is taken whole. When no character is there, "_" is
  // used.
  std::string_view separator = char_at(identifier, 3);
  if (separator.empty()) separator = "_";
  Parts parts;
  split(identifier, separator, parts);
  std::vector<std::string_view> fields;
  // The fields start at slot 4, after the tenor, so they include the leg frequencies. With four or
  // fewer parts the list is empty and the index's own conventions stand.
  if (parts.size() > 4) fields.assign(parts.begin() + 4, parts.end());
  KX_TRY(conventions, instruments::OisConventions::with_quote_fields(
                          instruments::OisConventions::for_index(*market_index), fields));
  // Day counters set on the details override those derived from the index and fields.
  if (fixed_day_counter) conventions.fixed_day_counter = *fixed_day_counter;
  if (floating_day_counter) conventions.floating_day_counter = *floating_day_counter;
  return conventions;
}

Result<double> QuoteLevels::value(Level level) const {
  // Any level other than Mid or Bid selects the ask side.
  const std::optional<double>& side = level == Level::Mid ? mid : level == Level::Bid ? bid : ask;
  if (!side) {
    const std::string_view word = level == Level::Mid ? "mid" : level == Level::Bid ? "bid" : "ask";
    return std::unexpected(KXError::not_found(fmt::format("No {} quote available", word)));
  }
  return *side;
}

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

bool RecordTraits<quotes::QuoteDetails>::validate(Reader& r, const quotes::QuoteDetails& v) {
  const std::array<std::pair<std::string_view, const std::optional<double>*>, 4> numbers{
      {{"rate", &v.rate},
       {"price", &v.price},
       {"coupon_rate", &v.coupon_rate},
       {"vol_shift", &v.vol_shift}}};
  for (const auto& [key, number] : numbers) {
    // The first non-finite number, in the order listed, is reported with the path set to its key.
    // Absent numbers pass.
    if (*number && !std::isfinite(**number)) {
      PathScope scope(r, key);
      return r.fail(fmt::format("{} must be a finite number", key), ErrorClass::ValueError);
    }
  }
  if (v.strike && !std::isfinite(v.strike->value())) {
    PathScope scope(r, "strike");
    return r.fail("strike value must be a finite number", ErrorClass::ValueError);
  }
  return true;
}

bool RecordTraits<quotes::QuoteLevels>::validate(Reader& r, const quotes::QuoteLevels& v) {
  const std::array<std::pair<std::string_view, const std::optional<double>*>, 3> sides{
      {{"mid", &v.mid}, {"bid", &v.bid}, {"ask", &v.ask}}};
  for (const auto& [key, side] : sides) {
    // Absent sides pass. The first non-finite side is reported under its own key.
    if (*side && !std::isfinite(**side)) {
      PathScope scope(r, key);
      return r.fail(fmt::format("quote level {} must be a finite number", key),
                    ErrorClass::ValueError);
    }
  }
  return true;
}

}  // namespace kestrix::utils::record
