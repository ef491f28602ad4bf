// The market index: the key of every curve, surface, cube, fixing series, model and simulation.
#include "indices/marketindex.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "currencies/currencyformat.hpp"
#include "currencies/whitespace.hpp"
#include "utils/ascii.hpp"
#include "utils/format.hpp"

namespace kestrix::indices {
namespace {

using currencies::Currency;

// Indexed by Kind, so the order must match the enum: variant_name, to_string, debug, the
// upper-cased search table and the record tags all read it by tag; its 55 entries are
// kVariantCount.
constexpr std::array<std::string_view, MarketIndex::kVariantCount> kNames{
    "FedFunds",   "CDI",        "DESTR",       "KOFR",     "ZARONIA",        "BBSW1m",
    "BBSW2m",     "BBSW3m",     "BBSW4m",      "BBSW6m",   "BKBM1m",         "BKBM2m",
    "BKBM3m",     "BKBM4m",     "BKBM6m",      "NIBOR1m",  "NIBOR3m",        "NIBOR6m",
    "NIBOR12m",   "SHIBOR1d",   "SHIBOR1w",    "SHIBOR2w", "SHIBOR1m",       "SHIBOR3m",
    "SHIBOR6m",   "SHIBOR12m",  "EURIBOR1w",   "SOFR",     "SOFRCompounded", "TermSOFR1m",
    "TermSOFR3m", "TermSOFR6m", "TermSOFR12m", "ESTR",     "EURIBOR1m",      "EURIBOR3m",
    "EURIBOR6m",  "EURIBOR12m", "SONIA",       "TONAR",    "TIBOR3m",        "TIBOR6m",
    "SARON",      "CORRA",      "AONIA",       "NZONIA",   "NOWA",           "SWESTR",
    "ICP",        "VIX",        "Equity",      "FxPair",   "Collateral",     "Credit",
    "Other",
};

// Length of the longest name among the plain variants; it sizes each UpperName buffer, and longer
// text cannot name a plain variant.
constexpr std::size_t kLongestName = 14;                               // SOFRCompounded
// Tags 0 to 49, which counts on VIX directly following the 49 rate indices.
constexpr std::size_t kPlainCount = MarketIndex::kRateIndexCount + 1;  // the rate indices and VIX

using utils::ascii_upper;

// A fixed-size copy of one upper-cased name that a constant expression can build and sort,
// carrying its kind so the mapping survives the sort.
struct UpperName {
  std::array<char, kLongestName> text{};
  std::uint8_t size = 0;
  MarketIndex::Kind kind = MarketIndex::FedFunds;

  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text.data(), size}; }
};

// The upper-cased names of the variants without data, sorted for a binary search.
constexpr std::array<UpperName, kPlainCount> kUpperNames = [] {
  std::array<UpperName, kPlainCount> names{};
  for (std::size_t i = 0; i < kPlainCount; ++i) {
    names[i].size = static_cast<std::uint8_t>(kNames[i].size());
    // For example "TermSOFR3m" is stored as "TERMSOFR3M" with kind TermSOFR3m.
    for (std::size_t k = 0; k < kNames[i].size(); ++k) names[i].text[k] = ascii_upper(kNames[i][k]);
    names[i].kind = static_cast<MarketIndex::Kind>(i);
  }
  // Sorted so that plain_kind_ignoring_case can binary-search it with lower_bound.
  std::sort(names.begin(), names.end(),
            [](const UpperName& a, const UpperName& b) { return a.view() < b.view(); });
  return names;
}();

// The euro sign followed by STR (any letter case) also names ESTR.
constexpr std::string_view kEuroSign = "\u20ac";

// Upper-cases the text into a stack buffer and binary-searches the table, so "sofr" and "Sofr"
// both give SOFR; names of data-carrying variants are not in the table.
std::optional<MarketIndex::Kind> plain_kind_ignoring_case(std::string_view text) noexcept {
  // This also keeps the copy below within the buffer's 14 bytes.
  if (text.size() > kLongestName) return std::nullopt;
  std::array<char, kLongestName> buffer{};
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = ascii_upper(text[i]);
  const std::string_view upper{buffer.data(), text.size()};
  const auto it =
      std::lower_bound(kUpperNames.begin(), kUpperNames.end(), upper,
                       [](const UpperName& n, std::string_view t) { return n.view() < t; });
  // lower_bound lands on the first name not less than the text, which may be a longer one, so
  // equality is tested.
  if (it != kUpperNames.end() && it->view() == upper) return it->kind;
  // Six bytes: the three UTF-8 bytes of the euro sign, then STR.
  if (upper.size() == 6 && upper.starts_with(kEuroSign) && upper.substr(3) == "STR")
    return MarketIndex::ESTR;
  return std::nullopt;
}

// The text between `prefix` and a closing parenthesis, when `text` has that shape.
std::optional<std::string_view> bracketed(std::string_view text, std::string_view prefix) noexcept {
  // The text must hold the prefix and the closing parenthesis, so "FxPair()" passes with an empty
  // inside.
  if (text.size() < prefix.size() + 1 || !text.starts_with(prefix) || !text.ends_with(')'))
    return std::nullopt;
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

}  // namespace

// Each maker fills only the fields its variant uses; the rest keep their default values.
MarketIndex MarketIndex::equity(std::string name) {
  return {Equity, Currency{}, Currency{}, std::move(name)};
}
MarketIndex MarketIndex::fx_pair(indices::FxPair pair) {
  return {FxPair, pair.base, pair.quote, {}};
}
MarketIndex MarketIndex::collateral(Currency cashflow, Currency posted) {
  return {Collateral, cashflow, posted, {}};
}
MarketIndex MarketIndex::credit(std::string name) {
  return {Credit, Currency{}, Currency{}, std::move(name)};
}
MarketIndex MarketIndex::other(std::string text) {
  return {Other, Currency{}, Currency{}, std::move(text)};
}

// Plain names are tried first, ignoring letter case; the bracketed prefixes are matched exactly. A
// bracket whose inside fails to parse yields Other holding the whole input, so "FxPair(USDUSD)"
// becomes Other("FxPair(USDUSD)").
MarketIndex MarketIndex::from_str(std::string_view text) {
  if (const auto kind = plain_kind_ignoring_case(text)) return *kind;
  if (const auto inner = bracketed(text, "FxPair(")) {
    if (auto pair = indices::FxPair::from_str(*inner)) return fx_pair(*pair);
    return other(std::string(text));
  }
  // Any inside is accepted after trimming, so "Credit( ACME )" gives Credit("ACME") and "Credit()"
  // an empty name.
  if (const auto inner = bracketed(text, "Credit("))
    return credit(std::string(currencies::trim_white_space(*inner)));
  if (const auto inner = bracketed(text, "Collateral(")) {
    // Split at the first slash; each side is trimmed by try_from, so "Collateral(USD / EUR)" gives
    // USD then EUR, and equal currencies are accepted.
    const auto slash = inner->find('/');
    if (slash != std::string_view::npos) {
      auto first = Currency::try_from(inner->substr(0, slash));
      auto second = Currency::try_from(inner->substr(slash + 1));
      if (first && second) return collateral(*first, *second);
    }
    return other(std::string(text));
  }
  return other(std::string(text));
}

std::string MarketIndex::to_string() const {
  switch (kind_) {
    case Equity: return "EQ:" + text_;
    // Uses the currency formatter, so this prints the codes, e.g. FxPair(EURUSD).
    case FxPair: return fmt::format("FxPair({}{})", first_, second_);
    case Collateral: return fmt::format("COLL:{}/{}", first_, second_);
    case Credit: return "CREDIT:" + text_;
    case Other: return text_;
    default: return std::string(kNames[kind_]);
  }
}

std::string MarketIndex::debug() const {
  switch (kind_) {
    case Equity:
    case Credit:
    case Other: {
      const std::string quoted = utils::debug_str(text_);
      return utils::debug_tuple(kNames[kind_], {quoted});
    }
    // Wraps the pair's own debug text rather than its six-letter code.
    case FxPair: {
      const std::string pair = currencies().debug();
      return utils::debug_tuple("FxPair", {pair});
    }
    case Collateral: return utils::debug_tuple("Collateral", {first_.as_str(), second_.as_str()});
    default: return std::string(kNames[kind_]);
  }
}

// Equal indices feed equal bytes: the fields hashed for each variant are the ones same_data
// compares, and plain variants hash only their tag. Feeding the tag first makes Equity("X") and
// Credit("X") feed different bytes.
std::size_t MarketIndex::hash() const noexcept {
  // FNV-1a over the tag and then the data in field order.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto feed = [&h](unsigned char byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  feed(kind_);
  if (kind_ == FxPair || kind_ == Collateral) {
    feed(first_.index());
    feed(second_.index());
  } else if (has_data()) {
    for (const char c : text_) feed(static_cast<unsigned char>(c));
  }
  // Where size_t is narrower than 64 bits the cast keeps only the low bits.
  return static_cast<std::size_t>(h);
}

std::string_view MarketIndex::variant_name(Kind kind) noexcept { return kNames[kind]; }

// A linear scan with exact comparison; unlike the parser, it also knows the data-carrying names
// such as "Equity".
std::optional<MarketIndex::Kind> MarketIndex::kind_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// Reached from operator== only once both kinds are equal and carry data, so switching on a's kind
// suffices.
bool MarketIndex::same_data(const MarketIndex& a, const MarketIndex& b) noexcept {
  switch (a.kind_) {
    case MarketIndex::FxPair:
    case MarketIndex::Collateral: return a.first_ == b.first_ && a.second_ == b.second_;
    case MarketIndex::Equity:
    case MarketIndex::Credit:
    case MarketIndex::Other: return a.text_ == b.text_;
    default: return true;
  }
}

std::ostream& operator<<(std::ostream& out, const MarketIndex& index) {
  return out << index.to_string();
}

}  // namespace kestrix::indices

namespace kestrix::utils::record {
namespace {

using indices::MarketIndex;

// The tag table for read_variant: tags below Equity are unit variants, Collateral is a tuple, and
// Equity, FxPair, Credit and Other carry one value. Collateral is tested first because its tag
// also lies above Equity.
constexpr std::array<VariantInfo, MarketIndex::kVariantCount> kVariantInfos = [] {
  std::array<VariantInfo, MarketIndex::kVariantCount> infos{};
  for (std::size_t i = 0; i < infos.size(); ++i) {
    VariantKind kind = VariantKind::Unit;
    if (i == MarketIndex::Collateral) {
      kind = VariantKind::Tuple;
    } else if (i >= MarketIndex::Equity) {
      kind = VariantKind::Newtype;
    }
    infos[i] = VariantInfo{indices::kNames[i], kind};
  }
  return infos;
}();

constexpr std::string_view kCollateralTuple = "tuple variant MarketIndex::Collateral";

// In Python mode any length but 2 fails up front with ValueError. Otherwise elements are read in
// order: ["USD"] fails with "invalid length 1" after reading USD, and ["USD","EUR","GBP"] with
// "invalid length 3" after both codes.
bool read_collateral(Reader& r, const Value& data, MarketIndex& out) {
  if (data.kind != Kind::Array) {
    return r.python() ? r.unexpected_type(data, "Sequence") : r.invalid_type(data, "tuple variant");
  }
  const std::vector<Value>& items = data.items;
  if (r.python() && items.size() != 2) {
    return r.fail(fmt::format("expected sequence of length 2, got {}", items.size()),
                  ErrorClass::ValueError);
  }
  // JSON judges the length around the elements, so a bad first code is reported before the length.
  if (items.empty())
    return r.fail(fmt::format("invalid type: null, expected {}", kCollateralTuple));
  currencies::Currency first;
  currencies::Currency second;
  {
    // Each element is read in its own block, so its path entry ends before the next length check.
    PathScope scope(r, std::size_t{0});
    if (!Codec<currencies::Currency>::read(r, items[0], first)) return false;
  }
  if (items.size() == 1)
    return r.fail(fmt::format("invalid length 1, expected {} with 2 elements", kCollateralTuple));
  {
    PathScope scope(r, std::size_t{1});
    if (!Codec<currencies::Currency>::read(r, items[1], second)) return false;
  }
  if (items.size() > 2)
    return r.fail(fmt::format("invalid length {}, expected fewer elements in array", items.size()));
  // out is written only here, after both codes and the length pass, so a failed read leaves it
  // unchanged.
  out = MarketIndex::collateral(first, second);
  return true;
}

}  // namespace

// A missing data pointer means the input named the variant alone, and out becomes that bare kind.
bool Codec<MarketIndex>::read(Reader& r, const Value& v, MarketIndex& out) {
  const auto tag = read_variant(r, v, kVariantInfos);
  if (!tag) return false;
  const auto kind = static_cast<MarketIndex::Kind>(tag->index);
  if (tag->data == nullptr) {
    out = kind;
    return true;
  }
  PathScope scope(r, kVariantInfos[kind].name);
  const Value& data = *tag->data;
  switch (kind) {
    case MarketIndex::FxPair: {
      indices::FxPair pair;
      if (!Codec<indices::FxPair>::read(r, data, pair)) return false;
      out = MarketIndex::fx_pair(pair);
      return true;
    }
    case MarketIndex::Collateral: return read_collateral(r, data, out);
    // Equity, Credit and Other share the text read and differ only in the maker called; out is set
    // only after the text is read.
    default: {
      std::string text;
      if (!read_text(r, data, text)) return false;
      if (kind == MarketIndex::Equity) {
        out = MarketIndex::equity(std::move(text));
      } else if (kind == MarketIndex::Credit) {
        out = MarketIndex::credit(std::move(text));
      } else {
        out = MarketIndex::other(std::move(text));
      }
      return true;
    }
  }
}

// The counterpart of read: only data-carrying variants need the one-key object, and Collateral's
// currencies() pair is written as a two-element array rather than through the FxPair codec.
Value Codec<MarketIndex>::write(const MarketIndex& index) {
  const std::string name(MarketIndex::variant_name(index.kind()));
  if (!index.has_data()) return Value::of(name);
  Value data;
  switch (index.kind()) {
    case MarketIndex::FxPair: data = Codec<indices::FxPair>::write(index.currencies()); break;
    case MarketIndex::Collateral:
      data = Value::array({Codec<currencies::Currency>::write(index.currencies().base),
                           Codec<currencies::Currency>::write(index.currencies().quote)});
      break;
    default: data = Value::of(index.text()); break;
  }
  Value out = Value::object();
  out.add(name, std::move(data));
  return out;
}

}  // namespace kestrix::utils::record
