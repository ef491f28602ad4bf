// SipHash (Aumasson and Bernstein), with the round counts as parameters.
#include "utils/siphash.hpp"

#include <array>
#include <bit>

namespace kestrix::utils {

namespace {

// The four words of SipHash state; each message word is xored into v3 before its rounds and into
// v0 after them.
struct State {
  std::uint64_t v0, v1, v2, v3;

  // One SipRound, an add, rotate and xor mix on the pairs (v0, v1) and (v2, v3), crossing the
  // pairs halfway.
  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Reads n bytes, n at most 8, as a little-endian word with missing high bytes zero; bytes 01 02
// give 0x0201.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::span<const std::uint8_t> data) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const std::size_t n = data.size();
  // For n = 13, whole is 8: one full block, then five bytes go into the last block with 13 in its
  // top byte.
  const std::size_t whole = n / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(data.data() + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < compression_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // The last block holds the remaining bytes and the length modulo 256 in its top byte.
  const std::uint64_t last =
      load_le(data.data() + whole, n - whole) | (static_cast<std::uint64_t>(n & 0xff) << 56);
  s.v3 ^= last;
  for (int r = 0; r < compression_rounds; ++r) s.round();
  s.v0 ^= last;
  // Sets finalisation apart from compression before its rounds.
  s.v2 ^= 0xff;
  for (int r = 0; r < finalization_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13_u64(std::uint64_t value) noexcept {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  // Zero keys keep the result the same in every process and run.
  return siphash13(0, 0, bytes);
}

}  // namespace kestrix::utils
