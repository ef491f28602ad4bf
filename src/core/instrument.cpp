// What every priced instrument answers: its identifier and its asset class.
#include "core/instrument.hpp"

namespace kestrix::core {

std::string_view name(AssetClass asset_class) noexcept {
  return utils::record::variant_name(asset_class);
}

}  // namespace kestrix::core
