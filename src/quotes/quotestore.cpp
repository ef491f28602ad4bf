// The quote store: case-insensitive lookup through an index of lower-cased identifiers.
#include "quotes/quotestore.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "utils/ascii.hpp"

namespace kestrix::quotes {

namespace {

// Builds the error for two identifiers that match ignoring ASCII letter case, naming the
// lower-cased form, which is the index key.
utils::KXError duplicate(std::string_view lowered) {
  return utils::KXError::invalid_value(
      fmt::format("duplicate quote identifier (case insensitive): {}", lowered));
}

}  // namespace

// The index holds pointers into a map's entries, so copying `lower_` would leave it pointing into
// `other`. The copy rebuilds the index over its own copied entries instead.
QuoteStore::QuoteStore(const QuoteStore& other)
    : QuoteSelector(other), quotes_(other.quotes_), reference_date_(other.reference_date_) {
  lower_.reserve(quotes_.size());
  for (auto& entry : quotes_) lower_.emplace(utils::ascii_lowered(entry.first), &entry);
}

QuoteStore& QuoteStore::operator=(const QuoteStore& other) {
  // Copies into a temporary, which rebuilds its own index, then move-assigns it. A moved
  // unordered_map keeps its nodes, so the moved index still points at the entries it now owns.
  if (this != &other) *this = QuoteStore(other);
  return *this;
}

// Example: the store holds "OIS_USD" and "ois_usd" is added. The key "ois_usd" is already in the
// index, so the entry "OIS_USD" is erased, "ois_usd" is inserted, and the slot is pointed at the
// new entry. A new key gets a null slot that is filled at the end.
void QuoteStore::add_quote(Quote quote) {
  std::string key = utils::ascii_lowered(quote.details.identifier);
  auto [it, inserted] = lower_.try_emplace(std::move(key), nullptr);
  // The newest quote wins, under its own spelling of the identifier.
  if (!inserted) quotes_.erase(it->second->first);
  std::string id = quote.details.identifier;
  auto stored = quotes_.insert_or_assign(std::move(id), std::move(quote)).first;
  it->second = &*stored;
}

const Quote* QuoteStore::quote(std::string_view identifier) const {
  // The result points into the stored entry and stays valid only until that entry is replaced or
  // the store is reassigned.
  return utils::with_ascii_lowered(identifier, [&](std::string_view key) -> const Quote* {
    auto it = lower_.find(key);
    return it == lower_.end() ? nullptr : &it->second->second;
  });
}

std::optional<Quote> QuoteStore::select(std::string_view identifier) const {
  const Quote* q = quote(identifier);
  if (!q) return std::nullopt;
  // Returns a copy, so scenario views can alter it without touching the store.
  return *q;
}

// The map's order is unspecified, so this sort gives `write` a stable output.
std::vector<std::string> QuoteStore::sorted_identifiers() const {
  std::vector<std::string> out;
  out.reserve(quotes_.size());
  for (const auto& [id, q] : quotes_) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

// Fails at the first bad record and discards the store built so far. Records are checked in the
// caller's order.
utils::Result<QuoteStore> QuoteStore::try_from(QuoteStoreRecords records) {
  QuoteStore store(records.reference_date);
  store.quotes_.reserve(records.quotes.size());
  store.lower_.reserve(records.quotes.size());
  for (QuoteRecord& record : records.quotes) {
    // Parsing comes first, so a bad identifier fails before either map is touched.
    KX_TRY(details, QuoteDetails::parse(record.identifier, "_"));
    const std::array<std::pair<const char*, const std::optional<double>*>, 3> sides{
        {{"mid", &record.mid}, {"bid", &record.bid}, {"ask", &record.ask}}};
    for (const auto& [word, side] : sides) {
      // An absent side passes. A NaN mid fails with "Non-finite mid level in quote …".
      if (*side && !std::isfinite(**side)) {
        return std::unexpected(utils::KXError::invalid_value(
            fmt::format("Non-finite {} level in quote {}", word, record.identifier)));
      }
    }
    // A second spelling of one identifier would silently replace the first.
    auto [slot, inserted] =
        store.lower_.try_emplace(utils::ascii_lowered(record.identifier), nullptr);
    // Unlike `add_quote`, this never replaces. The same identifier written twice in the same
    // spelling also fails here.
    if (!inserted) return std::unexpected(duplicate(slot->first));
    // The lower-cased key was new, so the exact identifier is new too, and this emplace always
    // inserts.
    auto stored = store.quotes_.emplace(
        std::move(record.identifier),
        Quote{std::move(details), QuoteLevels{record.mid, record.bid, record.ask}});
    slot->second = &*stored.first;
  }
  return store;
}

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

// A record's levels follow the rule of a quote's own levels.
bool RecordTraits<quotes::QuoteRecord>::validate(Reader& r, const quotes::QuoteRecord& v) {
  // Builds a temporary QuoteLevels so that records and quotes share one finiteness rule.
  return RecordTraits<quotes::QuoteLevels>::validate(r, quotes::QuoteLevels{v.mid, v.bid, v.ask});
}

bool Codec<quotes::QuoteStore>::read(Reader& r, const Value& v, quotes::QuoteStore& out) {
  const std::vector<Member>* members = nullptr;
  const std::vector<Value>* items = nullptr;
  if (!detail::record_members(r, v, "StoredQuotes", members, items)) return false;
  // A list where an object is expected is refused.
  if (items) return r.invalid_type(v, "struct StoredQuotes");
  time::Date date;
  const Value* quotes_value = nullptr;
  bool has_date = false;
  // Keys other than the two named ones are skipped. Each named key may appear once.
  for (const Member& m : *members) {
    if (!m.key_is_text) return detail::non_text_key(r);
    if (m.key == "reference_date") {
      if (has_date) return detail::duplicate_field(r, m.key);
      has_date = true;
      PathScope scope(r, m.key);
      if (m.value.kind == Kind::Missing) return detail::missing_value(r, m.value);
      if (!detail::read_member(r, m.value, date)) return false;
    } else if (m.key == "quotes") {
      if (quotes_value) return detail::duplicate_field(r, m.key);
      if (m.value.kind == Kind::Missing) {
        PathScope scope(r, m.key);
        return detail::missing_value(r, m.value);
      }
      quotes_value = &m.value;
    }
  }
  if (!has_date) return detail::missing_field(r, "reference_date");
  if (!quotes_value) return detail::missing_field(r, "quotes");
  // Quotes are read after the loop, so "quotes" may come before "reference_date" in the input.
  PathScope scope(r, "quotes");
  const std::vector<Member>* entries = nullptr;
  if (!detail::read_map_entries(r, *quotes_value, entries)) return false;
  quotes::QuoteStore store(date);
  for (const Member& m : *entries) {
    PathScope entry(r, m.key);
    quotes::Quote q;
    if (!detail::read_member(r, m.value, q)) return false;
    // The key is not used: a quote is stored under the identifier of its own details.
    if (store.quote(q.details.identifier)) {
      return r.fail(fmt::format("duplicate quote identifier (case insensitive): {}",
                                utils::ascii_lowered(q.details.identifier)));
    }
    store.add_quote(std::move(q));
  }
  // `out` is assigned only on success; every failure above leaves it untouched.
  out = std::move(store);
  return true;
}

Value Codec<quotes::QuoteStore>::write(const quotes::QuoteStore& store) {
  Value out = Value::object();
  out.add("reference_date", detail::write_member(store.reference_date()));
  Value quotes = Value::object();
  for (const std::string& id : store.sorted_identifiers()) {
    // The identifier comes from the store itself, so the lookup cannot return null.
    quotes.add(id, detail::write_member(*store.quote(id)));
  }
  out.add("quotes", std::move(quotes));
  return out;
}

}  // namespace kestrix::utils::record
