// The configuration of an XVA run: the simulated curves, the simulated foreign currencies, the
// number of paths, the seed and the step of the exposure date grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "models/modelconfiguration.hpp"
#include "time/enums.hpp"
#include "utils/record.hpp"

namespace kestrix::xva {

// One simulated interest-rate curve: its own LGM factor (lambda and a volatility source), or,
// with a driver, the dynamics of the driver's curve.
struct LgmModelConfig {
  indices::MarketIndex market_index;
  std::optional<double> lambda;
  std::optional<models::GaussianParameterSource> parameter_source;
  std::optional<indices::MarketIndex> driver;
};

// One simulated foreign currency against the run's base currency.
struct FxModelConfig {
  currencies::Currency foreign_currency;
  double fx_vol = 0.0;
  double rho = 0.0;
};

struct XvaEngineConfig {
  std::vector<LgmModelConfig> model_configs;
  std::vector<FxModelConfig> fx_configs;
  std::size_t n_paths = 0;
  std::uint64_t seed = 0;
  time::Frequency frequency = time::Frequency::Monthly;
};

}  // namespace kestrix::xva

namespace kestrix::utils::record {

template <>
struct RecordTraits<xva::LgmModelConfig> {
  using C = xva::LgmModelConfig;
  static constexpr std::string_view name = "LgmModelConfig";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("market_index", &C::market_index), field("lambda", &C::lambda),
                 field("parameter_source", &C::parameter_source), field("driver", &C::driver)};
};

template <>
struct RecordTraits<xva::FxModelConfig> {
  using C = xva::FxModelConfig;
  static constexpr std::string_view name = "FxModelConfig";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("foreign_currency", &C::foreign_currency),
                                            field("fx_vol", &C::fx_vol), defaulted("rho", &C::rho)};
};

template <>
struct RecordTraits<xva::XvaEngineConfig> {
  using C = xva::XvaEngineConfig;
  static constexpr std::string_view name = "XvaEngineConfig";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{
      field("model_configs", &C::model_configs), defaulted("fx_configs", &C::fx_configs),
      field("n_paths", &C::n_paths), field("seed", &C::seed), field("frequency", &C::frequency)};
};

}  // namespace kestrix::utils::record
