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
#include "quotes/calibrationinstrument.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "rates/bootstrapping/quotedcurve.hpp"
#include "time/date.hpp"
#include "math/interpolation/interpolator.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::rates {

class BootstrapDiscountPolicy;

struct CurveConfiguration {
  indices::MarketIndex market_index;
  std::optional<indices::MarketIndex> base_index;
  std::optional<indices::MarketIndex> spread_index;
  time::DayCounter day_counter = time::DayCounter::Actual360;
  math::Interpolator interpolator = math::Interpolator::LogLinear;
  bool enable_extrapolation = true;
  std::vector<std::string> quotes;

  // A composite definition with the record defaults; nothing is checked until it is resolved.
  [[nodiscard]] static CurveConfiguration composite(indices::MarketIndex market_index,
                                                    indices::MarketIndex base_index,
                                                    indices::MarketIndex spread_index);

  // Both composite indices or neither; a composite supplies no quotes and does not name itself.
  [[nodiscard]] utils::Result<void> validate_definition() const;

  // Resolved state, set by `resolve` and never read or written by the record forms: the
  // calibration instruments in ascending pillar-date order (empty for a composite or a quoted
  // curve), the quoted curve of a curve given point by point, the quote source's reference date.
  std::optional<std::vector<quotes::CalibrationInstrument>> calibration_instruments;
  std::optional<QuotedCurve> quoted_curve;
  std::optional<time::Date> reference_date;

  // Checks the definition, selects its quotes and builds either the quoted curve or one
  // calibration instrument per quote, sorted stably by pillar date. The FX store (optional)
  // gives cross-currency notionals. A failure leaves no instruments and no quoted curve.
  [[nodiscard]] utils::Result<void> resolve(const quotes::QuoteSelector& quotes, quotes::Level side,
                                            const quotes::FxStore* fx_store);

  // The indices that must be built before this curve, its own first, each once, in the order
  // the instruments name them.
  [[nodiscard]] utils::Result<std::vector<indices::MarketIndex>> dependencies(
      const BootstrapDiscountPolicy& policy) const;

  // The quote identifier of each calibration instrument, in stored order; empty when unresolved.
  [[nodiscard]] std::vector<std::string> pillar_labels() const;

  // Equal definitions: the seven record fields.
  friend bool operator==(const CurveConfiguration& a, const CurveConfiguration& b) {
    return a.market_index == b.market_index && a.base_index == b.base_index &&
           a.spread_index == b.spread_index && a.day_counter == b.day_counter &&
           a.interpolator == b.interpolator && a.enable_extrapolation == b.enable_extrapolation &&
           a.quotes == b.quotes;
  }
};

}  // namespace kestrix::rates

template <>
struct kestrix::utils::record::Codec<kestrix::rates::CurveConfiguration> {
  static bool read(Reader& r, const Value& v, kestrix::rates::CurveConfiguration& out);
  static Value write(const kestrix::rates::CurveConfiguration& c);
};
