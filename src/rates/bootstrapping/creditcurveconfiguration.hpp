// The definition of one credit curve stripped from CDS quotes: where the finished curve is kept,
// the discount curve of the strip, the recovery, the premium and curve conventions and the quote
// identifiers.
//
// Record form (keys in declaration order; unknown keys skipped; a JSON array is read by position,
// the first four elements required):
//   {"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery":
//   0.4,
//    "day_counter": "Actual360", "premium_frequency": "Quarterly", "interpolator": "LogLinear",
//    "enable_extrapolation": true, "quotes": ["..."]}
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "math/interpolation/interpolator.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/record.hpp"

namespace kestrix::rates {

struct CreditCurveConfiguration {
  // The key of the finished curve, normally a credit index naming the reference entity.
  indices::MarketIndex market_index;
  // Kept and written; the strip does not read it.
  currencies::Currency currency;
  // The curve that discounts both legs of every pillar.
  indices::MarketIndex discount_index;
  // The recovery as a fraction of notional (the protection leg pays 1 - recovery); any finite
  // number is accepted here.
  double recovery = 0.0;
  // The time axis of the curve and its hazard rates, and the accrual day counter of pillars whose
  // quote names none.
  time::DayCounter day_counter = time::DayCounter::Actual360;
  time::Frequency premium_frequency = time::Frequency::Quarterly;
  math::Interpolator interpolator = math::Interpolator::LogLinear;
  bool enable_extrapolation = true;
  // Identifiers of the curve's CDS quotes, in any order.
  std::vector<std::string> quotes;

  bool operator==(const CreditCurveConfiguration&) const = default;
};

}  // namespace kestrix::rates

template <>
struct kestrix::utils::record::RecordTraits<kestrix::rates::CreditCurveConfiguration> {
  using C = kestrix::rates::CreditCurveConfiguration;
  static constexpr std::string_view name = "CreditCurveConfiguration";
  // Unknown keys (a "comment", say) are skipped.
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("market_index", &C::market_index),
                 field("currency", &C::currency),
                 field("discount_index", &C::discount_index),
                 field("recovery", &C::recovery),
                 defaulted("day_counter", &C::day_counter),
                 defaulted("premium_frequency", &C::premium_frequency),
                 defaulted("interpolator", &C::interpolator),
                 defaulted("enable_extrapolation", &C::enable_extrapolation),
                 defaulted("quotes", &C::quotes)};
  // A recovery of NaN or an infinity would turn every strip objective into NaN (and is written to
  // JSON as null).
  static bool validate(Reader& r, const C& v);
};
