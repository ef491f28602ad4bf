// kestrix.SnapshotSelectionRule, SnapshotSelector, MarketSnapshot and MarketSnapshotStore: a
// context's construction inputs kept by instant, written as JSON and rebuilt into contexts.
#pragma once

#include "core/marketsnapshot.hpp"
#include "core/marketsnapshotstore.hpp"
#include "core/snapshotselector.hpp"

namespace kestrix::bindings::market::snapshots {

struct SnapshotSelectionRule {
  ::kestrix::core::SnapshotSelectionRule value;
};

struct SnapshotSelector {
  ::kestrix::core::SnapshotSelector value;
};

struct MarketSnapshot {
  ::kestrix::core::MarketSnapshot value;
};

struct MarketSnapshotStore {
  ::kestrix::core::MarketSnapshotStore value;
};

}  // namespace kestrix::bindings::market::snapshots
