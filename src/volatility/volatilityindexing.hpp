// How a volatility is quoted and where it sits on a smile: the volatility type, the smile axis,
// the strike rule of option quotes and the totally ordered number that keys smile nodes.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::volatility {

enum class VolatilityType : std::uint8_t { Black, Normal };

enum class SmileType : std::uint8_t { Strike, Delta, LogMoneyness };

// "black" / "normal" in any ASCII letter case; "Unknown volatility type: {}" otherwise.
[[nodiscard]] utils::Result<VolatilityType> parse_volatility_type(std::string_view text);
[[nodiscard]] std::string_view name(VolatilityType type) noexcept;
[[nodiscard]] std::string_view name(SmileType type) noexcept;

class Strike {
 public:
  enum class Kind : std::uint8_t { Absolute, Atm, Relative };

  constexpr Strike() noexcept = default;
  [[nodiscard]] static constexpr Strike absolute(double x) noexcept {
    return Strike(Kind::Absolute, x);
  }
  [[nodiscard]] static constexpr Strike atm() noexcept { return Strike(Kind::Atm, 0.0); }
  [[nodiscard]] static constexpr Strike relative(double x) noexcept {
    return Strike(Kind::Relative, x);
  }

  // The kind named by the text ("absolute", "atm", "relative", any ASCII letter case) with the
  // number 0; "Unknown strike type: {}" otherwise.
  [[nodiscard]] static utils::Result<Strike> from_str(std::string_view text);

  [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
  // The number of Absolute and Relative; 0 for Atm.
  [[nodiscard]] constexpr double value() const noexcept { return value_; }
  // The same kind with another number (Atm stays without one).
  [[nodiscard]] constexpr Strike with_value(double x) const noexcept {
    return kind_ == Kind::Atm ? *this : Strike(kind_, x);
  }

  // "Atm", "Absolute(100.0)", "Relative(-0.5)", "Absolute(1e-5)".
  [[nodiscard]] std::string to_string() const;

  friend constexpr bool operator==(const Strike& a, const Strike& b) noexcept {
    return a.kind_ == b.kind_ && (a.kind_ == Kind::Atm || a.value_ == b.value_);
  }

 private:
  constexpr Strike(Kind kind, double value) noexcept : kind_(kind), value_(value) {}

  Kind kind_ = Kind::Atm;
  double value_ = 0.0;
};

// "Some(<strike>)" or "None".
[[nodiscard]] std::string to_string(const std::optional<Strike>& strike);

// A double ordered by IEEE 754 totalOrder: equal exactly when the bits are equal, -0 before +0.
class F64Key {
 public:
  constexpr F64Key() noexcept = default;
  explicit F64Key(double x) noexcept : value_(x) {}
  [[nodiscard]] double value() const noexcept { return value_; }

  friend bool operator==(const F64Key& a, const F64Key& b) noexcept {
    return a.ordinal() == b.ordinal();
  }
  friend std::strong_ordering operator<=>(const F64Key& a, const F64Key& b) noexcept {
    return a.ordinal() <=> b.ordinal();
  }

 private:
  [[nodiscard]] std::int64_t ordinal() const noexcept {
    std::int64_t bits = 0;
    std::memcpy(&bits, &value_, sizeof bits);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  }

  double value_ = 0.0;
};

}  // namespace kestrix::volatility

namespace kestrix::utils::record {

template <>
struct EnumTraits<volatility::VolatilityType> {
  static constexpr std::array variants{
      std::pair{std::string_view("Black"), volatility::VolatilityType::Black},
      std::pair{std::string_view("Normal"), volatility::VolatilityType::Normal}};
};

template <>
struct EnumTraits<volatility::SmileType> {
  using S = volatility::SmileType;
  static constexpr std::array variants{
      std::pair{std::string_view("Strike"), S::Strike},
      std::pair{std::string_view("Delta"), S::Delta},
      std::pair{std::string_view("LogMoneyness"), S::LogMoneyness}};
};

// "Atm", {"Absolute": x} or {"Relative": x}.
template <>
struct Codec<volatility::Strike> {
  static bool read(Reader& r, const Value& v, volatility::Strike& out);
  static Value write(const volatility::Strike& s);
};

}  // namespace kestrix::utils::record
