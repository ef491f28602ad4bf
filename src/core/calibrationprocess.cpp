// Residual lists of calibrations.
#include "core/calibrationprocess.hpp"

#include <fmt/format.h>

namespace kestrix::core {

utils::Result<void> CalibrationProcess::residual_into(
    std::span<const quotes::CalibrationInstrument> instruments, std::vector<double>& out) const {
  // Sized to the list before pricing, so each residual lands at its instrument's index; a failure
  // returns early and leaves the later entries as the resize left them.
  out.resize(instruments.size());
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    auto r = price(instruments[i]);
    if (!r) {
      return std::unexpected(std::move(r.error()).context(
          fmt::format("pricing calibration instrument '{}'", instruments[i].pillar_label())));
    }
    out[i] = *r;
  }
  return {};
}

utils::Result<std::vector<double>> CalibrationProcess::residual(
    std::span<const quotes::CalibrationInstrument> instruments) const {
  std::vector<double> out;
  // Fills a fresh local buffer through residual_into, so both entry points share one loop and one
  // error context.
  KX_CHECK(residual_into(instruments, out));
  return out;
}

}  // namespace kestrix::core
