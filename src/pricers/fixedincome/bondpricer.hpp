// The plain bond engine: the remaining payments discounted on the curve at a continuously
// compounded Z-spread; no model.
#pragma once

#include <memory>
#include <utility>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "instruments/fixedincome/fixedratebond.hpp"
#include "pricers/fixedincome/bondanalytics.hpp"

namespace kestrix::pricers {

class BondPricer : public detail::BondEngineBase {
 public:
  // Discounting needs no model: an empty one in both number forms.
  template <class Num>
  struct Model {};
  // The value is `discounted_value` and nothing else.
  static constexpr bool kValueIsDiscounted = true;

  template <class Num>
  [[nodiscard]] utils::Result<Num> value(const Model<Num>&, const BondValuationInputs<Num>& inputs,
                                         const Num& spread) const {
    return discounted_value(inputs, spread);
  }

  // The market data of the bond's contractual request, as the provider answers it.
  template <class Trade>
  [[nodiscard]] utils::Result<PreparedBond<Model<double>>> prepare(
      const Trade& trade, const indices::MarketIndex& discount_index,
      const core::MarketDataProvider& provider) const {
    const core::MarketDataRequest request = contractual_market_request(
        detail::bond_leg(trade), discount_index, provider.evaluation_date());
    // Built in place: the answer is large enough that each move of it shows.
    utils::Result<core::MarketData> market = provider.handle_request(request);
    if (!market) return std::unexpected(std::move(market).error());
    return utils::Result<PreparedBond<Model<double>>>(std::in_place, std::move(*market),
                                                      Model<double>{});
  }

  [[nodiscard]] utils::Result<Model<ad::Dual>> ad_model(const Model<double>&,
                                                        const core::MarketData&) const {
    return Model<ad::Dual>{};
  }
};

static_assert(BondPricingEngineFor<BondPricer, instruments::FixedRateBondTrade<ad::Dual>>);

}  // namespace kestrix::pricers
