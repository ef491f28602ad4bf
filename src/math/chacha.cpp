// The ChaCha20 block function, the generator's key from its seed by splitmix64, and its refill
// of four blocks at once in vector lanes.
#include "math/chacha.hpp"

#include <bit>

namespace kestrix::math {
namespace {

// Applies add, xor and rotate-left by 16, 12, 8 and 7 to four words of s in place; each step
// depends on the one before it.
inline void quarter_round(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d) noexcept {
  s[a] += s[b];
  s[d] = std::rotl(s[d] ^ s[a], 16);
  s[c] += s[d];
  s[b] = std::rotl(s[b] ^ s[c], 12);
  s[a] += s[b];
  s[d] = std::rotl(s[d] ^ s[a], 8);
  s[c] += s[d];
  s[b] = std::rotl(s[b] ^ s[c], 7);
}

// Each call advances state by a fixed constant and mixes the result, so successive calls give
// successive 64-bit outputs.
std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// Builds the 16-word input from four constant words, the eight key words, the counter and the
// three nonce words.
std::array<std::uint32_t, 16> chacha20_block(const std::array<std::uint32_t, 8>& key,
                                             std::uint32_t counter,
                                             const std::array<std::uint32_t, 3>& nonce) noexcept {
  const std::array<std::uint32_t, 16> input{
      0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u, key[0],  key[1],   key[2],   key[3],
      key[4],      key[5],      key[6],      key[7],      counter, nonce[0], nonce[1], nonce[2]};
  std::array<std::uint32_t, 16> s = input;
  // Each pass is a column round followed by a diagonal round, so ten passes make twenty rounds.
  for (int round = 0; round < 10; ++round) {
    quarter_round(s, 0, 4, 8, 12);
    quarter_round(s, 1, 5, 9, 13);
    quarter_round(s, 2, 6, 10, 14);
    quarter_round(s, 3, 7, 11, 15);
    quarter_round(s, 0, 5, 10, 15);
    quarter_round(s, 1, 6, 11, 12);
    quarter_round(s, 2, 7, 8, 13);
    quarter_round(s, 3, 4, 9, 14);
  }
  // Adding the input back into the mixed state gives the output block.
  for (std::size_t i = 0; i < 16; ++i) s[i] += input[i];
  return s;
}

// Four splitmix64 outputs fill the key, the low half of each before its high half, so equal seeds
// give equal keys.
ChaChaRng::ChaChaRng(std::uint64_t seed) noexcept {
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < 8; i += 2) {
    const std::uint64_t k = splitmix64(state);
    key_[i] = static_cast<std::uint32_t>(k);
    key_[i + 1] = static_cast<std::uint32_t>(k >> 32);
  }
}

// Here the 64-bit block counter is split over words 12 and 13, and words 14 and 15 are zero.
void ChaChaRng::refill() noexcept {
  // Four consecutive blocks side by side, one per vector lane; the words are those of four
  // calls of chacha20_block.
  static_assert(kBlocksPerRefill == 4);
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  // n is only ever 16, 12, 8 or 7, so both shift counts stay within 0 to 31.
  auto rotl = [](Lanes x, int n) { return (x << n) | (x >> (32 - n)); };
  Lanes input[16];
  const std::uint32_t fixed[12] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
                                   key_[0],     key_[1],     key_[2],     key_[3],
                                   key_[4],     key_[5],     key_[6],     key_[7]};
  for (std::size_t w = 0; w < 12; ++w) input[w] = Lanes{fixed[w], fixed[w], fixed[w], fixed[w]};
  Lanes lo{};
  Lanes hi{};
  // The counter is added in 64 bits before it is split, so a carry into the high word is kept; for
  // example, block_counter_ = 8 gives lanes the counters 8, 9, 10 and 11.
  for (std::size_t lane = 0; lane < 4; ++lane) {
    const std::uint64_t counter = block_counter_ + lane;
    lo[lane] = static_cast<std::uint32_t>(counter);
    hi[lane] = static_cast<std::uint32_t>(counter >> 32);
  }
  input[12] = lo;
  input[13] = hi;
  input[14] = Lanes{};
  input[15] = Lanes{};
  Lanes x[16];
  for (std::size_t w = 0; w < 16; ++w) x[w] = input[w];
  auto quarter = [&](int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
  };
  for (int round = 0; round < 10; ++round) {
    quarter(0, 4, 8, 12);
    quarter(1, 5, 9, 13);
    quarter(2, 6, 10, 14);
    quarter(3, 7, 11, 15);
    quarter(0, 5, 10, 15);
    quarter(1, 6, 11, 12);
    quarter(2, 7, 8, 13);
    quarter(3, 4, 9, 14);
  }
  for (std::size_t w = 0; w < 16; ++w) {
    const Lanes out = x[w] + input[w];
    // Lane k's sixteen words go to block_[16k] through block_[16k + 15], so block_ holds the four
    // blocks in counter order.
    for (std::size_t lane = 0; lane < 4; ++lane) block_[lane * 16 + w] = out[lane];
  }
  // Advancing by the four lanes used makes the next refill start at the first counter not yet
  // used.
  block_counter_ += 4;
  index_ = 0;
}

}  // namespace kestrix::math
