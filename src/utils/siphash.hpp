// SipHash with a chosen number of compression and finalisation rounds. SipHash-1-3 with zero
// keys gives the module's hashes that must be the same in every process and run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrix::utils {

// SipHash-c-d of `data` under the 128-bit key (k0, k1), k0 holding the first eight key bytes
// read little-endian.
[[nodiscard]] std::uint64_t siphash(int compression_rounds, int finalization_rounds,
                                    std::uint64_t k0, std::uint64_t k1,
                                    std::span<const std::uint8_t> data) noexcept;

[[nodiscard]] inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                                             std::span<const std::uint8_t> data) noexcept {
  return siphash(1, 3, k0, k1, data);
}

[[nodiscard]] inline std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1,
                                             std::span<const std::uint8_t> data) noexcept {
  return siphash(2, 4, k0, k1, data);
}

// SipHash-1-3 with zero keys of the eight little-endian bytes of `value`.
[[nodiscard]] std::uint64_t siphash13_u64(std::uint64_t value) noexcept;

}  // namespace kestrix::utils
