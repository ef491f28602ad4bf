// A calibration over a list of instruments: their residuals in list order through the
// implementor's `price`.
#pragma once

#include <span>
#include <vector>

#include "core/calibrationpricer.hpp"
#include "quotes/calibrationinstrument.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

class CalibrationProcess : public CalibrationInstrumentPricer {
 public:
  // The first failure stops the list, as the context "pricing calibration instrument '{}'".
  [[nodiscard]] utils::Result<std::vector<double>> residual(
      std::span<const quotes::CalibrationInstrument> instruments) const;
  // The same into `out` (resized to the list), so a solver loop reuses one buffer.
  [[nodiscard]] utils::Result<void> residual_into(
      std::span<const quotes::CalibrationInstrument> instruments, std::vector<double>& out) const;
};

}  // namespace kestrix::core
