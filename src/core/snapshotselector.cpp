// The selector's record.
#include "core/snapshotselector.hpp"

#include <nlohmann/json.hpp>

namespace kestrix::core {

nlohmann::json SnapshotSelector::to_json_value() const { return utils::record::write_json(*this); }

}  // namespace kestrix::core
