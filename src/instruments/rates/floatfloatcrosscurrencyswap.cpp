// The floating-for-floating cross-currency swap record.
#include "instruments/rates/floatfloatcrosscurrencyswap.hpp"

#include <utility>

namespace kestrix::instruments {

// Takes each leg's index and currency separately; nothing checks them against the legs' own
// settings.
template <class Num>
FloatFloatCrossCurrencySwap<Num>::FloatFloatCrossCurrencySwap(
    std::string identifier, Leg<Num> domestic_leg, Leg<Num> foreign_leg,
    currencies::Currency domestic_currency, currencies::Currency foreign_currency,
    indices::MarketIndex domestic_market_index, indices::MarketIndex foreign_market_index)
    : identifier_(std::move(identifier)),
      domestic_market_index(std::move(domestic_market_index)),
      foreign_market_index(std::move(foreign_market_index)),
      domestic_currency(domestic_currency),
      foreign_currency(foreign_currency) {
  // The domestic leg goes first, matching domestic_leg() and first_leg() at index 0, with foreign
  // at index 1.
  legs.reserve(2);
  legs.push_back(std::move(domestic_leg));
  legs.push_back(std::move(foreign_leg));
}

// Explicit instantiations matching the header's extern declarations for double and ad::Dual.
template struct FloatFloatCrossCurrencySwap<double>;
template struct FloatFloatCrossCurrencySwap<ad::Dual>;

}  // namespace kestrix::instruments
