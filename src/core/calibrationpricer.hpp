// A pricer used by a calibration: the residual of one calibration instrument (model value minus
// market value, in the quote's units) and its derivative with respect to the quote.
#pragma once

#include "utils/errors.hpp"

namespace kestrix::quotes {
struct CalibrationInstrument;
}  // namespace kestrix::quotes

namespace kestrix::core {

class CalibrationInstrumentPricer {
 public:
  virtual ~CalibrationInstrumentPricer() = default;
  [[nodiscard]] virtual utils::Result<double> price(
      const quotes::CalibrationInstrument& instrument) const = 0;
  [[nodiscard]] virtual utils::Result<double> sensitivity(
      const quotes::CalibrationInstrument& instrument) const = 0;

 protected:
  CalibrationInstrumentPricer() = default;
  CalibrationInstrumentPricer(const CalibrationInstrumentPricer&) = default;
  CalibrationInstrumentPricer& operator=(const CalibrationInstrumentPricer&) = default;
};

}  // namespace kestrix::core
