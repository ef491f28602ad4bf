// kestrix.XvaResult and kestrix.ExposureProfile: plain copies of what an XVA run returns.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "xva/visitors/exposureevaluator.hpp"

namespace kestrix::bindings::xva {

struct ExposureProfile {
  std::string netting_set;
  std::vector<std::string> dates;
  std::vector<double> epe;
  std::vector<double> ene;
  std::vector<double> ee;
};

struct XvaResult {
  // (netting set, measure, value) in the engine's order.
  std::vector<std::tuple<std::string, std::string, double>> xva_values;
  // Sorted by label, byte by byte.
  std::vector<std::pair<std::string, double>> sensitivities;
  std::vector<ExposureProfile> exposures;

  [[nodiscard]] static XvaResult from_kx(const ::kestrix::xva::ExposureResult& result);
};

}  // namespace kestrix::bindings::xva
