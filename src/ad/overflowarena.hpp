// Storage for the children that do not fit into a tape node: runs of entries in blocks that
// stay allocated across rewinds, so repeated recordings of wide formulas stop allocating.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "ad/forward.hpp"

namespace kestrix::ad {

struct TapeNode;

// A child of a node whose children do not fit inline: its node and its first-order partial, in
// recording order.
struct OverflowChild {
  TapeNode* node;
  double partial;
};

// A child of a node recorded while the tape carries forward directions: its node and its
// four-component partial.
struct WideChild {
  TapeNode* node;
  Fwd2 partial;
};

template <class Child>
class OverflowArena {
 public:
  static constexpr std::size_t kBlockSize = 4096;

  // Where the next run starts; a rewind returns to a position taken earlier.
  struct Position {
    std::size_t block = 0;
    std::size_t used = 0;
  };

  OverflowArena() = default;
  OverflowArena(const OverflowArena&) = delete;
  OverflowArena& operator=(const OverflowArena&) = delete;

  // Appends c to the run of len entries starting at run (none when len is 0) and returns the
  // run's start. A run stays contiguous: when it does not end at the arena's end or its block
  // is full, it moves to fresh space at the end.
  Child* extend(Child* run, std::size_t len, const Child& c) {
    if (len > 0 && used_ < capacity() && run + len == end()) [[likely]] {
      blocks_[block_].data[used_++] = c;
      return run;
    }
    return relocate(run, len, c);
  }
  // A new run at the end: the len entries at `from` (anywhere), then c.
  Child* relocate(const Child* from, std::size_t len, const Child& c) {
    Child* fresh = reserve(len + 1);
    std::copy(from, from + len, fresh);
    fresh[len] = c;
    return fresh;
  }

  // Gives back a run of len entries when it is the last one.
  void drop(const Child* run, std::size_t len) {
    if (len > 0 && run + len == end()) used_ -= len;
  }

  // n contiguous entries at the end, in the current block when they fit, else at the start of
  // the next one; blocks past the current one hold nothing live, so a too small one is replaced.
  Child* reserve(std::size_t n) {
    if (used_ + n > capacity()) {
      if (block_ < blocks_.size()) ++block_;
      used_ = 0;
      // A long run that keeps outgrowing its block doubles it, so moving it stays linear.
      const std::size_t cap = std::max(kBlockSize, 2 * n);
      if (block_ == blocks_.size()) {
        blocks_.push_back(Block{std::make_unique_for_overwrite<Child[]>(cap), cap});
      } else if (blocks_[block_].capacity < n) {
        blocks_[block_] = Block{std::make_unique_for_overwrite<Child[]>(cap), cap};
      }
    }
    Child* p = blocks_[block_].data.get() + used_;
    used_ += n;
    return p;
  }

  [[nodiscard]] Position position() const { return Position{block_, used_}; }
  void rewind_to(Position p) {
    block_ = p.block;
    used_ = p.used;
  }
  [[nodiscard]] std::size_t block_count() const { return blocks_.size(); }

 private:
  struct Block {
    std::unique_ptr<Child[]> data;
    std::size_t capacity;
  };

  [[nodiscard]] std::size_t capacity() const {
    return block_ < blocks_.size() ? blocks_[block_].capacity : 0;
  }
  [[nodiscard]] const Child* end() const {
    return block_ < blocks_.size() ? blocks_[block_].data.get() + used_ : nullptr;
  }

  std::vector<Block> blocks_;
  std::size_t block_ = 0;  // the block holding the arena's end
  std::size_t used_ = 0;   // entries in use in that block
};

}  // namespace kestrix::ad
