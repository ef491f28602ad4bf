// The solved curves of a bootstrap by market index, walked in the order they were built (which
// fixes the order of parent sensitivity blocks). Curves are shared, never copied, by lookups.
#pragma once

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "indices/marketindex.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"

namespace kestrix::rates {

class SolvedCurves {
 public:
  using Entry = std::pair<indices::MarketIndex, std::shared_ptr<const BootstrappedCurve>>;

  // A curve already held under the index is replaced in its place.
  void insert(indices::MarketIndex index, BootstrappedCurve curve) {
    auto shared = std::make_shared<const BootstrappedCurve>(std::move(curve));
    if (auto it = position_.find(index); it != position_.end()) {
      entries_[it->second].second = std::move(shared);
      return;
    }
    position_.emplace(index, entries_.size());
    entries_.emplace_back(std::move(index), std::move(shared));
  }

  [[nodiscard]] const BootstrappedCurve* find(const indices::MarketIndex& index) const {
    auto it = position_.find(index);
    return it == position_.end() ? nullptr : entries_[it->second].second.get();
  }
  [[nodiscard]] std::shared_ptr<const BootstrappedCurve> shared(
      const indices::MarketIndex& index) const {
    auto it = position_.find(index);
    return it == position_.end() ? nullptr : entries_[it->second].second;
  }
  [[nodiscard]] bool contains(const indices::MarketIndex& index) const {
    return position_.contains(index);
  }
  [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<indices::MarketIndex, std::size_t> position_;
};

}  // namespace kestrix::rates
