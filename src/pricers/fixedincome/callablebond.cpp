// Callable-bond model preparation.
#include "pricers/fixedincome/callablebond.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pricers/fixedincome/bondanalytics.hpp"

namespace kestrix::pricers {

// Asks the provider for the stepped-coupon pricer configuration alone. It fails with not_found
// when the answer has no entry for that type, and returns the configuration only once its
// validate() has passed KX_CHECK.
utils::Result<core::PricerConfiguration> pricer_configuration(
    const instruments::SteppedCouponBondTrade&, const core::MarketDataProvider& provider) {
  const core::InstrumentType type = core::InstrumentType::SteppedCouponBond;
  const auto request = core::MarketDataRequest{}.with_pricer_configuration_request({type});
  KX_TRY(market, provider.handle_request(request));
  auto it = market.pricer_configurations.find(type);
  if (it == market.pricer_configurations.end()) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("Pricer configuration not found for {}", core::name(type))));
  }
  KX_CHECK(it->second.validate());
  return it->second;
}

// Market data must be answered before the Hull-White parameters are resolved against it. The
// grid's day counter is settled only after both are known.
utils::Result<std::pair<core::MarketData, CallableBondModel<double>>> prepare_callable_bond(
    const instruments::SteppedCouponBondTrade& trade, const indices::MarketIndex& discount_index,
    const core::MarketDataProvider& provider, const core::PricerConfiguration& configuration,
    core::TimeGridConfiguration time_grid) {
  const core::ModelConfiguration* assigned = configuration.model(discount_index);
  // A pricer configuration without a model for the discount index ends the call here, before any
  // market request is made.
  if (assigned == nullptr) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("Bond pricing model not found for index {}", discount_index.to_string())));
  }
  KX_TRY(hull_white, models::HullWhiteParameters<double>::make(*assigned));
  core::MarketDataRequest request =
      contractual_market_request(trade.bond.leg, discount_index, provider.evaluation_date())
          .with_pricer_configuration_request({core::InstrumentType::SteppedCouponBond});
  // Only a calibrated sigma adds requests. The source's volatility cube or surface, as its kind
  // says, is always added; so is the source's discount curve, and the calibration request is
  // attached last.
  if (auto calibration = hull_white.calibration_request()) {
    std::vector<core::ConstructedElementRequest> list =
        request.constructed_elements_request.value_or(
            std::vector<core::ConstructedElementRequest>{});
    const indices::MarketIndex& source = calibration->source.market_index;
    list.push_back(calibration->source.kind == volatility::CalibrationSource::Kind::Cube
                       ? core::ConstructedElementRequest::volatility_cube(source)
                       : core::ConstructedElementRequest::volatility_surface(source));
    const auto curve_of_source = core::ConstructedElementRequest::discount_curve(source);
    // The contractual request may already hold that curve, for instance when the source is the
    // discount index itself, so it is added only if it is not yet in the list.
    if (std::ranges::find(list, curve_of_source) == list.end()) list.push_back(curve_of_source);
    request = std::move(request)
                  .with_constructed_elements_request(std::move(list))
                  .with_calibration_request(std::move(*calibration));
  }
  KX_TRY(market, provider.handle_request(request));
  // The calibration reads the market just answered, so it cannot run before handle_request.
  KX_CHECK(hull_white.resolve_calibration(market, discount_index));
  // Precedence, lowest first: the configured grid day counter, then the model's, then the discount
  // curve's. A curve reporting a day counter overrides a model that sets one too.
  if (hull_white.day_counter) time_grid.day_counter = *hull_white.day_counter;
  if (const core::DiscountCurveElement* curve = market.elements.discount_curve(discount_index)) {
    if (auto day_counter = curve->curve()->day_counter()) time_grid.day_counter = *day_counter;
  }
  return std::pair{std::move(market), CallableBondModel<double>{std::move(hull_white), time_grid}};
}

// Only sigma turns into AD numbers, read against the same market; the time grid is copied
// unchanged.
utils::Result<CallableBondModel<ad::Dual>> ad_callable_model(const CallableBondModel<double>& model,
                                                             const core::MarketData& market) {
  KX_TRY(parameters, model.hull_white.ad_parameters(market));
  return CallableBondModel<ad::Dual>{std::move(parameters), model.time_grid};
}

}  // namespace kestrix::pricers
