// Historical fixings: for each market index its values by date. Copies share the series until
// one of them changes (copy on write), so a receiver keeps the fixings it was handed.
#pragma once

#include <map>
#include <memory>
#include <unordered_map>

#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::quotes {

class FixingStore {
 public:
  using Series = std::map<time::Date, double>;
  using SeriesMap = std::unordered_map<indices::MarketIndex, Series>;

  FixingStore() : values_(std::make_shared<SeriesMap>()) {}

  // Records the value fixed by `index` on `date`, replacing an earlier one. A value that is not
  // finite is refused.
  [[nodiscard]] utils::Result<void> add_fixing(const indices::MarketIndex& index, time::Date date,
                                               double value);

  // The date-ordered series of `index`, or NotFoundErr "Index {} not found in fixings data.".
  [[nodiscard]] utils::Result<const Series*> fixings(const indices::MarketIndex& index) const;
  // The value on exactly that date.
  [[nodiscard]] utils::Result<double> fixing(const indices::MarketIndex& index,
                                             time::Date date) const;

  [[nodiscard]] const SeriesMap& values() const noexcept { return *values_; }
  // Whether two stores still share one map (neither has changed since the copy).
  [[nodiscard]] bool shares_with(const FixingStore& other) const noexcept {
    return values_ == other.values_;
  }

 private:
  friend struct utils::record::Codec<FixingStore>;
  std::shared_ptr<SeriesMap> values_;
};

}  // namespace kestrix::quotes

namespace kestrix::utils::record {

// {"values": {index name: {"YYYY-MM-DD": number}}}; other keys ignored.
template <>
struct Codec<quotes::FixingStore> {
  static bool read(Reader& r, const Value& v, quotes::FixingStore& out);
};

}  // namespace kestrix::utils::record
