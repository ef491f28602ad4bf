// kestrix.CsaTerms, kestrix.NettingSet and kestrix.XvaConfig: the inputs of an XVA run, and the
// turning of a netting set's trades into the engine's claims.
#pragma once

#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "xva/contigentclaim.hpp"
#include "xva/csa.hpp"
#include "xva/engine.hpp"
#include "xva/nettingset.hpp"

namespace kestrix::bindings::xva {

namespace nb = nanobind;

struct CsaTerms {
  ::kestrix::xva::CsaTerms value;
};

struct NettingSet {
  std::string name;
  // The Trade objects themselves: a run sees them as they are at that moment.
  std::vector<nb::object> trades;
  ::kestrix::xva::CsaTerms csa;

  // The claims of one kestrix.Trade whose instrument is one of the products a netting set takes.
  static std::vector<::kestrix::xva::ContingentClaim> claims(nb::handle trade);
  // The native netting set: every trade's claims in trade order under the CSA's discount policy.
  [[nodiscard]] ::kestrix::xva::NettingSet build() const;
};

int gc_visit(const NettingSet& set, visitproc visit, void* arg);
void gc_clear(NettingSet& set);

struct XvaConfig {
  ::kestrix::xva::XvaEngineConfig value;
};

// A copy of the configuration of a kestrix.XvaConfig argument; a type error naming `argument`
// for anything else.
::kestrix::xva::XvaEngineConfig extract_config(nb::handle object, const char* argument);

}  // namespace kestrix::bindings::xva
