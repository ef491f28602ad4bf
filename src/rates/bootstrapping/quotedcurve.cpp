// Directly quoted curves.
#include "rates/bootstrapping/quotedcurve.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "indices/marketindexformat.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"

namespace kestrix::rates {

namespace {

// A direct quote gives the curve point by point, as a discount factor or a zero rate at a date.
bool is_direct(quotes::QuoteInstrument kind) {
  return kind == quotes::QuoteInstrument::DiscountFactor ||
         kind == quotes::QuoteInstrument::ZeroRate;
}

// The zero-rate convention of a quote: its own day counter, compounding and frequency where set,
// else the curve's day counter, continuous compounding and annual frequency. Fails where
// RateDefinition::make rejects the combination.
utils::Result<RateDefinition> zero_definition(const quotes::QuoteDetails& d,
                                              const CurveConfiguration& definition) {
  return RateDefinition::make(d.day_counter.value_or(definition.day_counter),
                              d.compounding.value_or(Compounding::Continuous),
                              d.frequency.value_or(time::Frequency::Annual));
}

}  // namespace

// Works in three passes: each quote is checked against the first quote's family and turned into a
// dated point, the points are sorted by date, then their dates and year fractions are checked for
// strict increase.
utils::Result<std::optional<QuotedCurve>> QuotedCurve::resolve(
    std::span<const quotes::Quote> quotes, time::Date reference_date, quotes::Level side,
    const CurveConfiguration& definition) {
  // No direct quote at all yields an empty optional rather than an error. An empty span also lands
  // here, so `quotes` is non-empty below.
  if (std::none_of(quotes.begin(), quotes.end(),
                   [](const quotes::Quote& q) { return is_direct(q.details.instrument); })) {
    return std::optional<QuotedCurve>{};
  }
  // The first quote fixes the family, the currency and, for zero rates, the convention; if any
  // quote is direct, every quote must then match it.
  const quotes::QuoteDetails& first = quotes.front().details;
  const quotes::QuoteInstrument family = first.instrument;
  const bool zero = family == quotes::QuoteInstrument::ZeroRate;
  const auto family_error = [&] {
    return utils::KXError::invalid_value(fmt::format(
        "Curve {} requires one direct quote family with matching currency and rate conventions",
        definition.market_index));
  };
  // Only a zero-rate family carries a definition. Each later quote must build an equal one, so a
  // quote leaving compounding unset matches one stating Continuous.
  std::optional<RateDefinition> family_definition;
  if (zero) {
    auto made = zero_definition(first, definition);
    if (!made) return std::unexpected(family_error());
    family_definition = *made;
  }
  struct Point {
    time::Date date;
    double value;
    std::string label;
  };
  std::vector<Point> points;
  points.reserve(quotes.size());
  for (const quotes::Quote& quote : quotes) {
    const quotes::QuoteDetails& d = quote.details;
    // Testing is_direct(family) rejects a set whose first quote is not direct even though a later
    // one is.
    if (!is_direct(family) || d.instrument != family || d.currency != first.currency) {
      return std::unexpected(family_error());
    }
    if (zero) {
      auto own = zero_definition(d, definition);
      if (!own || !(*own == *family_definition)) return std::unexpected(family_error());
    }
    if (!d.market_index || !(*d.market_index == definition.market_index)) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Direct quote '{}' does not match curve index {}", d.identifier,
                      definition.market_index)));
    }
    // A maturity takes precedence over a tenor; a tenor counts from the reference date.
    time::Date pillar;
    if (d.maturity) {
      pillar = *d.maturity;
    } else if (d.tenor) {
      pillar = reference_date + *d.tenor;
    } else {
      return std::unexpected(
          utils::KXError::value_not_set(fmt::format("Pillar for quote '{}'", d.identifier)));
    }
    auto value = quote.levels.value(side);
    if (!value) {
      return std::unexpected(std::move(value.error())
                                 .context(fmt::format("reading {} direct curve quote '{}'",
                                                      quotes::name(side), d.identifier)));
    }
    const double v = *value;
    // Zero rates may be zero or negative; discount factors must be positive.
    if (!std::isfinite(v) || (!zero && v <= 0.0)) {
      return std::unexpected(utils::KXError::invalid_value(fmt::format(
          "Direct quote '{}' must be finite; discount factors must be positive", d.identifier)));
    }
    // A discount factor on the reference date must be 1 within 1e-12, because construct places a
    // factor of exactly 1 there and skips that quote.
    if (!zero && pillar == reference_date && !(std::abs(v - 1.0) <= 1e-12)) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Reference-date discount factor '{}' must equal 1", d.identifier)));
    }
    points.push_back({pillar, v, d.identifier});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return a.date < b.date; });
  for (std::size_t i = 0; i < points.size(); ++i) {
    // After sorting, equal dates sit next to each other. For example, two quotes both maturing on
    // the same date fail here, as does any date before the reference date.
    if (points[i].date < reference_date || (i > 0 && !(points[i - 1].date < points[i].date))) {
      return std::unexpected(utils::KXError::invalid_value(
          "Direct curve pillars must be distinct dates on or after the reference date"));
    }
  }
  bool future = false;
  double previous = 0.0;
  // Distinct dates can still map to equal year fractions under the curve's day counter; the check
  // rejects those as well, requiring strictly increasing times.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double t = definition.day_counter.year_fraction(reference_date, points[i].date);
    if ((i > 0 && !(previous < t))) {
      return std::unexpected(utils::KXError::invalid_value(
          "Direct curve pillar times must increase and discount curves need a future pillar"));
    }
    future = future || t > 0.0;
    previous = t;
  }
  // A discount-factor family needs at least one pillar with t > 0, so a lone reference-date factor
  // fails. A zero-rate family has no such rule.
  if (!zero && !future) {
    return std::unexpected(utils::KXError::invalid_value(
        "Direct curve pillar times must increase and discount curves need a future pillar"));
  }
  QuotedCurve curve;
  for (Point& p : points) {
    curve.dates.push_back(p.date);
    curve.values.push_back(p.value);
    curve.labels.push_back(std::move(p.label));
  }
  // Left empty for a discount-factor family; construct branches on it.
  curve.rate_definition = family_definition;
  return std::optional<QuotedCurve>(std::move(curve));
}

utils::Result<std::pair<std::unique_ptr<core::ADCurveElement>, BootstrappedCurve>>
QuotedCurve::construct(const CurveConfiguration& definition) const {
  // The configuration must already carry its resolved reference date.
  if (!definition.reference_date) {
    return std::unexpected(utils::KXError::value_not_set(
        fmt::format("Curve {} configuration not resolved", definition.market_index)));
  }
  const time::Date reference = *definition.reference_date;
  if (!rate_definition) {
    const std::size_t n = dates.size();
    // The curve starts at the reference date with factor 1, a fixed node rather than a quote
    // input. A quote on that date is skipped so the node is not repeated.
    std::vector<time::Date> curve_dates{reference};
    std::vector<double> factors{1.0};
    math::Matrix rows;
    for (std::size_t i = 0; i < n; ++i) {
      if (dates[i] == reference) continue;
      curve_dates.push_back(dates[i]);
      factors.push_back(values[i]);
      // Each kept factor gets one row of the n-wide identity. For quotes at the reference date, 1Y
      // and 2Y (n = 3), the rows are [0,1,0] and [0,0,1] for the 1Y and 2Y nodes, so there is one
      // row per node after the leading 1.
      std::vector<double> row(n, 0.0);
      row[i] = 1.0;
      rows.push_back(std::move(row));
    }
    // pillar_values holds a leaf for every quote, including a reference-date one, so inputs line
    // up one to one with labels and row columns. ad_factors are separate leaves for the curve's
    // own nodes.
    std::vector<ad::Dual> pillar_values;
    pillar_values.reserve(n);
    for (const double v : values) pillar_values.push_back(ad::new_leaf<ad::Dual>(v));
    std::vector<ad::Dual> ad_factors;
    ad_factors.reserve(factors.size());
    for (const double f : factors) ad_factors.push_back(ad::new_leaf<ad::Dual>(f));
    KX_TRY(curve, DiscountTermStructure<ad::Dual>::make(
                      curve_dates, std::move(ad_factors), definition.day_counter,
                      definition.interpolator, definition.enable_extrapolation));
    KX_ASSIGN(curve, std::move(curve).with_pillar_values(pillar_values));
    KX_ASSIGN(curve, std::move(curve).with_pillar_labels(labels));
    KX_ASSIGN(curve, std::move(curve).with_ift_sensitivities(rows));

    // The plain curve mirrors the same nodes: times measured from the reference date (the first is
    // 0), the same factors, and the same sensitivity rows.
    BootstrappedCurve solved;
    for (const time::Date d : curve_dates)
      solved.times.push_back(definition.day_counter.year_fraction(reference, d));
    solved.discount_factors = std::move(factors);
    solved.pillar_values = std::move(pillar_values);
    solved.pillar_labels = labels;
    solved.ift_sensitivities = std::move(rows);
    solved.market_index = definition.market_index;
    solved.reference_date = reference;
    solved.interpolation = definition.interpolator;
    solved.day_counter = definition.day_counter;
    std::unique_ptr<core::ADCurveElement> element =
        std::make_unique<DiscountTermStructure<ad::Dual>>(std::move(curve));
    return std::pair{std::move(element), std::move(solved)};
  }
  // Zero-rate family: dates and values go in as quoted. The plain curve is derived from the double
  // structure, and the AD element is its dual conversion.
  KX_TRY(zero, ZeroRateTermStructure<double>::make(reference, dates, values, *rate_definition,
                                                   definition.interpolator,
                                                   definition.enable_extrapolation));
  KX_ASSIGN(zero, std::move(zero).with_pillar_labels(labels));
  KX_TRY(solved, BootstrappedCurve::from_zero_rates(definition.market_index, zero));
  std::unique_ptr<core::ADCurveElement> element =
      std::make_unique<ZeroRateTermStructure<ad::Dual>>(zero.to_dual());
  return std::pair{std::move(element), std::move(solved)};
}

}  // namespace kestrix::rates
