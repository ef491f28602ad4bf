// The XVA engine: its configuration (simulated curves, simulated foreign currencies, paths,
// seed, exposure grid step), the plain-number market snapshots it takes once from a pricing
// context, the per-worker simulation model it builds from them, and the run over netting sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/elements/curveelement.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "math/interpolation/interpolator.hpp"
#include "models/modelconfiguration.hpp"
#include "quotes/fixingstore.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"
#include "xva/aggregator.hpp"
#include "xva/nettingset.hpp"
#include "xva/visitors/exposureevaluator.hpp"
#include "xva/visitors/preprocessorexecutor.hpp"

namespace kestrix::core {
class PricingContext;
class MarketView;
struct MarketData;
}  // namespace kestrix::core

namespace kestrix::quotes {
class QuoteSelector;
}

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

// Orders market indices by their display text, so that every walk over simulated curves is the
// same in every process.
struct IndexTextLess {
  bool operator()(const indices::MarketIndex& a, const indices::MarketIndex& b) const {
    return a.to_string() < b.to_string();
  }
};

template <class T>
using IndexMap = std::map<indices::MarketIndex, T, IndexTextLess>;

// A curve's nodes and pillars as plain numbers.
struct CurveSnapshot {
  std::vector<time::Date> dates;
  std::vector<double> discount_factors;
  std::vector<std::string> pillar_labels;
  std::vector<double> pillar_values;
  std::optional<core::IftSensitivities> ift_sensitivities;
  math::Interpolator interpolator = math::Interpolator::LogLinear;
  time::DayCounter day_counter = time::DayCounter::Actual365;

  // The curve on plain numbers, extrapolating, on its own day counter.
  [[nodiscard]] utils::Result<rates::DiscountTermStructure<double>> build_curve() const;
  // The curve on the calling thread's tape with its pillars as fresh inputs, on `day_counter`
  // (the simulation model reads its curves at Actual365 times).
  [[nodiscard]] utils::Result<rates::DiscountTermStructure<ad::Dual>> build_dualfwd_curve(
      time::DayCounter day_counter) const;
};

// A survival curve's nodes after its reference date.
struct CreditCurveSnapshot {
  std::vector<time::Date> dates;
  std::vector<double> survival_probabilities;
  // The quotes' identifiers when the curve ties its survival probabilities to its quotes, else
  // one label per date.
  std::vector<std::string> pillar_labels;
  // The quotes and, row by date, the derivatives of the survival probabilities to them.
  std::vector<double> quote_values;
  std::optional<core::IftSensitivities> quote_sensitivities;
  time::DayCounter day_counter = time::DayCounter::Actual365;
};

// One calibration instrument behind a calibrated sigma piece.
struct VolPillar {
  std::string label;
  double market_vol = 0.0;
  // d sigma of the piece at the same position / d market_vol.
  double dsigma_dvol = 0.0;
};

struct LgmResolvedParams {
  // (start time, sigma) pieces; a fixed sigma is the one piece (0, sigma).
  std::vector<std::pair<double, double>> sigma_schedule;
  std::optional<std::vector<VolPillar>> vol_pillars;
  // The curve whose factor this one shares.
  std::optional<indices::MarketIndex> driver;
  double lambda = 0.0;

  // The schedule on the tape; calibrated pieces become functions of their labelled market vols,
  // appended to `inputs`.
  [[nodiscard]] std::vector<std::pair<double, ad::Dual>> dualfwd_schedule(
      LabelledInputs& inputs) const;
};

// What every worker reads to build its own simulation model: plain numbers only.
class InternalModelSetup final : public XvaModelSetup {
 public:
  IndexMap<CurveSnapshot> curves;
  IndexMap<LgmResolvedParams> lgm_params;
  std::vector<FxModelConfig> fx_configs;
  std::map<currencies::Currency, double> fx_spots;
  indices::MarketIndex base_index;
  std::vector<SimulationRequest> requests;
  quotes::FixingStore fixings;
  std::size_t path_count = 0;
  std::uint64_t seed = 0;
  time::Date evaluation_date;
  time::DayCounter day_counter = time::DayCounter::Actual365;
  currencies::Currency base_currency = currencies::Currency::USD;
  // Off, the workers record nothing and report no sensitivities: for timing the values alone.
  bool recording = true;

  [[nodiscard]] std::size_t n_paths() const override { return path_count; }
  // Builds the curves, rate and FX components and labelled inputs on the calling thread's tape,
  // then hands the model to `body`.
  [[nodiscard]] utils::Result<void> with_model(std::span<const time::Date> dates,
                                               const Body& body) const override;
};

class XvaEngine {
 public:
  // One market request through `view` for every curve, credit curve and calibration source,
  // then the snapshots (see from_market).
  [[nodiscard]] static utils::Result<XvaEngine> with_market_provider(
      const core::PricingContext& context, const core::MarketView& view, XvaEngineConfig config);
  // Resolves sigmas (fixed or calibrated against `quotes`), FX spots and every snapshot from the
  // market data.
  [[nodiscard]] static utils::Result<XvaEngine> from_market(const core::PricingContext& context,
                                                            const core::MarketData& market,
                                                            const quotes::QuoteSelector& quotes,
                                                            XvaEngineConfig config);

  // Preprocesses the claims, checks every netting set against what is simulated, builds margin
  // and aggregators and evaluates the exposures on `workers` threads. Replaces the request list.
  [[nodiscard]] utils::Result<ExposureResult> run(std::map<std::string, NettingSet>& netting_sets,
                                                  std::size_t workers = default_worker_count());

  // The FVA factory of one netting set: a funding curve's spreads over the base curve, a spread
  // curve, or the flat funding spread.
  [[nodiscard]] utils::Result<std::unique_ptr<XvaAggregatorFactory>> build_fva_factory(
      const std::string& name, const CsaTerms& csa, std::span<const time::Date> grid,
      const std::vector<double>& base_factors,
      const rates::DiscountTermStructure<double>& base_curve) const;
  // Appends one collateral-index discount request per grid date after the first, each expiring
  // on its own date, and records their positions.
  void build_variation_margin_requests(const indices::MarketIndex& collateral_index,
                                       std::span<const time::Date> grid,
                                       VariationMarginSimulation& margin);

  InternalModelSetup setup;
  IndexMap<CreditCurveSnapshot> credit_curves;
  IndexMap<CurveSnapshot> discount_curves;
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
