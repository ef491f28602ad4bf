// Hull-White calibrations done on the content of one market cache, each kept under the inputs
// that are not part of that content (the calibration definition, the mean reversion, the curve
// and the quote level): a later evaluation through a view over the same cache takes the result
// instead of calibrating again. A scenario view has a cache of its own, so a scenario that
// shocks a calibration quote, the curve or the source surface or cube calibrates anew.
#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "indices/marketindex.hpp"
#include "models/hullwhite/hullwhitecalibrationquality.hpp"
#include "quotes/quote.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::core {

class CalibrationCache {
 public:
  struct Key {
    volatility::ModelCalibrationConfiguration configuration;
    double mean_reversion = 0.0;
    indices::MarketIndex curve_index;
    quotes::Level level = quotes::Level::Mid;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // The sigma schedule, the report and d sigma_i / d market_vol_j.
  struct Result {
    std::vector<std::pair<double, double>> sigma_schedule;
    models::HullWhiteCalibrationQuality quality;
    std::vector<std::vector<double>> jacobian;
  };

  // Evaluations on one view may run on several threads: entries are copied out under the lock.
  [[nodiscard]] std::optional<Result> find(const Key& key) const {
    const std::lock_guard lock(mutex_);
    const auto* entry = locked_find(key);
    return entry ? std::optional<Result>(*entry) : std::nullopt;
  }
  void insert(Key key, Result result) {
    const std::lock_guard lock(mutex_);
    if (locked_find(key) == nullptr) entries_.emplace_back(std::move(key), std::move(result));
  }

 private:
  [[nodiscard]] const Result* locked_find(const Key& key) const {
    for (const auto& [k, result] : entries_) {
      if (k == key) return &result;
    }
    return nullptr;
  }

  mutable std::mutex mutex_;
  // Few: one per calibrated model definition priced on the market.
  std::vector<std::pair<Key, Result>> entries_;
};

}  // namespace kestrix::core
