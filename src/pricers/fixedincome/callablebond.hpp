// What both callable-bond engines value with: the Hull-White parameters and the step grid,
// prepared from the stepped-coupon bond's pricer configuration and the market.
#pragma once

#include <utility>

#include "ad/dual.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerconfiguration.hpp"
#include "indices/marketindex.hpp"
#include "instruments/fixedincome/steppedcouponbond.hpp"
#include "models/hullwhite/parameters.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

template <class Num>
struct CallableBondModel {
  models::HullWhiteParameters<Num> hull_white;
  core::TimeGridConfiguration time_grid;
};

// The validated pricer configuration of stepped-coupon bonds, as the market answers it; fails
// with "Pricer configuration not found for SteppedCouponBond" when it has none.
[[nodiscard]] utils::Result<core::PricerConfiguration> pricer_configuration(
    const instruments::SteppedCouponBondTrade& trade, const core::MarketDataProvider& provider);

// The market data of the bond, its model and, for a calibrated sigma, the calibration source and
// its curve; the model's parameters resolved against it. The grid reads its times in the
// discount curve's day counter whenever the curve reports one, since the engines hand grid times
// to that curve; the configured day counter serves a curve that reports none.
[[nodiscard]] utils::Result<std::pair<core::MarketData, CallableBondModel<double>>>
prepare_callable_bond(const instruments::SteppedCouponBondTrade& trade,
                      const indices::MarketIndex& discount_index,
                      const core::MarketDataProvider& provider,
                      const core::PricerConfiguration& configuration,
                      core::TimeGridConfiguration time_grid);

// The model with AD sigmas (carrying vegas to the calibration quotes for a calibrated sigma).
[[nodiscard]] utils::Result<CallableBondModel<ad::Dual>> ad_callable_model(
    const CallableBondModel<double>& model, const core::MarketData& market);

}  // namespace kestrix::pricers
