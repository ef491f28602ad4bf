// Record forms of currencies, market indices and compoundings as quote and store fields.
#include "quotes/recordforms.hpp"

#include "quotes/quote.hpp"

#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace kestrix::quotes::detail {

namespace {

using rec::Kind;
using rec::PathScope;
using rec::VariantInfo;
using rec::VariantKind;

// Builds the currency variant table at compile time. Position i in kCodes must match position i of
// Currency::all(), because read_currency maps a matched tag index straight back through
// Currency::all().
constexpr auto currency_variants() {
  std::array<VariantInfo, currencies::Currency::kCount> out{};
  constexpr std::array<std::string_view, currencies::Currency::kCount> kCodes{
      "USD", "EUR", "JPY", "ZAR", "CLP", "CLF", "CHF", "BRL", "COP", "MXN", "AUD", "CAD", "CNY",
      "GBP", "NZD", "NOK", "SEK", "PEN", "CNH", "INR", "TWD", "HKD", "KRW", "DKK", "IDR"};
  // Every currency is tagged Unit, so none of them carries a data payload.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = VariantInfo{kCodes[i], VariantKind::Unit};
  return out;
}
// Computed once at compile time and handed to rec::read_variant by read_currency.
constexpr auto kCurrencyVariants = currency_variants();

// Entry i describes the MarketIndex kind whose numeric value is i, so the kinds must be numbered 0
// to kVariantCount-1. This is not constexpr because it calls variant_name, so read_market_index
// keeps the result in a function-local static.
std::array<VariantInfo, indices::MarketIndex::kVariantCount> index_variants() {
  std::array<VariantInfo, indices::MarketIndex::kVariantCount> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto kind = static_cast<indices::MarketIndex::Kind>(i);
    VariantKind vk = VariantKind::Unit;
    // Equity, Credit, Other and FxPair carry one value (Newtype), Collateral carries two (Tuple),
    // and every other kind is Unit. These tags must agree with the payload cases that
    // read_market_index switches on.
    if (kind == indices::MarketIndex::Equity || kind == indices::MarketIndex::Credit ||
        kind == indices::MarketIndex::Other || kind == indices::MarketIndex::FxPair) {
      vk = VariantKind::Newtype;
    } else if (kind == indices::MarketIndex::Collateral) {
      vk = VariantKind::Tuple;
    }
    out[i] = VariantInfo{indices::MarketIndex::variant_name(kind), vk};
  }
  return out;
}

// The order must follow the numbering of rates::Compounding, because read_compounding casts the
// tag index to the enum. For example, index 2 becomes the third enumerator, read as "Continuous".
constexpr std::array<VariantInfo, rates::kCompoundingCount> kCompoundingVariants{
    VariantInfo{"Simple"}, VariantInfo{"Compounded"}, VariantInfo{"Continuous"}, VariantInfo{"SimpleThenCompounded"},
    VariantInfo{"CompoundedThenSimple"}};

// Reads an FxPair from a positional array, which is not allowed when r.python() is set, or from an
// object with "base" and "quote" keys.
bool read_fx_pair(rec::Reader& r, const rec::Value& v, indices::FxPair& out) {
  // Elements and lengths are checked in turn. An empty array fails at once, a one-element array
  // has element 0 parsed before the length error, and a three-element array fails only after both
  // currencies parse.
  if (v.kind == Kind::Array && !r.python()) {
    const auto n = v.items.size();
    if (n == 0) return r.fail("invalid length 0, expected struct FxPair with 2 elements");
    {
      // The scope pushes index 0 onto the reader's error path for this block only, so a bad
      // currency is reported at element 0.
      PathScope s(r, std::size_t{0});
      if (!read_currency(r, v.items[0], out.base)) return false;
    }
    if (n == 1) return r.fail("invalid length 1, expected struct FxPair with 2 elements");
    {
      PathScope s(r, std::size_t{1});
      if (!read_currency(r, v.items[1], out.quote)) return false;
    }
    // For example, n = 3 gives "invalid length 3, expected fewer elements in array".
    if (n > 2) return r.fail(fmt::format("invalid length {}, expected fewer elements in array", n));
    return true;
  }
  // When r.python() is set, arrays also reach this point and are rejected as not being a dict.
  if (v.kind != Kind::Object) {
    if (r.python()) return r.unexpected_type(v, "dict");
    return r.invalid_type(v, "struct FxPair");
  }
  bool has_base = false;
  bool has_quote = false;
  // Keys other than base and quote are skipped silently. A second base or quote fails as a
  // duplicate before its value is read.
  for (const rec::Member& m : v.members) {
    if (!m.key_is_text) return rec::detail::non_text_key(r);
    if (m.key == "base" || m.key == "quote") {
      // seen binds to the flag for this key, so one branch handles both fields.
      bool& seen = m.key == "base" ? has_base : has_quote;
      if (seen) return rec::detail::duplicate_field(r, m.key);
      seen = true;
      PathScope s(r, m.key);
      if (!read_currency(r, m.value, m.key == "base" ? out.base : out.quote)) return false;
    }
  }
  // Both fields are required. When both are absent, base is the one reported.
  if (!has_base) return rec::detail::missing_field(r, "base");
  if (!has_quote) return rec::detail::missing_field(r, "quote");
  return true;
}

}  // namespace

// tag->index is a position in kCurrencyVariants and indexes Currency::all() in the same order.
bool read_currency(rec::Reader& r, const rec::Value& v, currencies::Currency& out) {
  auto tag = rec::read_variant(r, v, kCurrencyVariants);
  if (!tag) return false;
  out = currencies::Currency::all()[tag->index];
  return true;
}

rec::Value write_currency(currencies::Currency c) { return rec::Value::of(std::string(c.as_str())); }

bool read_market_index(rec::Reader& r, const rec::Value& v, indices::MarketIndex& out) {
  // The table is built on the first call and reused afterwards. Initialising a function-local
  // static is thread-safe in C++11 and later.
  static const auto kVariants = index_variants();
  auto tag = rec::read_variant(r, v, kVariants);
  if (!tag) return false;
  const auto kind = static_cast<indices::MarketIndex::Kind>(tag->index);
  // Without payload data, only the kind is stored, whatever variant form its table entry declares.
  if (!tag->data) {
    out = indices::MarketIndex(kind);
    return true;
  }
  // Errors inside the payload get the variant name as a path prefix, for example Collateral then
  // element 1.
  PathScope scope(r, kVariants[tag->index].name);
  const rec::Value& data = *tag->data;
  switch (kind) {
    case indices::MarketIndex::Equity:
    case indices::MarketIndex::Credit:
    case indices::MarketIndex::Other: {
      std::string text;
      if (!rec::read_text(r, data, text)) return false;
      // The same text goes to the factory that matches the kind.
      out = kind == indices::MarketIndex::Equity   ? indices::MarketIndex::equity(std::move(text))
            : kind == indices::MarketIndex::Credit ? indices::MarketIndex::credit(std::move(text))
                                                   : indices::MarketIndex::other(std::move(text));
      return true;
    }
    case indices::MarketIndex::FxPair: {
      indices::FxPair pair{};
      if (!read_fx_pair(r, data, pair)) return false;
      out = indices::MarketIndex::fx_pair(pair);
      return true;
    }
    case indices::MarketIndex::Collateral: {
      // A payload that is not an array fails. When r.python() is set it is reported as a sequence
      // of the wrong length; otherwise it is reported as the wrong type.
      if (data.kind != Kind::Array) {
        if (r.python()) return r.fail(fmt::format("expected sequence of length 2, got {}", 0));
        return r.invalid_type(data, "tuple variant");
      }
      const auto n = data.items.size();
      // When r.python() is set, the length must be exactly 2 before any element is read. Otherwise
      // lengths are checked between element reads, as in read_fx_pair.
      if (r.python() && n != 2) return r.fail(fmt::format("expected sequence of length 2, got {}", n));
      if (n == 0) return r.fail("invalid type: null, expected tuple variant MarketIndex::Collateral");
      currencies::Currency first{};
      currencies::Currency second{};
      {
        PathScope s(r, std::size_t{0});
        if (!read_currency(r, data.items[0], first)) return false;
      }
      if (n == 1) return r.fail("invalid length 1, expected tuple variant MarketIndex::Collateral with 2 elements");
      {
        PathScope s(r, std::size_t{1});
        if (!read_currency(r, data.items[1], second)) return false;
      }
      if (n > 2) return r.fail(fmt::format("invalid length {}, expected fewer elements in array", n));
      out = indices::MarketIndex::collateral(first, second);
      return true;
    }
    // A payload attached to a kind that has no case above falls through to the generic failure.
    default: break;
  }
  return r.fail("invalid market index");
}

// A kind without data is written as its bare name. A kind with data is written as a one-key object
// {name: payload}: FxPair as a base/quote object, Collateral as a two-element array, and the rest
// as their text.
rec::Value write_market_index(const indices::MarketIndex& index) {
  const std::string name(indices::MarketIndex::variant_name(index.kind()));
  if (!index.has_data()) return rec::Value::of(name);
  rec::Value out = rec::Value::object();
  switch (index.kind()) {
    case indices::MarketIndex::FxPair: {
      rec::Value pair = rec::Value::object();
      pair.add("base", write_currency(index.currencies().base));
      pair.add("quote", write_currency(index.currencies().quote));
      out.add(name, std::move(pair));
      break;
    }
    case indices::MarketIndex::Collateral:
      // The two Collateral currencies are written as base then quote, the order read back as first
      // and second.
      out.add(name, rec::Value::array({write_currency(index.currencies().base), write_currency(index.currencies().quote)}));
      break;
    default: out.add(name, rec::Value::of(index.text())); break;
  }
  return out;
}

// The enum value comes straight from the tag's position in kCompoundingVariants.
bool read_compounding(rec::Reader& r, const rec::Value& v, rates::Compounding& out) {
  auto tag = rec::read_variant(r, v, kCompoundingVariants);
  if (!tag) return false;
  out = static_cast<rates::Compounding>(tag->index);
  return true;
}

rec::Value write_compounding(rates::Compounding c) { return rec::Value::of(std::string(rates::name(c))); }

// NaN and infinities fail with ErrorClass::ValueError. By then out already holds the rejected
// value.
bool read_finite(rec::Reader& r, const rec::Value& v, double& out, std::string_view what) {
  if (!rec::read_double(r, v, out)) return false;
  if (!std::isfinite(out)) return r.fail(fmt::format("{} must be a finite number", what), rec::ErrorClass::ValueError);
  return true;
}

}  // namespace kestrix::quotes::detail

// ---- Quote details ------------------------------------------------------------------------


namespace kestrix::utils::record {

namespace {

using quotes::QuoteDetails;

// The field order gives both the positions of the array form and the case numbers of
// read_detail_field. Positions 0 and 1, identifier and instrument, are the fields the object form
// requires.
constexpr std::array<std::string_view, 32> kDetailFields{
    "identifier",         "instrument",          "market_index",        "option_strategy",
    "bond_calibration_strategy", "fx_forward_calibration_strategy", "vol_type", "rate",
    "price",              "coupon_rate",         "pay_currency",        "receive_currency",
    "strike",             "maturity",            "tenor",               "vol_shift",
    "currency",           "secondary_market_index", "option_expiry",    "contract_code",
    "index_tenor",        "pay_leg_frequency",   "receive_leg_frequency", "settlement_days",
    "fixed_day_counter",  "day_counter",         "floating_day_counter", "pay_day_counter",
    "receive_day_counter", "yield_day_counter",  "compounding",         "frequency"};

// Null clears the optional. Otherwise the value is read into a temporary seeded by fn.initial()
// and moved into out only on success, so a failed read leaves out as it was.
template <class T, class ReadFn>
bool read_optional_with(Reader& r, const Value& v, std::optional<T>& out, ReadFn&& fn) {
  if (v.kind == Kind::Null) {
    out.reset();
    return true;
  }
  T inner{fn.initial()};
  if (!fn(r, v, inner)) return false;
  out = std::move(inner);
  return true;
}

// Each reader pairs a seed value with its decode function. The seed is only a placeholder that a
// successful read replaces.
struct IndexReader {
  static indices::MarketIndex initial() { return indices::MarketIndex(indices::MarketIndex::Other); }
  bool operator()(Reader& r, const Value& v, indices::MarketIndex& out) const {
    return quotes::detail::read_market_index(r, v, out);
  }
};
struct CurrencyReader {
  static currencies::Currency initial() { return {}; }
  bool operator()(Reader& r, const Value& v, currencies::Currency& out) const {
    return quotes::detail::read_currency(r, v, out);
  }
};
struct CompoundingReader {
  static rates::Compounding initial() { return rates::Compounding::Simple; }
  bool operator()(Reader& r, const Value& v, rates::Compounding& out) const {
    return quotes::detail::read_compounding(r, v, out);
  }
};

// i is a position in kDetailFields. An out-of-range i returns false without recording any reader
// error.
bool read_detail_field(Reader& r, const Value& v, std::size_t i, QuoteDetails& d) {
  using detail::read_member;
  switch (i) {
    case 0: return read_member(r, v, d.identifier);
    case 1: return read_member(r, v, d.instrument);
    case 2: return read_optional_with(r, v, d.market_index, IndexReader{});
    case 3: return read_member(r, v, d.option_strategy);
    case 4: return read_member(r, v, d.bond_calibration_strategy);
    case 5: return read_member(r, v, d.fx_forward_calibration_strategy);
    case 6: return read_member(r, v, d.vol_type);
    case 7: return read_member(r, v, d.rate);
    case 8: return read_member(r, v, d.price);
    case 9: return read_member(r, v, d.coupon_rate);
    case 10: return read_optional_with(r, v, d.pay_currency, CurrencyReader{});
    case 11: return read_optional_with(r, v, d.receive_currency, CurrencyReader{});
    case 12: return read_member(r, v, d.strike);
    case 13: return read_member(r, v, d.maturity);
    case 14: return read_member(r, v, d.tenor);
    case 15: return read_member(r, v, d.vol_shift);
    case 16: return read_optional_with(r, v, d.currency, CurrencyReader{});
    case 17: return read_optional_with(r, v, d.secondary_market_index, IndexReader{});
    case 18: return read_member(r, v, d.option_expiry);
    case 19: return read_member(r, v, d.contract_code);
    case 20: return read_member(r, v, d.index_tenor);
    case 21: return read_member(r, v, d.pay_leg_frequency);
    case 22: return read_member(r, v, d.receive_leg_frequency);
    case 23: return read_member(r, v, d.settlement_days);
    case 24: return read_member(r, v, d.fixed_day_counter);
    case 25: return read_member(r, v, d.day_counter);
    case 26: return read_member(r, v, d.floating_day_counter);
    case 27: return read_member(r, v, d.pay_day_counter);
    case 28: return read_member(r, v, d.receive_day_counter);
    case 29: return read_member(r, v, d.yield_day_counter);
    case 30: return read_optional_with(r, v, d.compounding, CompoundingReader{});
    case 31: return read_member(r, v, d.frequency);
    default: break;
  }
  return false;
}

// Writes null for an empty optional and write(*x) otherwise.
template <class T, class W>
Value opt(const std::optional<T>& x, W&& write) {
  return x ? write(*x) : Value::null();
}

}  // namespace

// record_members sets members for the object form or items for the array form. out is reset before
// reading, so fields that are not given keep the QuoteDetails{} defaults.
bool Codec<QuoteDetails>::read(Reader& r, const Value& v, QuoteDetails& out) {
  const std::vector<Member>* members = nullptr;
  const std::vector<Value>* items = nullptr;
  if (!detail::record_members(r, v, "QuoteDetails", members, items)) return false;
  out = QuoteDetails{};
  std::array<bool, kDetailFields.size()> seen{};
  if (items) {
    // The JSON array form: fields by position.
    for (std::size_t i = 0; i < items->size() && i < kDetailFields.size(); ++i) {
      PathScope scope(r, kDetailFields[i]);
      if (!read_detail_field(r, (*items)[i], i, out)) return false;
      seen[i] = true;
    }
    // Lengths are checked only after reading, so a bad element is reported first. Fewer than two
    // items fails because identifier and instrument are missing. With 33 items, all 32 fields are
    // read and then too_long fails.
    if (items->size() < 2) return detail::too_short(r, items->size(), "QuoteDetails", kDetailFields.size());
    if (items->size() > kDetailFields.size()) return detail::too_long(r, items->size());
    return true;
  }
  for (const Member& m : *members) {
    if (!m.key_is_text) return detail::non_text_key(r);
    std::size_t i = 0;
    while (i < kDetailFields.size() && kDetailFields[i] != m.key) ++i;
    if (i == kDetailFields.size()) {
      PathScope scope(r, m.key);
      // An unknown key fails at once with the allowed names, under that key's path.
      return detail::unknown_field(r, m.key, kDetailFields);
    }
    if (seen[i]) return detail::duplicate_field(r, kDetailFields[i]);
    seen[i] = true;
    PathScope scope(r, kDetailFields[i]);
    // A member whose value kind is Missing fails before any decoding.
    if (m.value.kind == Kind::Missing) return detail::missing_value(r, m.value);
    if (!read_detail_field(r, m.value, i, out)) return false;
  }
  // Only identifier and instrument are required here. Any other absent field keeps its default
  // from the reset above.
  if (!seen[0]) return detail::missing_field(r, "identifier");
  if (!seen[1]) return detail::missing_field(r, "instrument");
  return true;
}

// The first 23 fields are always written, with null for empty optionals. The index and currency
// lambdas adapt the quotes::detail writers to opt.
Value Codec<QuoteDetails>::write(const QuoteDetails& d) {
  using detail::write_member;
  auto index = [](const indices::MarketIndex& x) { return quotes::detail::write_market_index(x); };
  auto currency = [](currencies::Currency c) { return quotes::detail::write_currency(c); };
  Value out = Value::object();
  out.add("identifier", write_member(d.identifier));
  out.add("instrument", write_member(d.instrument));
  out.add("market_index", opt(d.market_index, index));
  out.add("option_strategy", write_member(d.option_strategy));
  out.add("bond_calibration_strategy", write_member(d.bond_calibration_strategy));
  out.add("fx_forward_calibration_strategy", write_member(d.fx_forward_calibration_strategy));
  out.add("vol_type", write_member(d.vol_type));
  out.add("rate", write_member(d.rate));
  out.add("price", write_member(d.price));
  out.add("coupon_rate", write_member(d.coupon_rate));
  out.add("pay_currency", opt(d.pay_currency, currency));
  out.add("receive_currency", opt(d.receive_currency, currency));
  out.add("strike", write_member(d.strike));
  out.add("maturity", write_member(d.maturity));
  out.add("tenor", write_member(d.tenor));
  out.add("vol_shift", write_member(d.vol_shift));
  out.add("currency", opt(d.currency, currency));
  out.add("secondary_market_index", opt(d.secondary_market_index, index));
  out.add("option_expiry", write_member(d.option_expiry));
  out.add("contract_code", write_member(d.contract_code));
  out.add("index_tenor", write_member(d.index_tenor));
  out.add("pay_leg_frequency", write_member(d.pay_leg_frequency));
  out.add("receive_leg_frequency", write_member(d.receive_leg_frequency));
  // The last nine fields appear only when set.
  auto maybe = [&](std::string_view key, const auto& x) {
    if (x) out.add(std::string(key), write_member(x));
  };
  maybe("settlement_days", d.settlement_days);
  maybe("fixed_day_counter", d.fixed_day_counter);
  maybe("day_counter", d.day_counter);
  maybe("floating_day_counter", d.floating_day_counter);
  maybe("pay_day_counter", d.pay_day_counter);
  maybe("receive_day_counter", d.receive_day_counter);
  maybe("yield_day_counter", d.yield_day_counter);
  if (d.compounding) out.add("compounding", quotes::detail::write_compounding(*d.compounding));
  maybe("frequency", d.frequency);
  return out;
}

// Checks mid, bid and ask in that order. The first present level that is not finite fails, with
// its key on the path. Absent levels pass.
bool RecordTraits<quotes::QuoteLevels>::validate(Reader& r, const quotes::QuoteLevels& v) {
  const std::array<std::pair<std::string_view, const std::optional<double>*>, 3> sides{
      {{"mid", &v.mid}, {"bid", &v.bid}, {"ask", &v.ask}}};
  for (const auto& [key, side] : sides) {
    if (*side && !std::isfinite(**side)) {
      PathScope scope(r, key);
      return r.fail(fmt::format("quote level {} must be a finite number", key), ErrorClass::ValueError);
    }
  }
  return true;
}

}  // namespace kestrix::utils::record
