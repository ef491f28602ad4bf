// The curve definition record: composite construction, validation, and its readers and writers.
#include "rates/bootstrapping/curveconfiguration.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kestrix::rates {

// Each index is moved into a default-built definition, so the day counter, interpolator,
// extrapolation and empty quote list keep their record defaults. validate_definition then fails
// such a composite only when the base or spread index equals market_index.
CurveConfiguration CurveConfiguration::composite(indices::MarketIndex market_index,
                                                 indices::MarketIndex base_index,
                                                 indices::MarketIndex spread_index) {
  CurveConfiguration c;
  c.market_index = std::move(market_index);
  c.base_index = std::move(base_index);
  c.spread_index = std::move(spread_index);
  return c;
}

// The checks run in this order. With neither composite index set, the definition is a plain curve
// and passes whatever its quotes are. With exactly one set, it is refused. A composite with quotes
// is refused. A composite whose base or spread index equals its own market_index is refused. Only
// this direct self-reference is caught here.
utils::Result<void> CurveConfiguration::validate_definition() const {
  using utils::KXError;
  if (!base_index && !spread_index) return {};
  if (!base_index || !spread_index) {
    return std::unexpected(
        KXError::invalid_value("Composite curves require both base_index and spread_index"));
  }
  if (!quotes.empty()) {
    return std::unexpected(
        KXError::invalid_value("Composite curves cannot supply quote identifiers"));
  }
  if (*base_index == market_index || *spread_index == market_index) {
    return std::unexpected(KXError::invalid_value(fmt::format(
        "Circular dependency: composite curve {} references itself", market_index.to_string())));
  }
  return {};
}

}  // namespace kestrix::rates

namespace kestrix::utils::record {

namespace {

using rates::CurveConfiguration;

// The name passed to the shared record helpers in their messages.
constexpr std::string_view kName = "CurveConfiguration";
// The position of a key in this table is both its place in the JSON array form and the case number
// in read_field, so the two must be reordered together.
constexpr std::array<std::string_view, 7> kKeys{
    "market_index", "base_index",           "spread_index", "day_counter",
    "interpolator", "enable_extrapolation", "quotes"};

// Null clears the optional. Any other value is read into a temporary and assigned only when the
// read succeeds, so a failed read leaves out unchanged.
bool read_index(Reader& r, const Value& v, std::optional<indices::MarketIndex>& out) {
  if (v.kind == Kind::Null) {
    out.reset();
    return true;
  }
  indices::MarketIndex index;
  if (!Codec<indices::MarketIndex>::read(r, v, index)) return false;
  out = std::move(index);
  return true;
}

// The field at position i of the key table; the caller has pushed its name onto the path.
bool read_field(Reader& r, std::size_t i, const Value& v, CurveConfiguration& c) {
  // The default case takes position 6 (quotes); the callers keep i below kKeys.size(), so no other
  // index reaches it.
  switch (i) {
    case 0: return Codec<indices::MarketIndex>::read(r, v, c.market_index);
    case 1: return read_index(r, v, c.base_index);
    case 2: return read_index(r, v, c.spread_index);
    case 3: return Codec<time::DayCounter>::read(r, v, c.day_counter);
    case 4: return Codec<math::Interpolator>::read(r, v, c.interpolator);
    case 5:
      // None from Python has always switched extrapolation off here, where leaving the field
      // out keeps it on.
      if (r.python() && v.kind == Kind::Null) {
        // Only a Null read from Python lands here; a Null from any other reader goes to read_bool.
        c.enable_extrapolation = false;
        return true;
      }
      return read_bool(r, v, c.enable_extrapolation);
    default: return Codec<std::vector<std::string>>::read(r, v, c.quotes);
  }
}

}  // namespace

// Fields are read into a local definition and moved into out only at the end, so any failure
// leaves out as it was.
bool Codec<CurveConfiguration>::read(Reader& r, const Value& v, CurveConfiguration& out) {
  const std::vector<Member>* members = nullptr;
  const std::vector<Value>* items = nullptr;
  if (!detail::record_members(r, v, kName, members, items)) return false;
  CurveConfiguration c;
  if (items != nullptr) {
    // An empty array is refused because market_index, the first position, is required.
    if (items->empty()) return detail::too_short(r, 0, kName, kKeys.size());
    // At most seven elements are read, each under its key's path. An eight-element array still has
    // all seven read before it is refused as too long.
    for (std::size_t i = 0; i < items->size() && i < kKeys.size(); ++i) {
      PathScope scope(r, kKeys[i]);
      if (!read_field(r, i, (*items)[i], c)) return false;
    }
    if (items->size() > kKeys.size()) return detail::too_long(r, items->size());
  } else {
    // Each key is matched by a linear search of kKeys; seen marks the ones already read so a
    // repeated key is refused.
    std::array<bool, kKeys.size()> seen{};
    for (const Member& m : *members) {
      if (!m.key_is_text) return detail::non_text_key(r);
      std::size_t i = 0;
      while (i < kKeys.size() && kKeys[i] != m.key) ++i;
      // Unknown keys are refused here, with the key pushed onto the path for the message.
      if (i == kKeys.size()) {
        PathScope scope(r, m.key);
        return detail::unknown_field(r, m.key, kKeys);
      }
      if (seen[i]) return detail::duplicate_field(r, kKeys[i]);
      seen[i] = true;
      PathScope scope(r, kKeys[i]);
      // A member present with no value is refused before any field reader sees it.
      if (m.value.kind == Kind::Missing) return detail::missing_value(r, m.value);
      if (!read_field(r, i, m.value, c)) return false;
    }
    // Only market_index is required; every other field keeps its default when absent.
    if (!seen[0]) return detail::missing_field(r, kKeys[0]);
  }
  out = std::move(c);
  return true;
}

// The two composite indices are written only when set; the quote list is always written, even when
// empty.
Value Codec<CurveConfiguration>::write(const CurveConfiguration& c) {
  Value out = Value::object();
  out.add("market_index", Codec<indices::MarketIndex>::write(c.market_index));
  if (c.base_index) out.add("base_index", Codec<indices::MarketIndex>::write(*c.base_index));
  if (c.spread_index) out.add("spread_index", Codec<indices::MarketIndex>::write(*c.spread_index));
  out.add("day_counter", Codec<time::DayCounter>::write(c.day_counter));
  out.add("interpolator", Codec<math::Interpolator>::write(c.interpolator));
  out.add("enable_extrapolation", Value::of(c.enable_extrapolation));
  out.add("quotes", Codec<std::vector<std::string>>::write(c.quotes));
  return out;
}

}  // namespace kestrix::utils::record
