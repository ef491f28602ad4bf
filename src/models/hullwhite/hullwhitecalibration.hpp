// The piecewise-constant short-rate volatility of the Hull-White model, with the calibration
// instruments and volatility Jacobian it was fitted with (absent for a constant volatility), and
// the pricing of the quoted caplets and swaptions the volatility is fitted to.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/calibrationpricer.hpp"
#include "models/montecarloengine.hpp"
#include "quotes/calibrationinstrument.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::models {

struct HullWhiteTimeDependentVolatility final : TimeDependentVolatility {
  // (start time in years, sigma), in calibration order; never empty.
  std::vector<std::pair<double, double>> schedule;
  // One quote identifier per node, in node order.
  std::optional<std::vector<std::string>> instrument_ids;
  // d sigma_i / d quoted volatility_j, as rows.
  std::optional<std::vector<std::vector<double>>> volatility_jacobian;

  HullWhiteTimeDependentVolatility() = default;
  HullWhiteTimeDependentVolatility(
      std::vector<std::pair<double, double>> schedule_,
      std::optional<std::vector<std::string>> instrument_ids_ = std::nullopt,
      std::optional<std::vector<std::vector<double>>> volatility_jacobian_ = std::nullopt)
      : schedule(std::move(schedule_)),
        instrument_ids(std::move(instrument_ids_)),
        volatility_jacobian(std::move(volatility_jacobian_)) {}

  // The single node (0, sigma).
  [[nodiscard]] static HullWhiteTimeDependentVolatility constant(double sigma) {
    return {{{0.0, sigma}}};
  }

  // The sigma of the last node starting at or before t; the first node's before every start.
  [[nodiscard]] double sigma_at(double t) const {
    double sigma = first_sigma();
    for (const auto& [start, s] : schedule) {
      if (start <= t) sigma = s;
    }
    return sigma;
  }
  // The sigma of the last node starting strictly before t: at a node's start, the node ending
  // there.
  [[nodiscard]] double sigma_from_left(double t) const {
    double sigma = first_sigma();
    for (const auto& [start, s] : schedule) {
      if (start < t) sigma = s;
    }
    return sigma;
  }

  // Calibration and the constant form never make an empty schedule.
  [[nodiscard]] double first_sigma() const {
    if (schedule.empty()) utils::fatal("a Hull-White volatility schedule is never empty");
    return schedule.front().second;
  }

  [[nodiscard]] utils::Result<double> vol(double t) const override { return sigma_at(t); }
  [[nodiscard]] utils::Result<double> vol_from_left(double t) const override {
    return sigma_from_left(t);
  }
};

class HullWhite;

// What a calibration instrument is fitted by: its times in years from the reference date, its
// forward (simple for a caplet, the par rate for a swaption), the strike its rule gives at that
// forward and, for a swaption, the annuity of its annual fixed periods.
struct HullWhiteCalibrationParams {
  double t = 0.0;
  double big_t = 0.0;
  double forward_rate = 0.0;
  double effective_strike = 0.0;
  double annuity = 0.0;
};

using CalibrationCurve = rates::InterestRatesTermStructure<double>;

// Caplets/floorlets and European swaptions only; any other kind is refused
// ("extract_calibration_params: unsupported instrument type CalibrationInstrumentType::..").
[[nodiscard]] utils::Result<HullWhiteCalibrationParams> extract_calibration_params(
    const quotes::CalibrationInstrument& instrument, time::Date reference_date,
    time::DayCounter day_counter, const CalibrationCurve& curve);

// The key at which a volatility source is read for an instrument: the node of an at-the-money or
// relative quote is keyed by its offset from the forward (K - F), that of an absolute quote by K.
// `own` is the quote's strike rule as its identifier states it (absent: at the money), `applied`
// the rule the instrument was priced with (the basket's, when it sets one).
[[nodiscard]] double calibration_smile_key(std::optional<volatility::Strike> own,
                                           std::optional<volatility::Strike> applied,
                                           double forward, double effective_strike);

// The Hull-White model price of one instrument at a trial constant volatility. Borrows the model
// (only its mean reversion is read) and the curve that prices the instrument.
class HullWhiteCalibration final : public core::CalibrationInstrumentPricer {
 public:
  HullWhiteCalibration(const HullWhite& model, const CalibrationCurve& curve, double sigma,
                       time::Date reference_date, time::DayCounter day_counter) noexcept
      : model_(&model),
        curve_(&curve),
        sigma_(sigma),
        reference_date_(reference_date),
        day_counter_(day_counter) {}

  // Caps sum their caplets' zero-bond puts; caplets are one put, swaptions Jamshidian's sum.
  [[nodiscard]] utils::Result<double> price(
      const quotes::CalibrationInstrument& instrument) const override;
  // Nothing asks a calibration of this kind for it: refused.
  [[nodiscard]] utils::Result<double> sensitivity(
      const quotes::CalibrationInstrument& instrument) const override;
  // Black (Bachelier for a Normal quote) from `vol`; caps, floors and floorlets all as calls.
  [[nodiscard]] utils::Result<double> market_price(const quotes::CalibrationInstrument& instrument,
                                                   double vol) const;

  [[nodiscard]] double sigma() const noexcept { return sigma_; }

 private:
  const HullWhite* model_;
  const CalibrationCurve* curve_;
  double sigma_;
  time::Date reference_date_;
  time::DayCounter day_counter_;
};

// Model price minus market price of one instrument, as a function of the trial sigma. The
// sigma-free parts (parameters, payment schedule, market price) are read once, at `make`.
class HwCalibrationObjective {
 public:
  [[nodiscard]] static utils::Result<HwCalibrationObjective> make(
      const HullWhite& model, const quotes::CalibrationInstrument& instrument,
      const CalibrationCurve& curve, double market_vol, time::Date reference_date,
      time::DayCounter day_counter);

  [[nodiscard]] utils::Result<double> call(double sigma) const;

  [[nodiscard]] const HullWhiteCalibrationParams& params() const noexcept { return params_; }
  [[nodiscard]] double market_price() const noexcept { return market_price_; }

 private:
  HwCalibrationObjective(const HullWhite& model, const quotes::CalibrationInstrument& instrument,
                         const CalibrationCurve& curve, double market_vol,
                         time::Date reference_date, time::DayCounter day_counter)
      : model_(&model),
        instrument_(&instrument),
        curve_(&curve),
        market_vol_(market_vol),
        reference_date_(reference_date),
        day_counter_(day_counter) {}

  const HullWhite* model_;
  const quotes::CalibrationInstrument* instrument_;
  const CalibrationCurve* curve_;
  double market_vol_;
  time::Date reference_date_;
  time::DayCounter day_counter_;
  HullWhiteCalibrationParams params_;
  std::vector<std::pair<double, double>> schedule_;  // swaptions: (T_i, tau_i)
  double market_price_ = 0.0;
};

// One instrument per identifier, in pillar-date order (stable): the quote selected, its strike
// rule replaced by the basket's when one is set, its value at `level`. Two quotes of one
// (expiry, tenor) pillar fail without a basket strike; with one, the later is dropped.
[[nodiscard]] utils::Result<std::vector<quotes::CalibrationInstrument>>
build_calibration_instruments(std::span<const std::string> identifiers,
                              const quotes::QuoteSelector& quotes, quotes::Level level,
                              std::optional<volatility::Strike> basket_strike,
                              time::Date reference_date);

}  // namespace kestrix::models
