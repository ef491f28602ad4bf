// The XVA engine's snapshots: discount and credit curves as plain numbers, and the curves built
// back from them, on plain numbers or on a worker's tape.
#include "xva/enginesnapshots.hpp"

#include <fmt/format.h>

#include "core/marketdatahandling/marketdata.hpp"
#include "indices/marketindexformat.hpp"

namespace kestrix::xva {

namespace {

using indices::MarketIndex;
using utils::KXError;

}  // namespace

namespace detail {

utils::Result<CurveSnapshot> snapshot_element(const core::DiscountCurveElement& element) {
  const auto curve = element.curve();
  const std::optional<rates::CurveNodes<ad::Dual>> nodes = curve->nodes();
  if (!nodes || nodes->empty()) return std::unexpected(KXError::not_found("Curve has no nodes"));
  CurveSnapshot snap;
  for (const auto& [date, df] : *nodes) {
    snap.dates.push_back(date);
    snap.discount_factors.push_back(ad::value(df));
  }
  if (auto labels = curve->pillar_labels()) snap.pillar_labels = std::move(*labels);
  if (auto pillars = curve->pillars()) {
    for (const auto& [label, x] : *pillars) snap.pillar_values.push_back(ad::value(*x));
  }
  snap.day_counter = curve->day_counter().value_or(kActual365);
  snap.interpolator = math::Interpolator::LogLinear;
  if (const core::IftSensitivities* m = curve->ift_sensitivities()) snap.ift_sensitivities = *m;
  return snap;
}

utils::Result<CurveSnapshot> snapshot_curve_data(const core::MarketData& market,
                                                 const MarketIndex& index) {
  const core::DiscountCurveElement* element = market.elements.discount_curve(index);
  if (element == nullptr) {
    return std::unexpected(
        KXError::not_found(fmt::format("Discount curve not found for index {}", index.debug())));
  }
  return snapshot_element(*element);
}

utils::Result<CreditCurveSnapshot> snapshot_credit_element(
    const MarketIndex& index, const core::CreditCurveElement& element) {
  const auto curve = element.curve();
  const auto nodes = curve->nodes();
  if (!nodes) {
    return std::unexpected(KXError::not_found(fmt::format("Credit curve {} has no nodes", index)));
  }
  CreditCurveSnapshot snap;
  for (std::size_t i = 1; i < nodes->size(); ++i) {
    snap.dates.push_back((*nodes)[i].first);
    snap.survival_probabilities.push_back(ad::value((*nodes)[i].second));
  }
  // The curve's labels name its quotes, so they label the CVA inputs only where the curve's
  // sensitivities turn derivatives to survival probabilities into derivatives to the quotes.
  const core::IftSensitivities* matrix = curve->ift_sensitivities();
  const auto pillars = curve->pillars();
  if (matrix != nullptr && matrix->size() == snap.dates.size() && pillars && !pillars->empty()) {
    for (const auto& [label, x] : *pillars) {
      snap.pillar_labels.emplace_back(label->text());
      snap.quote_values.push_back(ad::value(*x));
    }
    snap.quote_sensitivities = *matrix;
  } else {
    for (std::size_t i = 0; i < snap.dates.size(); ++i)
      snap.pillar_labels.push_back(fmt::format("{}.pillar_{}", index, i));
  }
  snap.day_counter = curve->day_counter().value_or(kActual365);
  return snap;
}

utils::KXError curve_not_bootstrapped(const std::string& netting_set, std::string_view kind,
                                      const indices::MarketIndex& index) {
  return KXError::not_found(fmt::format(
      "Netting set '{}' references {} curve {}, but it was not bootstrapped in the pricing context",
      netting_set, kind, index));
}

}  // namespace detail

utils::Result<rates::DiscountTermStructure<double>> CurveSnapshot::build_curve() const {
  if (dates.empty()) return std::unexpected(KXError::not_found("Curve has no nodes"));
  return rates::DiscountTermStructure<double>::make(dates, discount_factors, day_counter,
                                                    interpolator, true);
}

utils::Result<rates::DiscountTermStructure<ad::Dual>> CurveSnapshot::build_dualfwd_curve(
    time::DayCounter dc) const {
  if (dates.empty()) return std::unexpected(KXError::not_found("Curve has no nodes"));
  std::vector<ad::Dual> dfs;
  dfs.reserve(discount_factors.size());
  for (double x : discount_factors) dfs.push_back(ad::Dual::new_leaf(x));
  KX_TRY(curve, rates::DiscountTermStructure<ad::Dual>::make(dates, std::move(dfs), dc,
                                                             interpolator, true));
  // Without a sensitivity matrix nothing ties separate pillar values to the factors: a curve
  // whose pillar values are its factors exposes the factors themselves. Pillars of any other
  // quantity (zero rates, say) keep their own leaves, so no label carries a factor's derivative.
  if (!ift_sensitivities && !pillar_values.empty() && pillar_values == discount_factors) {
    KX_TRY(labelled, std::move(curve).with_pillar_labels(pillar_labels));
    labelled.put_pillars_on_tape();
    return labelled;
  }
  std::vector<ad::Dual> values;
  values.reserve(pillar_values.size());
  for (double x : pillar_values) values.push_back(ad::Dual::new_leaf(x));
  KX_TRY(with_values, std::move(curve).with_pillar_values(std::move(values)));
  KX_TRY(labelled, std::move(with_values).with_pillar_labels(pillar_labels));
  if (ift_sensitivities) {
    KX_ASSIGN(labelled, std::move(labelled).with_ift_sensitivities(*ift_sensitivities));
  }
  labelled.put_pillars_on_tape();
  return labelled;
}

}  // namespace kestrix::xva
