// The fixed-for-floating cross-currency swap record.
#include "instruments/rates/fixfloatcrosscurrencyswap.hpp"

#include <utility>

namespace kestrix::instruments {

// Unlike the float-float swap, this takes only a foreign market index; both currencies are stored
// as given and nothing is checked.
template <class Num>
FixFloatCrossCurrencySwap<Num>::FixFloatCrossCurrencySwap(std::string identifier,
                                                          Leg<Num> domestic_leg,
                                                          Leg<Num> foreign_leg,
                                                          currencies::Currency domestic_currency,
                                                          currencies::Currency foreign_currency,
                                                          indices::MarketIndex foreign_market_index)
    : identifier_(std::move(identifier)),
      foreign_market_index(std::move(foreign_market_index)),
      domestic_currency(domestic_currency),
      foreign_currency(foreign_currency) {
  // The domestic leg is pushed first, so index 0 is domestic and index 1 is foreign.
  legs.reserve(2);
  legs.push_back(std::move(domestic_leg));
  legs.push_back(std::move(foreign_leg));
}

// Explicit instantiations for double and ad::Dual, so code that sees only the header still has the
// constructor's definition.
template struct FixFloatCrossCurrencySwap<double>;
template struct FixFloatCrossCurrencySwap<ad::Dual>;

}  // namespace kestrix::instruments
