// Which one-factor model a simulation or a pricer uses and where its volatility comes from, and
// the definition of a set of pre-simulated Monte Carlo paths. Pure data: the readers bound
// nothing but the finiteness of the numbers; the builders test the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "indices/marketindex.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::models {

// The constant absolute (normal) short-rate volatility of a Hull-White or LGM model.
struct GaussianRateModelParameters {
  double sigma = 0.0;

  // Passes +0, -0 and positive finite numbers; "Gaussian short-rate sigma must be finite and
  // non-negative, got {}" otherwise.
  [[nodiscard]] utils::Result<void> validate() const;
  // "GaussianRateModelParameters { sigma: 0.01 }".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const GaussianRateModelParameters&,
                         const GaussianRateModelParameters&) = default;
};

// The constant lognormal volatility of the lognormal spot model.
struct LognormalModelParameters {
  double volatility = 0.0;

  // "LognormalModelParameters { volatility: 0.2 }".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const LognormalModelParameters&,
                         const LognormalModelParameters&) = default;
};

// Parameters given (`Fixed`) or to be calibrated as a calibration definition says (`Calibrated`).
template <class P>
struct ParameterSource {
  std::variant<P, volatility::ModelCalibrationConfiguration> source;

  [[nodiscard]] static ParameterSource fixed(P parameters) { return {std::move(parameters)}; }
  [[nodiscard]] static ParameterSource calibrated(
      volatility::ModelCalibrationConfiguration calibration) {
    return {std::move(calibration)};
  }

  [[nodiscard]] const P* fixed_parameters() const { return std::get_if<P>(&source); }
  [[nodiscard]] const volatility::ModelCalibrationConfiguration* calibration() const {
    return std::get_if<volatility::ModelCalibrationConfiguration>(&source);
  }

  // "Fixed(GaussianRateModelParameters { sigma: 0.01 })" or
  // "Calibrated(ModelCalibrationConfiguration { .. })".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ParameterSource&, const ParameterSource&) = default;
};

using GaussianParameterSource = ParameterSource<GaussianRateModelParameters>;
using LognormalParameterSource = ParameterSource<LognormalModelParameters>;

extern template struct ParameterSource<GaussianRateModelParameters>;
extern template struct ParameterSource<LognormalModelParameters>;

struct HullWhiteConfiguration {
  double alpha = 0.0;  // mean-reversion speed per year
  GaussianParameterSource parameter_source;

  friend bool operator==(const HullWhiteConfiguration&, const HullWhiteConfiguration&) = default;
};

struct BrownianMotionConfiguration {
  LognormalParameterSource parameter_source;
  std::optional<double> dividend_rate;  // continuously compounded; absent means 0

  friend bool operator==(const BrownianMotionConfiguration&,
                         const BrownianMotionConfiguration&) = default;
};

struct LgmConfiguration {
  double lambda = 0.0;  // mean reversion
  GaussianParameterSource parameter_source;

  friend bool operator==(const LgmConfiguration&, const LgmConfiguration&) = default;
};

// The model choice, in variant order HullWhite, BrownianMotion, Lgm.
struct ModelConfiguration {
  std::variant<HullWhiteConfiguration, BrownianMotionConfiguration, LgmConfiguration> model;

  [[nodiscard]] const HullWhiteConfiguration* hull_white() const {
    return std::get_if<HullWhiteConfiguration>(&model);
  }
  [[nodiscard]] const BrownianMotionConfiguration* brownian_motion() const {
    return std::get_if<BrownianMotionConfiguration>(&model);
  }
  [[nodiscard]] const LgmConfiguration* lgm() const {
    return std::get_if<LgmConfiguration>(&model);
  }

  // "HullWhite { alpha: 0.03, parameter_source: Fixed(GaussianRateModelParameters { sigma: 0.01 })
  // }".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ModelConfiguration&, const ModelConfiguration&) = default;
};

// One set of pre-simulated paths: the index simulated, its model, how many paths from which seed,
// and the date grid. Any value reads; the simulation builder reports what cannot be simulated.
struct SimulationConfiguration {
  indices::MarketIndex market_index;
  ModelConfiguration model;
  std::uint64_t n_paths = 1000;
  std::uint64_t seed = 42;
  time::Period horizon;
  time::Frequency frequency = time::Frequency::Monthly;
  time::DayCounter day_counter = time::DayCounter::Actual365;

  friend bool operator==(const SimulationConfiguration&, const SimulationConfiguration&) = default;
};

}  // namespace kestrix::models

namespace kestrix::utils::record {

// {"sigma": x}, or from JSON [x]; a non-finite number is refused (JSON would write it as null).
template <>
struct RecordTraits<models::GaussianRateModelParameters> {
  using P = models::GaussianRateModelParameters;
  static constexpr std::string_view name = "GaussianRateModelParameters";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("sigma", &P::sigma)};
  static bool validate(Reader& r, const P& p);
};

// {"volatility": x}, or from JSON [x]; a non-finite number is refused.
template <>
struct RecordTraits<models::LognormalModelParameters> {
  using P = models::LognormalModelParameters;
  static constexpr std::string_view name = "LognormalModelParameters";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("volatility", &P::volatility)};
  static bool validate(Reader& r, const P& p);
};

// {"Fixed": parameters} or {"Calibrated": calibration definition}.
template <class P>
struct Codec<models::ParameterSource<P>> {
  static bool read(Reader& r, const Value& v, models::ParameterSource<P>& out);
  static Value write(const models::ParameterSource<P>& s);
};

// {"HullWhite": {"alpha", "parameter_source"}}, {"BrownianMotion": {"parameter_source",
// "dividend_rate"}} or {"Lgm": {"lambda", "parameter_source"}}; a body must be a map.
template <>
struct Codec<models::ModelConfiguration> {
  static bool read(Reader& r, const Value& v, models::ModelConfiguration& out);
  static Value write(const models::ModelConfiguration& m);
};

// Keys that name no field are skipped unread; None or null never selects a default; from JSON
// also an array of five to seven elements in field order.
template <>
struct RecordTraits<models::SimulationConfiguration> {
  using S = models::SimulationConfiguration;
  static constexpr std::string_view name = "SimulationConfiguration";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields =
      std::tuple{field("market_index", &S::market_index),
                 field("model", &S::model),
                 defaulted("n_paths", &S::n_paths).none_is_value(),
                 defaulted("seed", &S::seed).none_is_value(),
                 field("horizon", &S::horizon),
                 defaulted("frequency", &S::frequency).none_is_value(),
                 defaulted("day_counter", &S::day_counter).none_is_value()};
};

}  // namespace kestrix::utils::record
