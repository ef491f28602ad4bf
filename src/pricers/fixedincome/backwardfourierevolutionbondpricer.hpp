// The backward Fourier evolution engine of issuer-callable stepped-coupon bonds: the Hull-White
// state on a uniform grid, each step back a Gaussian convolution by fast Fourier transform read at
// the mean-reverted state, discounted with a shift fitted to the curve, the issuer calling
// wherever that is cheaper.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <span>
#include <utility>

#include "core/collateral.hpp"
#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerconfiguration.hpp"
#include "instruments/fixedincome/steppedcouponbond.hpp"
#include "pricers/fixedincome/bondanalytics.hpp"
#include "pricers/fixedincome/callablebond.hpp"

namespace kestrix::pricers {

// Linear interpolation on the uniform grid first + i·spacing, flat beyond both ends.
template <class Num>
[[nodiscard]] Num interpolate_uniform(std::span<const Num> values, const Num& first,
                                      const Num& spacing, const Num& state);

// The model of a callable bond (none without calls) and the state grid it evolves on.
template <class Num>
struct FourierBondModel {
  std::optional<CallableBondModel<Num>> model;
  core::FourierGridConfiguration fourier_grid;
};

// The value at the inputs' settlement date of the remaining payments with the issuer's calls, the
// spread added to the short rate over the grid's year fractions.
template <class Num>
[[nodiscard]] utils::Result<Num> backward_fourier_value(
    const CallableBondModel<Num>& model, const core::FourierGridConfiguration& fourier_grid,
    const BondValuationInputs<Num>& inputs, const Num& spread);

// The same value on doubles by the evolution that the one-node recording differentiates, with
// the twiddles computed once and one kernel per distinct step variance.
[[nodiscard]] utils::Result<double> backward_fourier_value_plain(
    const CallableBondModel<double>& model, const core::FourierGridConfiguration& fourier_grid,
    const BondValuationInputs<double>& inputs, double spread);

// The same value recorded on the tape as one node, whose partials come from an adjoint of the
// evolution run on doubles (the adjoint of each transform is a transform); equal to the
// operation-by-operation recording above.
[[nodiscard]] utils::Result<ad::Dual> backward_fourier_value_compact(
    const CallableBondModel<ad::Dual>& model, const core::FourierGridConfiguration& fourier_grid,
    const BondValuationInputs<ad::Dual>& inputs, const ad::Dual& spread);

extern template double interpolate_uniform(std::span<const double>, const double&, const double&,
                                           const double&);
extern template ad::Dual interpolate_uniform(std::span<const ad::Dual>, const ad::Dual&,
                                             const ad::Dual&, const ad::Dual&);
extern template utils::Result<double> backward_fourier_value(const CallableBondModel<double>&,
                                                             const core::FourierGridConfiguration&,
                                                             const BondValuationInputs<double>&,
                                                             const double&);
extern template utils::Result<ad::Dual> backward_fourier_value(
    const CallableBondModel<ad::Dual>&, const core::FourierGridConfiguration&,
    const BondValuationInputs<ad::Dual>&, const ad::Dual&);

class BackwardFourierEvolutionBondPricer : public detail::BondEngineBase {
 public:
  template <class Num>
  using Model = FourierBondModel<Num>;

  template <class Num>
  [[nodiscard]] utils::Result<Num> value(const Model<Num>& model,
                                         const BondValuationInputs<Num>& inputs,
                                         const Num& spread) const {
    if (!model.model) return discounted_value(inputs, spread);
    if constexpr (std::is_same_v<Num, ad::Dual>) {
      return backward_fourier_value_compact(*model.model, model.fourier_grid, inputs, spread);
    } else {
      return backward_fourier_value_plain(*model.model, model.fourier_grid, inputs, spread);
    }
  }

  // As the lattice engine prepares, but the configuration must choose the Fourier evolution, whose
  // state grid is kept with the model.
  [[nodiscard]] utils::Result<PreparedBond<Model<double>>> prepare(
      const instruments::SteppedCouponBondTrade& trade, const indices::MarketIndex& discount_index,
      const core::MarketDataProvider& provider) const;

  [[nodiscard]] utils::Result<Model<ad::Dual>> ad_model(const Model<double>& model,
                                                        const core::MarketData& market) const {
    if (!model.model) return Model<ad::Dual>{std::nullopt, model.fourier_grid};
    KX_TRY(ad, ad_callable_model(*model.model, market));
    return Model<ad::Dual>{std::move(ad), model.fourier_grid};
  }
};

static_assert(
    BondPricingEngineFor<BackwardFourierEvolutionBondPricer, instruments::SteppedCouponBondTrade>);

}  // namespace kestrix::pricers
