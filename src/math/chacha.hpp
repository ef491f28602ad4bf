// The ChaCha20 block function and the seeded pseudo-random generator built on it for Monte Carlo
// draws: the same 64-bit seed always gives the same stream.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace kestrix::math {

// One 64-byte keystream block as sixteen little-endian words: 20 rounds over the constants, the
// 256-bit key, the 32-bit block counter and the 96-bit nonce, plus the input state.
[[nodiscard]] std::array<std::uint32_t, 16> chacha20_block(
    const std::array<std::uint32_t, 8>& key, std::uint32_t counter,
    const std::array<std::uint32_t, 3>& nonce) noexcept;

class ChaChaRng {
 public:
  using result_type = std::uint64_t;

  // The key is expanded from the seed by SplitMix64; the 64-bit block counter fills the counter
  // word and the first nonce word, so the stream does not repeat within 2^64 blocks. Each output
  // is two consecutive keystream words, the first one low.
  explicit ChaChaRng(std::uint64_t seed) noexcept;

  [[nodiscard]] std::uint64_t next_u64() noexcept {
    if (index_ == kBufferWords) refill();
    const std::uint64_t lo = block_[index_];
    const std::uint64_t hi = block_[index_ + 1];
    index_ += 2;
    return lo | (hi << 32);
  }

  std::uint64_t operator()() noexcept { return next_u64(); }
  static constexpr std::uint64_t min() noexcept { return 0; }
  static constexpr std::uint64_t max() noexcept {
    return std::numeric_limits<std::uint64_t>::max();
  }

 private:
  static constexpr std::size_t kBlocksPerRefill = 4;
  static constexpr std::size_t kBufferWords = 16 * kBlocksPerRefill;
  void refill() noexcept;

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t block_counter_ = 0;
  std::array<std::uint32_t, kBufferWords> block_{};
  std::size_t index_ = kBufferWords;
};

}  // namespace kestrix::math
