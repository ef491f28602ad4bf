#include "math/chacha.hpp"

#include <bit>

namespace kestrix::math {
namespace {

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

std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::array<std::uint32_t, 16> chacha20_block(const std::array<std::uint32_t, 8>& key, std::uint32_t counter,
                                             const std::array<std::uint32_t, 3>& nonce) noexcept {
  const std::array<std::uint32_t, 16> input{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
                                            key[0],      key[1],      key[2],      key[3],
                                            key[4],      key[5],      key[6],      key[7],
                                            counter,     nonce[0],    nonce[1],    nonce[2]};
  std::array<std::uint32_t, 16> s = input;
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
  for (std::size_t i = 0; i < 16; ++i) s[i] += input[i];
  return s;
}

ChaChaRng::ChaChaRng(std::uint64_t seed) noexcept {
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < 8; i += 2) {
    const std::uint64_t k = splitmix64(state);
    key_[i] = static_cast<std::uint32_t>(k);
    key_[i + 1] = static_cast<std::uint32_t>(k >> 32);
  }
}

void ChaChaRng::refill() noexcept {
  block_ = chacha20_block(key_, static_cast<std::uint32_t>(block_counter_),
                          {static_cast<std::uint32_t>(block_counter_ >> 32), 0u, 0u});
  ++block_counter_;
  index_ = 0;
}

}  // namespace kestrix::math
