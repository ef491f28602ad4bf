// A curve given point by point by discount-factor or zero-rate quotes: the checked, date-ordered
// family, and its construction into the market's AD curve and the bootstrap's plain curve.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/elements/curveelement.hpp"
#include "quotes/quote.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

struct CurveConfiguration;

struct QuotedCurve {
  std::vector<time::Date> dates;  // strictly increasing, none before the reference date
  std::vector<double> values;     // discount factors, or zero rates as decimal fractions
  std::vector<std::string> labels;
  std::optional<RateDefinition> rate_definition;  // present for a zero-rate family

  // Nothing when no quote is a direct one; else the family, checked quote by quote.
  [[nodiscard]] static utils::Result<std::optional<QuotedCurve>> resolve(
      std::span<const quotes::Quote> quotes, time::Date reference_date, quotes::Level side,
      const CurveConfiguration& definition);

  // The AD curve (its quotes as pillar inputs) and its plain solved curve.
  [[nodiscard]] utils::Result<std::pair<std::unique_ptr<core::ADCurveElement>, BootstrappedCurve>>
  construct(const CurveConfiguration& definition) const;
};

}  // namespace kestrix::rates
