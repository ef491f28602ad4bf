// The Hull-White trinomial lattice engine of issuer-callable stepped-coupon bonds: a lattice
// that follows the model's step variances, fitted to the discount curve by forward induction,
// rolled back from the last payment with the issuer calling wherever that is cheaper.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "instruments/fixedincome/steppedcouponbond.hpp"
#include "pricers/fixedincome/bondanalytics.hpp"
#include "pricers/fixedincome/callablebond.hpp"

namespace kestrix::pricers {

// One node's branching to the next level: probabilities (down, middle, up) to nodes k − 1, k, k
// + 1.
template <class Num>
struct Transition {
  std::array<Num, 3> probabilities;
  std::array<std::int32_t, 3> targets{};
};

// The value at the inputs' settlement date of the remaining payments with the issuer's calls, the
// spread added to every node's short rate over the grid's year fractions.
template <class Num>
[[nodiscard]] utils::Result<Num> hull_white_lattice_value(const CallableBondModel<Num>& model,
                                                          const BondValuationInputs<Num>& inputs,
                                                          const Num& spread);

// The same value on doubles by the induction that the one-node recording differentiates: each
// node's discount factor as its decay times the level's shift factor.
[[nodiscard]] utils::Result<double> hull_white_lattice_value_plain(
    const CallableBondModel<double>& model, const BondValuationInputs<double>& inputs,
    double spread);

// The same value recorded on the tape as one node, whose partials come from an adjoint of the
// induction run on doubles; equal to the operation-by-operation recording above.
[[nodiscard]] utils::Result<ad::Dual> hull_white_lattice_value_compact(
    const CallableBondModel<ad::Dual>& model, const BondValuationInputs<ad::Dual>& inputs,
    const ad::Dual& spread);

extern template utils::Result<double> hull_white_lattice_value(const CallableBondModel<double>&,
                                                               const BondValuationInputs<double>&,
                                                               const double&);
extern template utils::Result<ad::Dual> hull_white_lattice_value(
    const CallableBondModel<ad::Dual>&, const BondValuationInputs<ad::Dual>&, const ad::Dual&);

class TreeBasedBondPricer : public detail::BondEngineBase {
 public:
  // No model for a bond without calls: it is discounted as a plain bond.
  template <class Num>
  using Model = std::optional<CallableBondModel<Num>>;

  template <class Num>
  [[nodiscard]] utils::Result<Num> value(const Model<Num>& model,
                                         const BondValuationInputs<Num>& inputs,
                                         const Num& spread) const {
    if (!model) return discounted_value(inputs, spread);
    if constexpr (std::is_same_v<Num, ad::Dual>) {
      return hull_white_lattice_value_compact(*model, inputs, spread);
    } else {
      return hull_white_lattice_value_plain(*model, inputs, spread);
    }
  }

  // Without calls the bond's contractual market data alone; with calls the configured lattice's
  // model and its market data. Fails unless the configuration chooses the lattice.
  [[nodiscard]] utils::Result<PreparedBond<Model<double>>> prepare(
      const instruments::SteppedCouponBondTrade& trade, const indices::MarketIndex& discount_index,
      const core::MarketDataProvider& provider) const;

  [[nodiscard]] utils::Result<Model<ad::Dual>> ad_model(const Model<double>& model,
                                                        const core::MarketData& market) const {
    if (!model) return Model<ad::Dual>{};
    KX_TRY(ad, ad_callable_model(*model, market));
    return Model<ad::Dual>{std::move(ad)};
  }
};

static_assert(BondPricingEngineFor<TreeBasedBondPricer, instruments::SteppedCouponBondTrade>);

}  // namespace kestrix::pricers
