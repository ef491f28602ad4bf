// The hazard-rate bootstrapper.
#include "rates/bootstrapping/creditcurvebootstrapper.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "indices/marketindexformat.hpp"
#include "math/solvers/bisection.hpp"
#include "time/schedule.hpp"
#include "utils/format.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::rates {

namespace {

using utils::KXError;

// The hazard rate of a pillar whose spread is zero: nothing to solve, and the curve stays
// strictly decreasing.
constexpr double kZeroSpreadHazard = 1e-12;
// The bracket and budget of each pillar's solve; the tolerance is on the objective's value.
constexpr double kLowerHazard = 1e-12;
// The pillar's hazard rate is searched for inside the range from kLowerHazard to this bound.
constexpr double kUpperHazard = 20.0;
constexpr double kTolerance = 1e-12;
constexpr std::int64_t kMaxIterations = 200;
// The absolute bump of a quote for the forward-difference sensitivities.
constexpr double kBump = 1e-6;

// One quote once it has been read. The list is later stable-sorted by maturity, and the day
// counter falls back to the definition's when the quote names none.
struct Pillar {
  time::Date maturity;
  double value;
  std::string identifier;
  time::DayCounter day_counter;
};

}  // namespace

// The survival at period end k is exp(-(known_k + x exposure_k)), or the precomputed exp(-known_k)
// where the exposure is zero. Discount factors come from the precomputed list by index k, not by
// date. With notional 1, the result is the spread times the risky annuity minus (1 - recovery)
// times the default leg. It is zero at the par rate, and the bisection looks for that sign change.
utils::Result<double> HazardObjective::call(double x) const {
  const CdsPillarPeriods& p = *pillar_;
  auto legs = pricers::cds_legs<double>(
      p.periods, 1.0, [&](time::Date, std::size_t k) { return p.discount_factors[k]; },
      [&](time::Date, std::size_t k) {
        return exposure_[k] == 0.0 ? known_survivals_[k]
                                   : std::exp(-(known_[k] + x * exposure_[k]));
      });
  // The lookups cannot fail.
  return spread_ * legs->risky_annuity - (1.0 - recovery_) * legs->default_leg;
}

// Errors are stored on each pillar instead of being returned. They only surface if strip_from
// actually solves that pillar, so a pillar quoted at zero spread never reports its own schedule or
// discount failure.
StripContext StripContext::make(DiscountTermStructure<double> discount_curve,
                                std::vector<time::Date> maturities,
                                std::vector<time::DayCounter> day_counters, double recovery,
                                time::Date reference_date, time::Frequency premium_frequency,
                                time::DayCounter day_counter) {
  StripContext c(std::move(discount_curve));
  c.maturities_ = std::move(maturities);
  c.day_counters_ = std::move(day_counters);
  c.recovery_ = recovery;
  c.reference_date_ = reference_date;
  c.premium_frequency_ = premium_frequency;
  c.day_counter_ = day_counter;
  const std::size_t n = c.maturities_.size();
  c.pillar_times_.reserve(n);
  c.pillars_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Pillar and period times use the definition's day counter, so they lie on the curve's axis.
    // The per-pillar day counters only shape the premium accruals.
    c.pillar_times_.push_back(day_counter.year_fraction(reference_date, c.maturities_[i]));
    CdsPillarPeriods& p = c.pillars_[i];
    auto schedule = time::MakeSchedule(reference_date, c.maturities_[i])
                        .with_frequency(premium_frequency)
                        .build();
    if (!schedule) {
      p.schedule_error = std::move(schedule.error());
      continue;
    }
    p.periods = pricers::cds_periods(schedule->dates, reference_date, c.day_counters_[i]);
    const std::size_t m = p.periods.end_dates.size();
    p.discount_factors.reserve(m);
    p.times.reserve(m);
    for (const time::Date& end : p.periods.end_dates) {
      auto df = c.discount_curve_.discount_factor(end);
      // At the first failing discount factor the loop stops, leaving the lists shorter than the
      // periods. strip_from checks discount_error before it reads them.
      if (!df) {
        p.discount_error = std::move(df.error());
        break;
      }
      p.discount_factors.push_back(*df);
      p.times.push_back(day_counter.year_fraction(reference_date, end));
    }
  }
  return c;
}

double StripContext::cumulative_hazard(double t, std::span<const double> hazards,
                                       double beyond) const {
  double known = 0.0;
  double previous = 0.0;
  for (std::size_t j = 0; j < hazards.size(); ++j) {
    if (t <= pillar_times_[j]) return known + hazards[j] * std::max(t - previous, 0.0);
    known += hazards[j] * (pillar_times_[j] - previous);
    previous = pillar_times_[j];
  }
  return known + beyond * std::max(t - previous, 0.0);
}

std::vector<double> StripContext::survivals_at_pillars(std::span<const double> hazards) const {
  // With no hazards, every cumulative hazard is 0, so every survival is 1.
  const double beyond = hazards.empty() ? 0.0 : hazards.back();
  std::vector<double> out;
  out.reserve(pillar_times_.size());
  for (double t : pillar_times_) out.push_back(std::exp(-cumulative_hazard(t, hazards, beyond)));
  return out;
}

utils::Result<std::vector<double>> StripContext::strip(std::span<const double> quotes) const {
  return strip_from(quotes, {});
}

utils::Result<std::vector<double>> StripContext::strip_from(std::span<const double> quotes,
                                                            std::vector<double> hazards) const {
  const std::size_t n = maturities_.size();
  // A count mismatch is a programming error and ends the process; it is not returned as an error.
  if (quotes.size() != n) utils::fatal("a credit strip needs one spread per pillar");
  hazards.reserve(n);
  // Per period of the pillar being solved: the earlier pillars' part of the cumulative hazard,
  // the time beyond them, and the survival where that time is zero.
  std::vector<double> known;
  std::vector<double> exposure;
  std::vector<double> known_survivals;
  const math::Bisection bisection{kLowerHazard, kUpperHazard, kTolerance, kMaxIterations};
  // Starting at hazards.size() is what lets a bumped strip resume at the bumped pillar.
  for (std::size_t i = hazards.size(); i < n; ++i) {
    KX_CHECK(utils::check_interrupt());
    const double spread = quotes[i];
    // A zero spread takes the tiny hazard without a solve and without checking the pillar's stored
    // errors. Negative quotes are refused earlier, in bootstrap_single.
    if (spread <= 0.0) {
      hazards.push_back(kZeroSpreadHazard);
      continue;
    }
    const CdsPillarPeriods& p = pillars_[i];
    if (p.schedule_error) return std::unexpected(p.schedule_error->clone());
    std::optional<KXError> failure;
    if (p.discount_error) {
      failure = p.discount_error->clone();
    } else {
      const std::size_t m = p.times.size();
      known.resize(m);
      exposure.resize(m);
      known_survivals.resize(m);
      const std::span<const double> earlier(hazards);
      // before is the previous pillar's time. through_earlier is H(before), built only from the
      // hazards already found.
      const double before = i == 0 ? 0.0 : pillar_times_[i - 1];
      const double through_earlier = cumulative_hazard(before, earlier, 0.0);
      for (std::size_t k = 0; k < m; ++k) {
        const double t = p.times[k];
        // Example: i = 1, T0 = 1 and period ends at 0.5, 1, 1.5 and 2. The first two ends get
        // exposure 0 and known = H(t). The end at 1.5 gets known = H(1) and exposure 0.5. For i =
        // 0, every end is fully exposed.
        if (i > 0 && t <= before) {
          // Inside the earlier pillars: the rate x does not reach this period's end.
          known[k] = cumulative_hazard(t, earlier, 0.0);
          exposure[k] = 0.0;
        } else {
          known[k] = through_earlier;
          exposure[k] = std::max(t - before, 0.0);
        }
        known_survivals[k] = std::exp(-known[k]);
      }
      // The objective only views known, exposure and known_survivals. Those buffers are reused and
      // resized per pillar, so they must stay untouched while this solve runs.
      const HazardObjective objective(p, known, exposure, known_survivals, spread, recovery_);
      auto solution = bisection.solve(objective);
      if (solution) {
        // An exhausted budget still gives the final midpoint.
        hazards.push_back(solution->x);
        continue;
      }
      // A stopped run is no failure of the strip.
      if (utils::is_interrupted(solution.error()))
        return std::unexpected(std::move(solution.error()));
      failure = std::move(solution.error());
    }
    // Both a stored discount error and a non-interrupt solver error end here. The message names
    // the pillar's index and maturity.
    return std::unexpected(
        KXError::solver(fmt::format("Credit strip failed at pillar {} ({}): {}", i,
                                    maturities_[i].to_string(), failure->to_string())));
  }
  return hazards;
}

utils::Result<CreditCurveMap> CreditCurveBootstrapper::bootstrap(
    const quotes::QuoteSelector& quotes, quotes::Level level,
    const DiscountCurveMap& discount_curves) const {
  // A later definition with the same market index replaces the earlier curve.
  CreditCurveMap out;
  for (const CreditCurveConfiguration& definition : definitions_) {
    KX_TRY(element, bootstrap_single(definition, quotes, level, discount_curves));
    out.insert_or_assign(definition.market_index, std::move(element));
  }
  return out;
}

utils::Result<core::CreditCurveElement> CreditCurveBootstrapper::bootstrap_single(
    const CreditCurveConfiguration& definition, const quotes::QuoteSelector& quotes,
    quotes::Level level, const DiscountCurveMap& discount_curves) const {
  const auto found = discount_curves.find(definition.discount_index);
  if (found == discount_curves.end()) {
    return std::unexpected(
        KXError::not_found(fmt::format("Discount curve {} required by credit curve {}",
                                       definition.discount_index, definition.market_index)));
  }
  // The discount curve is converted to plain doubles on the credit definition's day counter, so
  // discount factors and hazard times share one axis.
  KX_TRY(discount_curve, found->second.to_f64_term_structure(definition.day_counter));
  if (definition.quotes.empty()) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("Credit curve {} has no quotes", definition.market_index)));
  }

  const time::Date reference_date = quotes.reference_date();
  std::vector<Pillar> pillars;
  pillars.reserve(definition.quotes.size());
  // Quotes are read in the definition's order and sorted afterwards. Any missing, tenorless or
  // unreadable quote ends the call.
  for (const std::string& identifier : definition.quotes) {
    const std::optional<quotes::Quote> quote = quotes.select(identifier);
    if (!quote) return std::unexpected(KXError::not_found(fmt::format("CDS quote {}", identifier)));
    if (!quote->details.tenor) {
      return std::unexpected(
          KXError::invalid_value(fmt::format("CDS quote {} has no tenor", identifier)));
    }
    KX_TRY(value, quote->levels.value(level));
    // No hazard rate reprices a negative spread: stripping it would silently misprice the quote.
    if (value < 0.0) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("CDS quote {} has a negative spread {}", identifier, utils::display(value))));
    }
    KX_TRY(maturity, reference_date.try_add_period(*quote->details.tenor));
    pillars.push_back(Pillar{maturity, value, identifier,
                             quote->details.day_counter.value_or(definition.day_counter)});
  }
  // Sorting first means the adjacent comparison catches two tenors that land on the same date from
  // any position in the list.
  std::stable_sort(pillars.begin(), pillars.end(),
                   [](const Pillar& a, const Pillar& b) { return a.maturity < b.maturity; });
  for (std::size_t i = 1; i < pillars.size(); ++i) {
    if (pillars[i].maturity == pillars[i - 1].maturity) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("Credit curve {} has duplicate pillar maturities", definition.market_index)));
    }
  }

  const std::size_t n = pillars.size();
  std::vector<time::Date> maturities;
  std::vector<time::DayCounter> day_counters;
  std::vector<double> values;
  maturities.reserve(n);
  day_counters.reserve(n);
  values.reserve(n);
  for (const Pillar& p : pillars) {
    maturities.push_back(p.maturity);
    day_counters.push_back(p.day_counter);
    values.push_back(p.value);
  }
  // maturities is copied rather than moved, because the curve dates below reuse it.
  const StripContext context = StripContext::make(
      std::move(discount_curve), maturities, std::move(day_counters), definition.recovery,
      reference_date, definition.premium_frequency, definition.day_counter);
  KX_TRY(hazards, context.strip(values));
  const std::vector<double> survivals = context.survivals_at_pillars(hazards);

  // Forward differences. A bump of quote l leaves the hazards before pillar l as they are, so
  // the bumped strip starts at l and the entries above the diagonal are exact zeros.
  core::IftSensitivities matrix(n, std::vector<double>(n, 0.0));
  std::vector<double> bumped = values;
  // Column l is (S_bumped(T_m) - S(T_m)) / 1e-6. The first l base hazards are passed on unchanged,
  // so for m < l the survivals are bit-identical and the entry is exactly 0.
  for (std::size_t l = 0; l < n; ++l) {
    bumped[l] = values[l] + kBump;
    KX_TRY(bumped_hazards,
           context.strip_from(
               bumped, std::vector<double>(hazards.begin(),
                                           hazards.begin() + static_cast<std::ptrdiff_t>(l))));
    bumped[l] = values[l];
    const std::vector<double> bumped_survivals = context.survivals_at_pillars(bumped_hazards);
    for (std::size_t m = 0; m < n; ++m) matrix[m][l] = (bumped_survivals[m] - survivals[m]) / kBump;
  }

  std::vector<time::Date> dates;
  std::vector<ad::Dual> factors;
  dates.reserve(n + 1);
  factors.reserve(n + 1);
  // The curve has n + 1 nodes: the reference date with factor 1, then each maturity with its
  // survival used as a discount factor. These values are fresh leaves. Their dependence on the
  // quotes is carried by the sensitivity matrix attached below.
  dates.push_back(reference_date);
  factors.push_back(ad::new_leaf<ad::Dual>(1.0));
  for (std::size_t i = 0; i < n; ++i) {
    dates.push_back(maturities[i]);
    factors.push_back(ad::new_leaf<ad::Dual>(survivals[i]));
  }
  KX_TRY(curve, DiscountTermStructure<ad::Dual>::make(
                    std::move(dates), std::move(factors), definition.day_counter,
                    definition.interpolator, definition.enable_extrapolation));
  std::vector<ad::Dual> exposed;
  std::vector<std::string> labels;
  exposed.reserve(n);
  labels.reserve(n);
  // The pillars are in sorted order, so labels and pillar values line up with the matrix columns
  // and the curve's maturities. The identifiers are moved out because pillars is not used
  // afterwards.
  for (Pillar& p : pillars) {
    exposed.push_back(ad::new_leaf<ad::Dual>(p.value));
    labels.push_back(std::move(p.identifier));
  }
  // Each attachment can fail, and the first failure is returned.
  KX_TRY(with_values, std::move(curve).with_pillar_values(std::move(exposed)));
  KX_TRY(with_labels, std::move(with_values).with_pillar_labels(std::move(labels)));
  KX_TRY(finished, std::move(with_labels).with_ift_sensitivities(std::move(matrix)));
  // The element carries the definition's recovery together with the survival curve.
  return core::CreditCurveElement(
      definition.market_index,
      std::make_unique<DiscountTermStructure<ad::Dual>>(std::move(finished)), definition.recovery);
}

}  // namespace kestrix::rates
