// The plain-double curve of the bootstrap.
#include "rates/bootstrapping/bootstrappedcurve.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "ad/scalar.hpp"

namespace kestrix::rates {

namespace {

// The shared error for a curve whose pillar values are unset.
utils::KXError no_pillar_values() { return utils::KXError::invalid_value("Pillar values not set"); }

}  // namespace

// Each component is owned through a unique_ptr. Copying and assignment deep-copy both, so copies
// never share a component.
CurveComponents::CurveComponents(BootstrappedCurve a, BootstrappedCurve b)
    : first(std::make_unique<BootstrappedCurve>(std::move(a))),
      second(std::make_unique<BootstrappedCurve>(std::move(b))) {}
CurveComponents::CurveComponents(const CurveComponents& other)
    : first(std::make_unique<BootstrappedCurve>(*other.first)),
      second(std::make_unique<BootstrappedCurve>(*other.second)) {}
CurveComponents& CurveComponents::operator=(const CurveComponents& other) {
  if (this != &other) {
    first = std::make_unique<BootstrappedCurve>(*other.first);
    second = std::make_unique<BootstrappedCurve>(*other.second);
  }
  return *this;
}
CurveComponents::~CurveComponents() = default;

utils::Result<BootstrappedCurve> BootstrappedCurve::from_components(indices::MarketIndex index,
                                                                    BootstrappedCurve first,
                                                                    BootstrappedCurve second) {
  // Both components must carry pillar values.
  if (!first.pillar_values || !second.pillar_values) return std::unexpected(no_pillar_values());
  BootstrappedCurve curve;
  // The first component's values come first, then the second's; bump_pillar relies on this order
  // to route index i.
  std::vector<ad::Dual> values = *first.pillar_values;
  values.insert(values.end(), second.pillar_values->begin(), second.pillar_values->end());
  // A component without labels contributes none. So with 3 unlabelled values first and 2 labelled
  // second, there are 5 values but only 2 labels.
  std::vector<std::string> labels = first.pillar_labels.value_or(std::vector<std::string>{});
  if (second.pillar_labels)
    labels.insert(labels.end(), second.pillar_labels->begin(), second.pillar_labels->end());
  curve.pillar_values = std::move(values);
  curve.pillar_labels = std::move(labels);
  // The composite's own grid is one pillar at t=0 with factor 1. Reads go through the components.
  // Reference date, interpolation and day counter come from the first component only.
  curve.times = {0.0};
  curve.discount_factors = {1.0};
  curve.market_index = std::move(index);
  curve.reference_date = first.reference_date;
  curve.interpolation = first.interpolation;
  curve.day_counter = first.day_counter;
  curve.source.emplace(CurveComponents(std::move(first), std::move(second)));
  return curve;
}

utils::Result<BootstrappedCurve> BootstrappedCurve::from_zero_rates(
    indices::MarketIndex index, ZeroRateTermStructure<double> zero_curve) {
  BootstrappedCurve curve;
  const time::DayCounter dc = zero_curve.rate_definition().day_counter();
  curve.times.push_back(0.0);
  for (const time::Date d : zero_curve.dates()) {
    const double t = dc.year_fraction(zero_curve.reference_date(), d);
    // A date whose year fraction equals the previous time is dropped, for example a first date on
    // the reference date, whose time 0 is already present.
    if (t != curve.times.back()) curve.times.push_back(t);
  }
  for (const double t : curve.times) {
    KX_TRY(df, zero_curve.discount_factor_from_time(t));
    curve.discount_factors.push_back(df);
  }
  std::vector<ad::Dual> values;
  values.reserve(zero_curve.rates().size());
  // One fresh AD leaf per zero rate. The pillar values follow the rates, not the deduplicated
  // times, so their counts can differ.
  for (const double r : zero_curve.rates()) values.push_back(ad::new_leaf<ad::Dual>(r));
  curve.pillar_values = std::move(values);
  curve.pillar_labels = zero_curve.stored_labels().value_or(std::vector<std::string>{});
  curve.market_index = std::move(index);
  curve.reference_date = zero_curve.reference_date();
  curve.interpolation = zero_curve.interpolator();
  curve.day_counter = dc;
  curve.source.emplace(std::move(zero_curve));
  return curve;
}

utils::Result<double> BootstrappedCurve::discount_factor_from_time(double t) const {
  // Every read is noted before dispatch, whatever the source; this is what learn_readers records.
  read_times.note(t);
  if (!source) {
    return math::interpolate<double>(interpolation, std::span<const double>(times),
                                     std::span<const double>(discount_factors), t, true);
  }
  if (const auto* zero = std::get_if<ZeroRateTermStructure<double>>(&*source))
    return zero->discount_factor_from_time(t);
  const auto& components = std::get<CurveComponents>(*source);
  KX_TRY(a, components.first->discount_factor_from_time(t));
  KX_TRY(b, components.second->discount_factor_from_time(t));
  // A composite curve's factor is the product of its two components' factors.
  return a * b;
}

utils::Result<double> BootstrappedCurve::forward_rate(time::Date start, time::Date end,
                                                      const RateDefinition& definition) const {
  KX_TRY(d1, discount_factor(start));
  KX_TRY(d2, discount_factor(end));
  // The rate implied by d1/d2 over the definition's year fraction, in the definition's compounding
  // and frequency.
  const double tau = definition.day_counter().year_fraction(start, end);
  KX_TRY(rate,
         InterestRate<double>::implied_rate(d1 / d2, definition.day_counter(),
                                            definition.compounding(), definition.frequency(), tau));
  return rate.rate;
}

utils::Result<const std::vector<ad::Dual>*> BootstrappedCurve::get_pillar_values() const {
  if (!pillar_values) return std::unexpected(no_pillar_values());
  return &*pillar_values;
}

utils::Result<void> BootstrappedCurve::bump_pillar(std::size_t i, double h) {
  if (!pillar_values) return std::unexpected(no_pillar_values());
  if (i >= pillar_values->size()) {
    return std::unexpected(
        utils::KXError::invalid_value("Pillar index beyond the curve's pillar values"));
  }
  // The new value is computed before the source changes and stored only after every branch
  // succeeds.
  const double v = ad::value((*pillar_values)[i]) + h;
  if (!source) {
    if (!ift_sensitivities)
      return std::unexpected(utils::KXError::value_not_set("Parent curve IFT sensitivities"));
    if (discount_factors.empty())
      return std::unexpected(utils::KXError::invalid_value("Curve has no discount factors"));
    // A plain curve moves to first order: df[k+1] += S[k][i]·h, leaving factor 0. All rows are
    // checked before any write, so a short row leaves the factors unchanged. For example,
    // S[0][i]=-0.5 with h=1e-4 lowers df[1] by 5e-5.
    const std::size_t rows = std::min(ift_sensitivities->size(), discount_factors.size() - 1);
    for (std::size_t k = 0; k < rows; ++k) {
      if (i >= (*ift_sensitivities)[k].size()) {
        return std::unexpected(
            utils::KXError::invalid_value("Sensitivity row shorter than the pillar values"));
      }
    }
    for (std::size_t k = 0; k < rows; ++k) {
      discount_factors[k + 1] = std::fma((*ift_sensitivities)[k][i], h, discount_factors[k + 1]);
    }
  } else if (auto* components = std::get_if<CurveComponents>(&*source)) {
    if (!components->first->pillar_values) return std::unexpected(no_pillar_values());
    const std::size_t n_first = components->first->pillar_values->size();
    // With 3 pillar values in the first component, i=4 bumps the second component's pillar 1.
    if (i < n_first) {
      KX_CHECK(components->first->bump_pillar(i, h));
    } else {
      KX_CHECK(components->second->bump_pillar(i - n_first, h));
    }
  } else {
    auto& zero = std::get<ZeroRateTermStructure<double>>(*source);
    // The zero curve is rebuilt with rate i moved by h, keeping its dates, definition,
    // interpolator, extrapolation flag and any labels.
    std::vector<double> rates = zero.rates();
    rates[i] += h;
    KX_TRY(rebuilt, ZeroRateTermStructure<double>::make(
                        zero.reference_date(), zero.dates(), std::move(rates),
                        zero.rate_definition(), zero.interpolator(), zero.enable_extrapolation()));
    if (zero.stored_labels()) {
      KX_ASSIGN(rebuilt, std::move(rebuilt).with_pillar_labels(*zero.stored_labels()));
    }
    zero = std::move(rebuilt);
  }
  (*pillar_values)[i] = ad::new_leaf<ad::Dual>(v);
  // A sourced curve resamples its own factors from the updated source at its own times; for a
  // composite, that is only t=0.
  if (source) {
    for (std::size_t k = 0; k < times.size(); ++k) {
      KX_ASSIGN(discount_factors[k], discount_factor_from_time(times[k]));
    }
  }
  return {};
}

}  // namespace kestrix::rates
