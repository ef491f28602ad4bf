// A netting set under CSA terms, its claims discounted on the collateral curve.
#include "xva/nettingset.hpp"

namespace kestrix::xva {

NettingSet NettingSet::with_csa_terms(std::vector<ContingentClaim> claims, CsaTerms csa) {
  auto policy = std::make_shared<core::SingleCurveCSADiscountPolicy>(csa.collateral_index,
                                                                     csa.collateral_currency);
  return NettingSet{std::move(claims), std::move(csa), std::move(policy)};
}

}  // namespace kestrix::xva
