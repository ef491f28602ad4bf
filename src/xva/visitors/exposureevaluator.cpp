#include "xva/visitors/exposureevaluator.hpp"

#include <cmath>

namespace kestrix::xva {

namespace {

const SimulationResponse<ad::Dual>* at(const PathResponses<ad::Dual>& responses, std::size_t date, std::size_t i) {
  if (date >= responses.size() || i >= responses[date].size()) return nullptr;
  return &responses[date][i];
}

}  // namespace

utils::Result<std::vector<ad::Dual>> VariationMarginSimulation::adjust_path(
    std::span<const ad::Dual> npvs, const PathResponses<ad::Dual>& responses) const {
  if (!csa.variation_margin) return std::vector<ad::Dual>(npvs.begin(), npvs.end());
  KX_CHECK(csa.validate_amounts());
  VariationMarginAccount<ad::Dual> account{ad::Dual(0.0), csa.counterparty_threshold, csa.own_threshold,
                                           csa.minimum_transfer_amount};
  std::vector<ad::Dual> out;
  out.reserve(npvs.size());
  for (std::size_t i = 0; i < npvs.size(); ++i) {
    ad::Dual growth(1.0);
    if (i > 0) {
      const SimulationResponse<ad::Dual>* r =
          i - 1 < discount_requests.size() ? at(responses, i - 1, discount_requests[i - 1]) : nullptr;
      if (!r || !r->discount) {
        return std::unexpected(utils::KXError::evaluation("Missing CSA remuneration discount"));
      }
      const double d = r->discount->value();
      if (!std::isfinite(d) || !(d > 0.0)) {
        return std::unexpected(utils::KXError::invalid_value("CSA remuneration discount must be finite and positive"));
      }
      growth = ad::Dual(1.0 / *r->discount);
    }
    if (!fx_request) {
      out.push_back(account.exposure_after_call(npvs[i], growth));
      continue;
    }
    const SimulationResponse<ad::Dual>* r = at(responses, i, *fx_request);
    if (!r || !r->fx) return std::unexpected(utils::KXError::evaluation("Missing CSA collateral FX rate"));
    const ad::Dual& x = *r->fx;
    if (!std::isfinite(x.value()) || !(x.value() > 0.0)) {
      return std::unexpected(utils::KXError::invalid_value("CSA collateral FX rate must be finite and positive"));
    }
    const ad::Dual npv_collateral(npvs[i] / x);
    out.push_back(ad::Dual(account.exposure_after_call(npv_collateral, growth) * x));
  }
  return out;
}

}  // namespace kestrix::xva
