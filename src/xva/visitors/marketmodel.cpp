#include "xva/visitors/marketmodel.hpp"

namespace kestrix::xva {

template class MarketModel<ad::Dual>;

}  // namespace kestrix::xva
