// Lookups of one bootstrap trial.
#include "rates/bootstrapping/bootstrapstep.hpp"

#include <fmt/format.h>

#include "indices/marketindexformat.hpp"

namespace kestrix::rates {

std::optional<double> BootstrapStep::fixing(const indices::MarketIndex& index,
                                            time::Date date) const {
  // None is returned in three cases: there is no fixing store, the store has no series for the
  // index, or the series has no entry on exactly that date. No neighbouring date is tried.
  if (fixing_store_ == nullptr) return std::nullopt;
  auto series = fixing_store_->fixings(index);
  if (!series) return std::nullopt;
  auto it = (*series)->find(date);
  if (it == (*series)->end()) return std::nullopt;
  return it->second;
}

utils::Result<const BootstrappedCurve*> BootstrapStep::forward_curve_for_leg(
    const instruments::Leg<double>& leg) const {
  // A leg without a market index succeeds with a null curve, so callers must check the pointer,
  // not only the result.
  if (!leg.market_index) return nullptr;
  if (const BootstrappedCurve* curve = get(*leg.market_index)) return curve;
  return std::unexpected(
      utils::KXError::not_found(fmt::format("Missing forward curve {}", *leg.market_index)));
}

utils::Result<const BootstrappedCurve*> BootstrapStep::discount_curve_for_leg(
    const instruments::Leg<double>& leg) const {
  // A failure of the policy's rule is passed on unchanged. get then tries the trial, the shadow
  // and the solved curves, in that order.
  KX_TRY(index, policy_->discount_index_for(leg));
  if (const BootstrappedCurve* curve = get(index)) return curve;
  return std::unexpected(
      utils::KXError::not_found(fmt::format("Missing discount curve {}", index)));
}

}  // namespace kestrix::rates
