// What the exposure evaluation applies per path: the variation-margin simulation of a netting
// set whose NPVs are adjusted for collateral.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ad/dual.hpp"
#include "utils/errors.hpp"
#include "xva/csa.hpp"
#include "xva/visitors/marketmodel.hpp"

namespace kestrix::xva {

struct VariationMarginSimulation {
  // Position of the collateral currency's FX request; none for the base currency.
  std::optional<std::size_t> fx_request;
  // For each exposure date after the first, the position of the collateral-index discount
  // request maturing there.
  std::vector<std::size_t> discount_requests;
  CsaTerms csa;

  // The exposures net of collateral, one per NPV, on one path; every path starts from a zero
  // balance.
  [[nodiscard]] utils::Result<std::vector<ad::Dual>> adjust_path(std::span<const ad::Dual> npvs,
                                                                 const PathResponses<ad::Dual>& responses) const;
};

}  // namespace kestrix::xva
