// The market index: the key of every curve, surface, cube, fixing series, model and simulation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "currencies/currency.hpp"
#include "indices/fxpair.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::indices {

class RateIndexDetails;

class MarketIndex {
 public:
  // The position of a variant is its tag. 0 to 48 are the rate indices.
  enum Kind : std::uint8_t {
    FedFunds,
    CDI,
    DESTR,
    KOFR,
    ZARONIA,
    BBSW1m,
    BBSW2m,
    BBSW3m,
    BBSW4m,
    BBSW6m,
    BKBM1m,
    BKBM2m,
    BKBM3m,
    BKBM4m,
    BKBM6m,
    NIBOR1m,
    NIBOR3m,
    NIBOR6m,
    NIBOR12m,
    SHIBOR1d,
    SHIBOR1w,
    SHIBOR2w,
    SHIBOR1m,
    SHIBOR3m,
    SHIBOR6m,
    SHIBOR12m,
    EURIBOR1w,
    SOFR,
    SOFRCompounded,
    TermSOFR1m,
    TermSOFR3m,
    TermSOFR6m,
    TermSOFR12m,
    ESTR,
    EURIBOR1m,
    EURIBOR3m,
    EURIBOR6m,
    EURIBOR12m,
    SONIA,
    TONAR,
    TIBOR3m,
    TIBOR6m,
    SARON,
    CORRA,
    AONIA,
    NZONIA,
    NOWA,
    SWESTR,
    ICP,
    VIX,
    Equity,
    FxPair,
    Collateral,
    Credit,
    Other,
  };
  static constexpr std::size_t kVariantCount = 55;
  static constexpr std::size_t kRateIndexCount = 49;

  // Other with an empty text: the placeholder of records that have not been read yet.
  MarketIndex() noexcept : kind_(Other) {}
  // A variant without data; the data-carrying variants have their own makers below.
  constexpr MarketIndex(Kind kind) noexcept : kind_(kind) {}  // NOLINT: a plain variant is an index

  [[nodiscard]] static MarketIndex equity(std::string name);
  [[nodiscard]] static MarketIndex fx_pair(indices::FxPair pair);
  // The currency of the cashflows, then the currency in which the collateral is posted.
  [[nodiscard]] static MarketIndex collateral(currencies::Currency cashflow,
                                              currencies::Currency posted);
  [[nodiscard]] static MarketIndex credit(std::string name);
  [[nodiscard]] static MarketIndex other(std::string text);

  // Never fails: text that names no variant becomes `Other`.
  [[nodiscard]] static MarketIndex from_str(std::string_view text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::uint8_t tag() const noexcept { return kind_; }
  [[nodiscard]] bool is_rate_index() const noexcept { return kind_ < kRateIndexCount; }
  [[nodiscard]] bool has_data() const noexcept { return kind_ >= Equity; }
  // The text of `Equity`, `Credit` and `Other`; empty for the other variants.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // The pair of `FxPair`, or the two currencies of `Collateral` as {first, second}.
  [[nodiscard]] indices::FxPair currencies() const noexcept { return {first_, second_}; }

  // The display text: the variant name, "EQ:name", "FxPair(EURUSD)", "COLL:USD/EUR",
  // "CREDIT:name" or the text of `Other`.
  [[nodiscard]] std::string to_string() const;
  // Like the display text, but the data in debug notation: Credit("ACME"), Collateral(USD, EUR).
  [[nodiscard]] std::string debug() const;

  // The conventions of a rate index, or "Index is not rate index".
  [[nodiscard]] utils::Result<RateIndexDetails> rate_index_details() const;

  [[nodiscard]] std::size_t hash() const noexcept;

  [[nodiscard]] static std::string_view variant_name(Kind kind) noexcept;
  // The variant of an exact name (letter case significant, nothing trimmed).
  [[nodiscard]] static std::optional<Kind> kind_from_name(std::string_view name) noexcept;

  // Inline for the variants without data, the usual keys of a lookup; the others compare their
  // data out of line.
  friend bool operator==(const MarketIndex& a, const MarketIndex& b) noexcept {
    return a.kind_ == b.kind_ && (!a.has_data() || same_data(a, b));
  }

 private:
  // Of two indices of the same data-carrying variant.
  [[nodiscard]] static bool same_data(const MarketIndex& a, const MarketIndex& b) noexcept;

  MarketIndex(Kind kind, currencies::Currency first, currencies::Currency second, std::string text)
      : kind_(kind), first_(first), second_(second), text_(std::move(text)) {}

  Kind kind_;
  currencies::Currency first_{};
  currencies::Currency second_{};
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const MarketIndex& index);

// What every index with conventions answers: its name and the code of its quote type.
class MarketIndexDetails {
 public:
  // The display text of the index, for example "EURIBOR3m".
  [[nodiscard]] std::string_view name() const noexcept { return MarketIndex::variant_name(kind_); }
  // Every rate index is quoted as a rate (code 2).
  [[nodiscard]] std::uint8_t quote_type() const noexcept { return 2; }

 protected:
  explicit constexpr MarketIndexDetails(MarketIndex::Kind kind) noexcept : kind_(kind) {}

  MarketIndex::Kind kind_;
};

}  // namespace kestrix::indices

template <>
struct std::hash<kestrix::indices::MarketIndex> {
  std::size_t operator()(const kestrix::indices::MarketIndex& index) const noexcept {
    return index.hash();
  }
};

// Record form, externally tagged by the exact variant name: "SOFR", {"Equity": name},
// {"FxPair": {"base": code, "quote": code}}, {"Collateral": [code, code]}, {"Credit": name},
// {"Other": text}.
template <>
struct kestrix::utils::record::Codec<kestrix::indices::MarketIndex> {
  static bool read(Reader& r, const Value& v, kestrix::indices::MarketIndex& out);
  static Value write(const kestrix::indices::MarketIndex& index);
};
