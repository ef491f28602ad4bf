// OIS conventions by index and the reading of an OIS quote's optional fields.
#include "instruments/rates/oisconventions.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "utils/ascii.hpp"
#include "utils/format.hpp"

namespace kestrix::instruments {

namespace {

using utils::KXError;
using utils::Result;

// Positions are zero-based in code but reported one-based, so a bad value at i = 2 reads "Invalid
// OIS optional field 3: ...".
KXError invalid_field(std::size_t i, std::string_view text) {
  return KXError::invalid_value(fmt::format("Invalid OIS optional field {}: {}", i + 1, text));
}

// Optional "+" or "-", then digits only; the value must fit 32 bits, not be negative and not
// exceed the lag bound.
std::optional<std::int32_t> read_lag(std::string_view text) {
  // Works on a view of the caller's text; only the leading sign is dropped from it.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A bare "+" or "-", or empty text, has no digits and is refused.
  if (digits.empty()) return std::nullopt;
  // Every character is checked before any value is built, so "12a" is refused outright rather than
  // read as 12.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The sum is kept in 64 bits and checked after each digit, so a long run of digits stops at the
  // first step past the 32-bit maximum instead of overflowing.
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  // "-0" passes as 0; any other negative value is refused.
  if (negative && value != 0) return std::nullopt;
  // The bound is inclusive: "1000" is accepted, "1001" is refused.
  if (value > kMaxQuoteLagDays) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Optional "+", then digits, as an unsigned 64-bit number.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  // Only "+" is stripped; a "-" is left for from_chars, which does not accept it for an unsigned
  // type, so "-5" fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An out-of-range number sets ec, and trailing text such as "12x" leaves end short of the text's
  // end; both give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Case does not matter: "TRUE" and "False" are read, but "1" and "yes" are not.
std::optional<bool> read_flag(std::string_view text) {
  const std::string s = utils::ascii_lowered(text);
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

Result<time::Date> read_date(std::string_view text) {
  return time::Date::from_str(text, "%Y-%m-%d");
}

// Each case writes only its own field of c, so the defaults and any earlier fields survive a later
// failure here.
Result<void> apply(OisConventions& c, std::size_t i, std::string_view text) {
  // Zero-based positions: 0 and 1 are frequencies, 2, 3 and 18 lags, 4 and 23 day counters, 5 to 8
  // calendars, 9 to 11 business day conventions, 12 the rule, 13, 20 and 21 flags, 14 forward
  // start, 15 and 16 dates, 17 averaging, 19 lockout and 22 the pillar.
  switch (i) {
    case 0:
    case 1: {
      KX_ASSIGN(i == 0 ? c.fixed_frequency : c.floating_frequency, time::parse_frequency(text));
      return {};
    }
    case 2:
    case 3:
    case 18: {
      // The settlement days, payment lag and lookback share read_lag, so all three have the same
      // range of 0 to kMaxQuoteLagDays.
      auto lag = read_lag(text);
      if (!lag) return std::unexpected(invalid_field(i, text));
      (i == 2   ? c.settlement_days
       : i == 3 ? c.payment_lag
                : c.overnight_conventions.lookback_days) = *lag;
      return {};
    }
    case 4:
    case 23: {
      KX_ASSIGN(i == 4 ? c.fixed_day_counter : c.floating_day_counter,
                time::DayCounter::try_from(text));
      return {};
    }
    case 5:
    case 6:
    case 7:
    case 8: {
      // A reference to the chosen member lets one try_from call serve all four calendars.
      auto& slot = i == 5   ? c.settlement_calendar
                   : i == 6 ? c.fixed_calendar
                   : i == 7 ? c.floating_calendar
                            : c.payment_calendar;
      KX_ASSIGN(slot, time::Calendar::try_from(text));
      return {};
    }
    case 9:
    case 10:
    case 11: {
      KX_TRY(bdc, time::parse_business_day_convention(text));
      if (i == 9) c.convention = bdc;
      if (i == 10) c.termination_date_convention = bdc;
      if (i == 11) c.payment_convention = bdc;
      return {};
    }
    case 12: {
      KX_ASSIGN(c.rule, time::parse_date_generation_rule(text));
      return {};
    }
    case 13:
    case 20:
    case 21: {
      auto flag = read_flag(text);
      if (!flag) return std::unexpected(invalid_field(i, text));
      if (i == 13) c.end_of_month = *flag;
      if (i == 20) c.overnight_conventions.observation_shift = *flag;
      if (i == 21) c.overnight_conventions.compound_spread_daily = *flag;
      return {};
    }
    case 14: {
      // The text is upper-cased first, so "3m" parses the same as "3M".
      KX_ASSIGN(c.forward_start, time::Period::parse_impl(utils::ascii_uppered(text)));
      return {};
    }
    case 15:
    case 16: {
      KX_ASSIGN(i == 15 ? c.first_date : c.next_to_last_date, read_date(text));
      return {};
    }
    case 17: {
      // Matched without regard to case; any other word is an invalid field.
      const std::string s = utils::ascii_lowered(text);
      if (s == "simple") {
        c.overnight_conventions.averaging = OvernightAveraging::Simple;
      } else if (s == "compound") {
        c.overnight_conventions.averaging = OvernightAveraging::Compound;
      } else {
        return std::unexpected(invalid_field(i, text));
      }
      return {};
    }
    case 19: {
      // A lockout is stepped back one business day at a time, like the lags.
      auto n = read_unsigned(utils::ascii_lowered(text));
      if (!n || *n > static_cast<std::uint64_t>(kMaxQuoteLagDays))
        return std::unexpected(invalid_field(i, text));
      c.overnight_conventions.lockout_days = *n;
      return {};
    }
    case 22: {
      const std::string s = utils::ascii_lowered(text);
      if (s == "lastrelevantdate") {
        c.pillar = OisPillar{};
      } else if (s == "maturitydate") {
        c.pillar = OisPillar{OisPillar::Kind::MaturityDate, {}};
      } else if (s.size() >= 12 && s.starts_with("customdate(") && s.ends_with(")")) {
        KX_TRY(d, read_date(std::string_view(s).substr(11, s.size() - 12)));
        c.pillar = OisPillar{OisPillar::Kind::CustomDate, d};
      } else {
        return std::unexpected(invalid_field(i, text));
      }
      return {};
    }
    default: break;
  }
  // Any position without a case, 24 or above, ends here.
  return std::unexpected(KXError::invalid_value("OIS identifier has more than 24 optional fields"));
}

}  // namespace

std::string_view name(OvernightAveraging averaging) noexcept {
  return utils::record::variant_name(averaging);
}

std::string OvernightCouponConventions::debug() const {
  return utils::DebugStruct("OvernightCouponConventions")
      .field("averaging", name(averaging))
      .field("lookback_days", std::to_string(lookback_days))
      .field("lockout_days", std::to_string(lockout_days))
      .field("observation_shift", observation_shift ? "true" : "false")
      .field("compound_spread_daily", compound_spread_daily ? "true" : "false")
      .finish();
}

// Only the settlement days and the payment lag depend on the index; every other member keeps the
// struct's default.
OisConventions OisConventions::for_index(const indices::MarketIndex& index) {
  OisConventions c;
  const auto kind = index.kind();
  // SONIA gives 0, CORRA gives 1, and any other index, SOFR included, gives 2.
  c.settlement_days = kind == indices::MarketIndex::SONIA   ? 0
                      : kind == indices::MarketIndex::CORRA ? 1
                                                            : 2;
  c.payment_lag =
      (kind == indices::MarketIndex::SOFR || kind == indices::MarketIndex::SOFRCompounded) ? 2 : 0;
  return c;
}

Result<OisConventions> OisConventions::with_quote_fields(
    OisConventions conventions, const std::vector<std::string_view>& fields) {
  // The count is checked before any field is applied.
  if (fields.size() > 24) {
    return std::unexpected(
        KXError::invalid_value("OIS identifier has more than 24 optional fields"));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // An empty field keeps the value already in conventions, for example the index default from
    // for_index.
    if (fields[i].empty()) continue;
    // The first failing field ends the loop; because conventions is a by-value copy, the caller's
    // object is never changed on failure.
    KX_CHECK(apply(conventions, i, fields[i]));
  }
  return conventions;
}

}  // namespace kestrix::instruments
