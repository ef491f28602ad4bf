// The market-model interface instantiated on AD numbers.
#include "xva/visitors/marketmodel.hpp"

namespace kestrix::xva {

template class MarketModel<ad::Dual>;

}  // namespace kestrix::xva
