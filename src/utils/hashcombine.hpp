// Folds one more hash into a running seed: the hashes of composite keys, valid within one run.
#pragma once

#include <cstdint>

namespace kestrix::utils {

constexpr void hash_combine(std::uint64_t& seed, std::uint64_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace kestrix::utils
