// The fixed-for-floating swap record.
#include "instruments/rates/swap.hpp"

namespace kestrix::instruments {

template <class Num>
Swap<Num>::Swap(std::string identifier, Leg<Num> fixed_leg, Leg<Num> floating_leg,
                indices::MarketIndex market_index, currencies::Currency currency)
    : identifier_(std::move(identifier)),
      market_index(std::move(market_index)),
      currency(currency) {
  // Fixed leg first, then floating: fixed_leg() and floating_leg() index into legs by that order.
  legs.reserve(2);
  legs.push_back(std::move(fixed_leg));
  legs.push_back(std::move(floating_leg));
}

// The explicit instantiations for double and ad::Dual match the extern declarations in the header.
template struct Swap<double>;
template struct Swap<ad::Dual>;

}  // namespace kestrix::instruments
