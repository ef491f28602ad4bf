// The basis swap record.
#include "instruments/rates/basisswap.hpp"

#include <utility>

namespace kestrix::instruments {

// The legs are added in the body, not in the initializer list.
template <class Num>
BasisSwap<Num>::BasisSwap(std::string identifier, Leg<Num> pay_leg, Leg<Num> receive_leg,
                          indices::MarketIndex pay_market_index,
                          indices::MarketIndex receive_market_index, currencies::Currency currency)
    : identifier_(std::move(identifier)),
      pay_market_index(std::move(pay_market_index)),
      receive_market_index(std::move(receive_market_index)),
      currency(currency) {
  // The pay leg is pushed first, so pay_leg() and first_leg() read index 0 and receive_leg() reads
  // index 1.
  legs.reserve(2);
  legs.push_back(std::move(pay_leg));
  legs.push_back(std::move(receive_leg));
}

// Built here for double and ad::Dual, matching the header's extern template declarations.
template struct BasisSwap<double>;
template struct BasisSwap<ad::Dual>;

}  // namespace kestrix::instruments
