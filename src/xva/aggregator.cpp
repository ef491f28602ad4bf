// The CVA and FVA aggregators of one path, and the factories that make them from flat spreads or
// from credit and funding curves.
#include "xva/aggregator.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ad/inputlinks.hpp"
#include "utils/errors.hpp"

namespace kestrix::xva {

namespace {

// No factors, or an index past their end, gives 1, so a factor list shorter than the dates leaves
// the later dates unscaled.
double factor_at(const std::optional<std::vector<double>>& factors, std::size_t i) {
  return factors && i < factors->size() ? (*factors)[i] : 1.0;
}

}  // namespace

double path_weight(std::size_t n_paths) noexcept {
  // Capping before the narrowing cast keeps the count from wrapping: 5,000,000,000 paths weigh 1 /
  // 4294967295, not the reciprocal of a truncated count.
  const std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t n = std::min<std::uint64_t>(n_paths, cap);
  return 1.0 / static_cast<double>(static_cast<std::uint32_t>(n));
}

ad::Dual CvaAggregator::aggregate_path(std::span<const ad::Dual> exposures,
                                       std::span<const time::Date> dates) const {
  // The shortest of exposures, dates and survival bounds the sum; i starts at 1 because each term
  // uses S_{i−1} − S_i, so date 0's exposure never counts. Survival {1, 0.99, 0.97}, exposures of
  // 100 at dates 1 and 2 and lgd 0.6 give (1 + 2) × 0.6 = 1.8 before the weight.
  const std::size_t k = std::min({exposures.size(), dates.size(), survival_.size()});
  ad::Dual sum(0.0);
  for (std::size_t i = 1; i < k; ++i) {
    // The exposure itself at zero, so its derivative flows there; NaN counts as no exposure.
    ad::Dual e = exposures[i].value() >= 0.0 ? exposures[i] : ad::Dual(0.0);
    e = ad::Dual(e * factor_at(factors_, i));
    sum = ad::Dual(sum + e * (survival_[i - 1] - survival_[i]));
  }
  return ad::Dual(ad::Dual(sum * lgd_) * weight_);
}

ad::Dual FvaAggregator::aggregate_path(std::span<const ad::Dual> exposures,
                                       std::span<const time::Date> dates) const {
  // A flat spread does not bound the periods; a spread list does.
  std::size_t k = std::min(exposures.size(), dates.size());
  if (const auto* list = std::get_if<std::vector<ad::Dual>>(&spreads_))
    k = std::min(k, list->size());
  ad::Dual sum(0.0);
  for (std::size_t i = 1; i < k; ++i) {
    // tau is the Actual/365 gap between consecutive dates, and the spread used is the one at index
    // i, the period's end.
    const double tau = kActual365.year_fraction(dates[i - 1], dates[i]);
    const ad::Dual& s = std::holds_alternative<ad::Dual>(spreads_)
                            ? std::get<ad::Dual>(spreads_)
                            : std::get<std::vector<ad::Dual>>(spreads_)[i];
    // The exposure is not floored, so negative exposure lowers the sum; exposure 100 at spread
    // 0.01 over 365 days adds 1 before the weight.
    const ad::Dual term(ad::Dual(ad::Dual(exposures[i] * s) * tau) * factor_at(factors_, i));
    sum = ad::Dual(sum + term);
  }
  return ad::Dual(sum * weight_);
}

AggregatorBundle CvaFactory::create_aggregator(time::Date anchor,
                                               std::span<const time::Date> dates) const {
  // Spread and recovery become leaves, and lgd, hazard and every survival probability are computed
  // from them, so derivatives of the figure reach the two labelled inputs.
  const ad::Dual s = ad::Dual::new_leaf(credit_spread);
  const ad::Dual r = ad::Dual::new_leaf(recovery);
  const ad::Dual lgd(1.0 - r);
  const ad::Dual hazard(s / lgd);
  std::vector<ad::Dual> survival;
  survival.reserve(dates.size());
  for (time::Date t : dates) {
    // S(t) = exp(−hazard × τ) from the anchor: spread 0.012 and recovery 0.4 give hazard 0.02 and
    // S ≈ 0.9802 at one year.
    survival.emplace_back(ad::Dual((0.0 - hazard) * kActual365.year_fraction(anchor, t)).exp());
  }
  AggregatorBundle bundle;
  bundle.inputs = {{"CVA.credit_spread", s}, {"CVA.recovery", r}};
  bundle.aggregator =
      std::make_unique<CvaAggregator>(std::move(survival), factors, lgd, path_weight(n_paths));
  return bundle;
}

AggregatorBundle CreditCurveCvaFactory::create_aggregator(time::Date anchor,
                                                          std::span<const time::Date> dates) const {
  const std::size_t n = std::min(pillar_dates.size(), pillar_values.size());
  AggregatorBundle bundle;
  std::vector<ad::Dual> p;
  p.reserve(n);
  // With quote sensitivities the pillars are plain values and the quotes are the leaves; the first
  // min(n, rows) pillars are tied to the quotes through the sensitivity rows, and the inputs are
  // labelled per quote.
  if (quote_sensitivities) {
    std::vector<ad::Dual> q;
    q.reserve(quote_values.size());
    for (double x : quote_values) q.push_back(ad::Dual::new_leaf(x));
    const core::IftSensitivities& rows = *quote_sensitivities;
    // A pillar past the last row keeps its value: nothing ties it to the quotes.
    for (std::size_t k = 0; k < n; ++k) p.emplace_back(pillar_values[k]);
    const ad::InputLinks links(rows, q.size());
    links.tie(std::span(p).first(std::min(n, rows.size())), q);
    for (std::size_t l = 0; l < q.size() && l < pillar_labels.size(); ++l)
      bundle.inputs.emplace_back("CVA." + pillar_labels[l], q[l]);
  } else {
    // Otherwise each survival probability is itself a leaf and a labelled input.
    for (std::size_t k = 0; k < n; ++k) p.push_back(ad::Dual::new_leaf(pillar_values[k]));
    for (std::size_t k = 0; k < n && k < pillar_labels.size(); ++k)
      bundle.inputs.emplace_back("CVA." + pillar_labels[k], p[k]);
  }
  const ad::Dual r = ad::Dual::new_leaf(recovery);
  std::vector<ad::Dual> ln_p;
  std::vector<double> tau_k;
  for (std::size_t k = 0; k < n; ++k) {
    ln_p.push_back(p[k].ln());
    tau_k.push_back(day_counter.year_fraction(anchor, pillar_dates[k]));
  }
  std::vector<ad::Dual> survival;
  survival.reserve(dates.size());
  for (time::Date t : dates) {
    const double tau = day_counter.year_fraction(anchor, t);
    // Dates at or before the anchor, or a curve with no pillars, survive with probability 1.
    if (tau <= 0.0 || n == 0) {
      survival.emplace_back(1.0);
      continue;
    }
    if (tau <= tau_k[0]) {
      // Before the first pillar ln S runs linearly from 0 at the anchor: p0 = 0.98 at τ0 = 2 gives
      // sqrt(0.98) ≈ 0.9899 at τ = 1.
      survival.push_back(ad::Dual(ln_p[0] * (tau / tau_k[0])).exp());
      continue;
    }
    const auto it =
        std::find_if(tau_k.begin() + 1, tau_k.end(), [&](double x) { return x >= tau; });
    if (it != tau_k.end()) {
      const std::size_t k = static_cast<std::size_t>(it - tau_k.begin());
      const double w = (tau - tau_k[k - 1]) / (tau_k[k] - tau_k[k - 1]);
      survival.push_back(ad::Dual(ln_p[k - 1] + (ln_p[k] - ln_p[k - 1]) * w).exp());
      continue;
    }
    // Beyond the last pillar the last segment's hazard rate continues.
    const ad::Dual h = n >= 2
                           ? ad::Dual((ln_p[n - 2] - ln_p[n - 1]) / (tau_k[n - 1] - tau_k[n - 2]))
                           : ad::Dual((0.0 - ln_p[0]) / (tau_k[0] - 0.0));
    // With a single pillar the hazard is −ln p0 / τ0, the same rate as the segment from the
    // anchor.
    survival.push_back(ad::Dual(ln_p[n - 1] - h * (tau - tau_k[n - 1])).exp());
  }
  // Recovery is labelled after the pillar or quote inputs.
  bundle.inputs.emplace_back("CVA.recovery", r);
  bundle.aggregator = std::make_unique<CvaAggregator>(std::move(survival), factors,
                                                      ad::Dual(1.0 - r), path_weight(n_paths));
  return bundle;
}

AggregatorBundle FvaFactory::create_aggregator(time::Date, std::span<const time::Date>) const {
  const ad::Dual s = ad::Dual::new_leaf(funding_spread);
  AggregatorBundle bundle;
  bundle.inputs = {{"FVA.funding_spread", s}};
  bundle.aggregator = std::make_unique<FvaAggregator>(s, factors, path_weight(n_paths));
  return bundle;
}

AggregatorBundle FundingCurveFvaFactory::create_aggregator(
    time::Date anchor, std::span<const time::Date> dates) const {
  const std::size_t n = std::min(pillar_dates.size(), pillar_values.size());
  std::vector<ad::Dual> v;
  v.reserve(n);
  // Each pillar spread is a leaf, labelled by its pillar below.
  for (std::size_t k = 0; k < n; ++k) v.push_back(ad::Dual::new_leaf(pillar_values[k]));
  std::optional<rates::ZeroRateTermStructure<ad::Dual>> curve;
  // The curve is converted to dual numbers so that its rates can be listed as inputs, one per
  // curve date.
  if (spread_curve) curve = spread_curve->to_dual();
  std::vector<double> tau_k;
  for (std::size_t k = 0; k < n; ++k)
    tau_k.push_back(day_counter.year_fraction(anchor, pillar_dates[k]));
  std::vector<ad::Dual> spreads;
  spreads.reserve(dates.size());
  for (time::Date t : dates) {
    // A period's spread is read at its end, so the first date's is never used: a spread curve
    // need not reach back to it.
    if (spreads.empty()) {
      spreads.emplace_back(0.0);
      continue;
    }
    const double tau = day_counter.year_fraction(anchor, t);
    ad::Dual s(0.0);
    if (n > 0) {
      // Flat before the first pillar and after the last, linear between: 0.01 at τ = 1 and 0.02 at
      // τ = 3 give 0.015 at τ = 2.
      if (tau <= tau_k[0]) {
        s = v[0];
      } else {
        const auto it =
            std::find_if(tau_k.begin() + 1, tau_k.end(), [&](double x) { return x >= tau; });
        if (it == tau_k.end()) {
          s = v[n - 1];
        } else {
          const std::size_t k = static_cast<std::size_t>(it - tau_k.begin());
          s = ad::Dual(v[k - 1] +
                       (v[k] - v[k - 1]) * ((tau - tau_k[k - 1]) / (tau_k[k] - tau_k[k - 1])));
        }
      }
    }
    if (curve) {
      // The curve's time runs from its own reference date under its own day counter, falling back
      // to Actual/365, not from the anchor under the factory's.
      const time::DayCounter dc = curve->day_counter().value_or(kActual365);
      utils::Result<ad::Dual> z =
          curve->zero_rate_from_time(dc.year_fraction(curve->reference_date(), t));
      // create_aggregator returns a bundle that cannot carry an error, so a failed read goes to
      // utils::fatal instead of being returned.
      if (!z)
        utils::fatal("Funding curve must be validated before aggregation: " +
                     z.error().to_string());
      s = ad::Dual(s + *z);
    }
    spreads.push_back(std::move(s));
  }
  AggregatorBundle bundle;
  for (std::size_t k = 0; k < n && k < pillar_labels.size(); ++k)
    bundle.inputs.emplace_back("FVA." + pillar_labels[k], v[k]);
  if (curve) {
    const auto& ds = curve->dates();
    const auto& rs = curve->rates();
    for (std::size_t k = 0; k < ds.size() && k < rs.size(); ++k) {
      bundle.inputs.emplace_back("FVA.funding_spread." + ds[k].to_string(), rs[k]);
    }
  }
  bundle.aggregator =
      std::make_unique<FvaAggregator>(std::move(spreads), factors, path_weight(n_paths));
  return bundle;
}

}  // namespace kestrix::xva
