// The report of a Hull-White calibration: one line per calibrated instrument, in calibration
// order, with what it was fitted to and what the model gives back.
#pragma once

#include <string>
#include <vector>

#include "time/period.hpp"

namespace kestrix::models {

struct HullWhiteCalibrationRecord {
  std::string identifier;
  time::Period expiry;  // the quote's option expiry; 0D when it has none
  double t = 0.0;
  double big_t = 0.0;
  double market_vol = 0.0;
  double market_price = 0.0;
  double model_price = 0.0;
  double calibrated_sigma = 0.0;
  double forward_rate = 0.0;
  double effective_strike = 0.0;

  friend bool operator==(const HullWhiteCalibrationRecord&,
                         const HullWhiteCalibrationRecord&) = default;
};

struct HullWhiteCalibrationQuality {
  std::vector<HullWhiteCalibrationRecord> records;

  friend bool operator==(const HullWhiteCalibrationQuality&,
                         const HullWhiteCalibrationQuality&) = default;
};

}  // namespace kestrix::models
