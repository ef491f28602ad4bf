// The side of a trade or of one of its legs.
#include "core/trade.hpp"

namespace kestrix::core {

std::string_view name(Side side) noexcept { return utils::record::variant_name(side); }

}  // namespace kestrix::core
