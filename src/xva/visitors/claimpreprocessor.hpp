// One step that completes a claim in place before the simulation.
#pragma once

namespace kestrix::xva {

struct ContingentClaim;

class ClaimPreprocessor {
 public:
  virtual ~ClaimPreprocessor() = default;
  virtual void process(ContingentClaim& claim) = 0;
};

}  // namespace kestrix::xva
