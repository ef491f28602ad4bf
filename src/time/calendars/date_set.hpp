// A date table as one bit per day: a 32-bit mask per month of the years the table spans, built
// at compile time from the sorted date numbers. A lookup is one load instead of a binary search,
// for the calendars that ask a table on every date (China, South Korea).
#pragma once

#include <array>
#include <cstdint>

#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars {

template <const auto& Table>
struct DateSet {
  static constexpr std::int32_t kFirstYear = static_cast<std::int32_t>(Table.front() / 10000);
  static constexpr std::int32_t kLastYear = static_cast<std::int32_t>(Table.back() / 10000);
  static constexpr auto kMasks = [] {
    std::array<std::uint32_t, static_cast<std::size_t>(kLastYear - kFirstYear + 1) * 12> masks{};
    for (std::uint32_t n : Table) {
      const auto year = static_cast<std::int32_t>(n / 10000);
      masks[static_cast<std::size_t>(year - kFirstYear) * 12 + n / 100 % 100 - 1] |= 1u
                                                                                     << (n % 100);
    }
    return masks;
  }();

  [[nodiscard]] static bool contains(const Day& x) noexcept {
    if (x.year < kFirstYear || x.year > kLastYear) return false;
    return ((kMasks[static_cast<std::size_t>(x.year - kFirstYear) * 12 + x.month - 1] >> x.day) &
            1u) != 0;
  }
};

}  // namespace kestrix::time::calendars
