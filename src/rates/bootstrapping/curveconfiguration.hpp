// The definition of one interest-rate curve handed to the pricing context: the index it is built
// for, the quotes it is calibrated to (or its discount-factor or zero-rate quotes), its day
// counter, interpolation and extrapolation, or, for a composite curve, the two curves it combines.
//
// Record form (Python dicts and dataclass objects, JSON values and text), keys in this order:
//   market_index (required), base_index, spread_index (optional; null reads as absent),
//   day_counter (Actual360), interpolator (LogLinear), enable_extrapolation (true), quotes ([]).
// Keys are matched exactly and refused when unknown or repeated. A JSON array gives the fields by
// position, the first one required. Written to dicts and text in this order (the two optional
// indices only when set); the JSON value (`record::write_json`) holds the same keys in name order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "indices/marketindex.hpp"
#include "math/interpolation/interpolator.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::rates {

struct CurveConfiguration {
  indices::MarketIndex market_index;
  std::optional<indices::MarketIndex> base_index;
  std::optional<indices::MarketIndex> spread_index;
  time::DayCounter day_counter = time::DayCounter::Actual360;
  math::Interpolator interpolator = math::Interpolator::LogLinear;
  bool enable_extrapolation = true;
  std::vector<std::string> quotes;

  // A composite definition with the record defaults; nothing is checked until it is resolved.
  [[nodiscard]] static CurveConfiguration composite(indices::MarketIndex market_index, indices::MarketIndex base_index,
                                                    indices::MarketIndex spread_index);

  // Both composite indices or neither; a composite supplies no quotes and does not name itself.
  [[nodiscard]] utils::Result<void> validate_definition() const;

  // Equal definitions: the seven record fields.
  friend bool operator==(const CurveConfiguration& a, const CurveConfiguration& b) {
    return a.market_index == b.market_index && a.base_index == b.base_index && a.spread_index == b.spread_index &&
           a.day_counter == b.day_counter && a.interpolator == b.interpolator &&
           a.enable_extrapolation == b.enable_extrapolation && a.quotes == b.quotes;
  }
};

}  // namespace kestrix::rates

template <>
struct kestrix::utils::record::Codec<kestrix::rates::CurveConfiguration> {
  static bool read(Reader& r, const Value& v, kestrix::rates::CurveConfiguration& out);
  static Value write(const kestrix::rates::CurveConfiguration& c);
};
