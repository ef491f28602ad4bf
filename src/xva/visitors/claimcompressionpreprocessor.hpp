// Merges the fixed payments of a netting set that fall on one date in one currency pair.
#pragma once

#include <vector>

namespace kestrix::xva {

struct ContingentClaim;

struct ClaimCompressionPreprocessor {
  // The merged fixed payments, in the order their groups first appear, then the other claims in
  // their order.
  static void compress(std::vector<ContingentClaim>& claims);
};

}  // namespace kestrix::xva
