// The fixing store with its copy-on-write series map and its record form.
#include "quotes/fixingstore.hpp"

#include <cmath>

#include <fmt/format.h>

#include "indices/marketindexformat.hpp"
#include "utils/format.hpp"

namespace kestrix::quotes {

utils::Result<void> FixingStore::add_fixing(const indices::MarketIndex& index, time::Date date,
                                            double value) {
  // A non-finite fixing would come back from JSON as absent.
  if (!std::isfinite(value)) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Fixing of index {} for date {} must be finite, got {}", index,
                    date.to_string(), utils::display(value))));
  }
  if (values_.use_count() > 1) values_ = std::make_shared<SeriesMap>(*values_);
  auto it = values_->find(index);
  if (it == values_->end()) it = values_->emplace(index, Series{}).first;
  it->second.insert_or_assign(date, value);
  return {};
}

utils::Result<const FixingStore::Series*> FixingStore::fixings(
    const indices::MarketIndex& index) const {
  auto it = values_->find(index);
  if (it == values_->end()) {
    return std::unexpected(
        utils::KXError::not_found(fmt::format("Index {} not found in fixings data.", index)));
  }
  return &it->second;
}

utils::Result<double> FixingStore::fixing(const indices::MarketIndex& index,
                                          time::Date date) const {
  KX_TRY(series, fixings(index));
  auto it = series->find(date);
  if (it == series->end()) {
    return std::unexpected(utils::KXError::not_found(fmt::format(
        "Fixings of index {} for date {} not found in fixings data.", index, date.to_string())));
  }
  return it->second;
}

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

bool Codec<quotes::FixingStore>::read(Reader& r, const Value& v, quotes::FixingStore& out) {
  const std::vector<Member>* members = nullptr;
  const std::vector<Value>* items = nullptr;
  if (!detail::record_members(r, v, "FixingStore", members, items)) return false;
  if (items) return r.invalid_type(v, "struct FixingStore");
  const Value* values = nullptr;
  for (const Member& m : *members) {
    if (!m.key_is_text) return detail::non_text_key(r);
    if (m.key != "values") continue;
    if (values) return detail::duplicate_field(r, "values");
    if (m.value.kind == Kind::Missing) {
      PathScope scope(r, m.key);
      return detail::missing_value(r, m.value);
    }
    values = &m.value;
  }
  if (!values) return detail::missing_field(r, "values");
  PathScope scope(r, "values");
  const std::vector<Member>* indices_entries = nullptr;
  if (!detail::read_map_entries(r, *values, indices_entries)) return false;
  quotes::FixingStore store;
  for (const Member& entry : *indices_entries) {
    // The key is read before its path scope, as the shared map reader does, so a bad key
    // is named once in the path.
    indices::MarketIndex index(indices::MarketIndex::Other);
    if (!Codec<indices::MarketIndex>::read(r, Value::of(entry.key), index)) return false;
    PathScope index_scope(r, entry.key);
    const std::vector<Member>* dates = nullptr;
    if (!detail::read_map_entries(r, entry.value, dates)) return false;
    // A later entry for the same index replaces the earlier series.
    quotes::FixingStore::Series series;
    for (const Member& d : *dates) {
      PathScope date_scope(r, d.key);
      time::Date date;
      if (!detail::read_member(r, Value::of(d.key), date)) return false;
      double x = 0;
      if (!read_double(r, d.value, x)) return false;
      // A non-finite fixing would be written to JSON as null.
      if (!std::isfinite(x))
        return r.fail("fixing must be a finite number", ErrorClass::ValueError);
      series.insert_or_assign(date, x);
    }
    store.values_->insert_or_assign(std::move(index), std::move(series));
  }
  out = std::move(store);
  return true;
}

}  // namespace kestrix::utils::record
