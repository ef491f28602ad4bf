// Arena of fixed-size blocks whose elements never move once stored, so that other
// elements and numbers can refer to them by plain pointer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/errors.hpp"

namespace kestrix::ad {

template <class T>
class BlockList {
 public:
  explicit BlockList(std::size_t block_size) : block_size_(block_size) {}
  BlockList(const BlockList&) = delete;
  BlockList& operator=(const BlockList&) = delete;

  // A slot for the next element. A new block is allocated only when every block is full;
  // the slot's content is whatever it last held and must be set by the caller.
  T* alloc() {
    if (next_ == end_) [[unlikely]] enter_block();
    ++count_;
    return next_++;
  }

  // Drops the elements from position n on; their blocks stay for reuse.
  void rewind_to(std::size_t n) {
    if (n > count_) [[unlikely]] {
      utils::fatal("mark " + std::to_string(n) + " exceeds len " + std::to_string(count_));
    }
    count_ = n;
    next_ = end_ = nullptr;  // the next alloc finds its block again
  }

  [[nodiscard]] T& operator[](std::size_t i) { return blocks_[i / block_size_][i % block_size_]; }
  [[nodiscard]] const T& operator[](std::size_t i) const {
    return blocks_[i / block_size_][i % block_size_];
  }
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::size_t block_size() const { return block_size_; }
  [[nodiscard]] std::size_t block_count() const { return blocks_.size(); }
  [[nodiscard]] T* block(std::size_t b) const { return blocks_[b].get(); }

  // Position of a pointer that lies inside one of the blocks, or npos. Reads no element,
  // so it is safe on pointers to elements that were removed; a binary search over the blocks
  // ordered by address.
  [[nodiscard]] std::size_t position_of(const T* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = std::upper_bound(by_address_.begin(), by_address_.end(), a,
                               [](std::uintptr_t x, const BlockAt& e) { return x < e.start; });
    if (it == by_address_.begin()) return npos;
    --it;
    const std::uintptr_t offset = a - it->start;
    if (offset >= span_ || offset % sizeof(T) != 0) return npos;
    return it->block * block_size_ + offset / sizeof(T);
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Whether a pointer lies inside one of the blocks; reads no element.
  [[nodiscard]] bool holds(const T* p) const { return holds_quick(p) || position_of(p) != npos; }
  // A quick sufficient test: the pointer lies in the last block entered or in the first block,
  // where a recording's inputs usually sit.
  [[nodiscard]] bool holds_quick(const T* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return a - cur_lo_ < span_ || a - first_lo_ < span_;
  }

 private:
  // Points the cursor at the slot of element count_, allocating its block when every block is
  // full. Called once per block, so appending costs no division.
  void enter_block() {
    const std::size_t b = count_ / block_size_;
    if (b >= blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(block_size_));
      const BlockAt e{reinterpret_cast<std::uintptr_t>(blocks_.back().get()), b};
      by_address_.insert(std::upper_bound(by_address_.begin(), by_address_.end(), e,
                                          [](const BlockAt& x, const BlockAt& y) {
                                            return x.start < y.start;
                                          }),
                         e);
    }
    next_ = blocks_[b].get() + count_ % block_size_;
    end_ = blocks_[b].get() + block_size_;
    cur_lo_ = reinterpret_cast<std::uintptr_t>(blocks_[b].get());
    first_lo_ = reinterpret_cast<std::uintptr_t>(blocks_[0].get());
    span_ = block_size_ * sizeof(T);
  }

  struct BlockAt {
    std::uintptr_t start;
    std::size_t block;
  };

  std::vector<std::unique_ptr<T[]>> blocks_;
  std::vector<BlockAt> by_address_;  // the blocks ordered by address, for position_of
  std::size_t block_size_;
  std::size_t count_ = 0;
  T* next_ = nullptr;  // slot of element count_ within its block
  T* end_ = nullptr;   // end of that block
  // Addresses of the last block entered and of the first block, and the bytes of a block, for
  // the quick test of holds(); 0 and 0 match nothing before the first block exists.
  std::uintptr_t cur_lo_ = 0;
  std::uintptr_t first_lo_ = 0;
  std::uintptr_t span_ = 0;
};

}  // namespace kestrix::ad
