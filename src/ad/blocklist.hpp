// Arena of fixed-size blocks whose elements never move once stored, so that other
// elements and numbers can refer to them by plain pointer.
#pragma once

#include <cstddef>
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
    if (next_ == end_) [[unlikely]]
      enter_block();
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

 private:
  // Points the cursor at the slot of element count_, allocating its block when every block is
  // full. Called once per block, so appending costs no division; kept out of line so that the
  // append inlined into every recording stays a few instructions without saved registers.
  [[gnu::noinline, gnu::cold]] void enter_block() {
    const std::size_t b = count_ / block_size_;
    if (b >= blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<T[]>(block_size_));
    next_ = blocks_[b].get() + count_ % block_size_;
    end_ = blocks_[b].get() + block_size_;
  }

  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t block_size_;
  std::size_t count_ = 0;
  T* next_ = nullptr;  // slot of element count_ within its block
  T* end_ = nullptr;   // end of that block
};

}  // namespace kestrix::ad
