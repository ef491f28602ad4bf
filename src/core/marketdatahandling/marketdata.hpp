// What a pricer asks of the market in one evaluation, the slice of market it gets back, and the
// interface of a market that answers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/marketdatahandling/constructedelementrequest.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "core/marketdatahandling/fixingrequest.hpp"
#include "core/marketdatahandling/fxrequest.hpp"
#include "core/pricerconfiguration.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quote.hpp"
#include "quotes/quotestore.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::core {

class CalibrationCache;

// Five optional parts; an absent part and an empty list both ask for nothing.
struct MarketDataRequest {
  std::optional<volatility::ModelCalibrationConfiguration> calibration_request;
  std::optional<std::vector<ConstructedElementRequest>> constructed_elements_request;
  std::optional<std::vector<FixingRequest>> fixings_request;
  std::optional<std::vector<FxRequest>> fx_request;
  std::optional<std::vector<InstrumentType>> pricer_configuration_request;

  [[nodiscard]] MarketDataRequest with_calibration_request(
      volatility::ModelCalibrationConfiguration calibration) && {
    calibration_request = std::move(calibration);
    return std::move(*this);
  }
  [[nodiscard]] MarketDataRequest with_constructed_elements_request(
      std::vector<ConstructedElementRequest> list) && {
    constructed_elements_request = std::move(list);
    return std::move(*this);
  }
  [[nodiscard]] MarketDataRequest with_fixings_request(std::vector<FixingRequest> list) && {
    fixings_request = std::move(list);
    return std::move(*this);
  }
  [[nodiscard]] MarketDataRequest with_fx_request(std::vector<FxRequest> list) && {
    fx_request = std::move(list);
    return std::move(*this);
  }
  [[nodiscard]] MarketDataRequest with_pricer_configuration_request(
      std::vector<InstrumentType> list) && {
    pricer_configuration_request = std::move(list);
    return std::move(*this);
  }
};

using FixingMap = std::unordered_map<indices::MarketIndex, std::map<time::Date, double>>;
using PricerConfigurationMap = std::unordered_map<InstrumentType, PricerConfiguration>;

// The resolved slice of market of one evaluation. Its elements share the objects of the store
// they were found in; its FX rates are inputs of their own.
struct MarketData {
  ConstructedElementStore elements;
  std::optional<quotes::FxStore> fx_store;
  FixingMap fixings;
  PricerConfigurationMap pricer_configurations;
  std::optional<quotes::QuoteStore> calibration_quotes;
  // The calibrations of the cache the data was resolved from, when the request asked for
  // calibration quotes and the provider keeps a cache.
  std::shared_ptr<CalibrationCache> calibrations;
  currencies::Currency base_currency = currencies::Currency::USD;
  quotes::Level quote_level = quotes::Level::Mid;
  bool anchor_fixings = true;

  [[nodiscard]] MarketData with_pricer_configurations(PricerConfigurationMap configurations) && {
    pricer_configurations = std::move(configurations);
    return std::move(*this);
  }
};

// A market a pricer can ask. Asking may build and cache market objects behind the provider, so
// the operations are const over a provider whose cache is shared and interior-mutable.
class MarketDataProvider {
 public:
  virtual ~MarketDataProvider() = default;
  [[nodiscard]] virtual bool anchor_fixings() const = 0;
  [[nodiscard]] virtual utils::Result<MarketData> handle_request(
      const MarketDataRequest& request) const = 0;
  [[nodiscard]] virtual time::Date evaluation_date() const = 0;

 protected:
  MarketDataProvider() = default;
  MarketDataProvider(const MarketDataProvider&) = default;
  MarketDataProvider& operator=(const MarketDataProvider&) = default;
  MarketDataProvider(MarketDataProvider&&) = default;
  MarketDataProvider& operator=(MarketDataProvider&&) = default;
};

}  // namespace kestrix::core
