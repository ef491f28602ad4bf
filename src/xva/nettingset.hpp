// The claims of one counterparty netted together, with their collateral terms and the policy that
// picks each claim's discount curve.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/collateral.hpp"
#include "xva/contigentclaim.hpp"
#include "xva/csa.hpp"

namespace kestrix::xva {

struct NettingSet {
  std::vector<ContingentClaim> claims;
  std::optional<CsaTerms> csa;
  // Read only; shared by copies.
  std::shared_ptr<const core::DiscountPolicy> discount_policy;

  // Discounts every claim on the CSA's collateral index and currency; the terms are not checked.
  [[nodiscard]] static NettingSet with_csa_terms(std::vector<ContingentClaim> claims, CsaTerms csa);
};

}  // namespace kestrix::xva
