// Trimming of Unicode white space at both ends of a UTF-8 text.
#include "currencies/whitespace.hpp"

#include <cstddef>
#include <cstdint>

namespace kestrix::currencies {
namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::uint8_t byte_at(std::string_view text, std::size_t i) noexcept {
  return static_cast<std::uint8_t>(text[i]);
}

// Length of the white-space character starting at `i`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i) noexcept {
  const std::uint8_t b0 = byte_at(text, i);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  if ((b0 & 0xE0) == 0xC0 && i + 1 < text.size()) {
    const char32_t c = (char32_t{b0} & 0x1F) << 6 | (char32_t{byte_at(text, i + 1)} & 0x3F);
    return (byte_at(text, i + 1) & 0xC0) == 0x80 && is_white_space(c) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && i + 2 < text.size()) {
    const std::uint8_t b1 = byte_at(text, i + 1);
    const std::uint8_t b2 = byte_at(text, i + 2);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    const char32_t c =
        (char32_t{b0} & 0x0F) << 12 | (char32_t{b1} & 0x3F) << 6 | (char32_t{b2} & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// Start of the last character of `text` (a lead byte, skipping at most three continuation bytes).
std::size_t last_char_start(std::string_view text) noexcept {
  std::size_t i = text.size() - 1;
  for (int k = 0; k < 3 && i > 0 && (byte_at(text, i) & 0xC0) == 0x80; ++k) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::size_t n = white_space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    const std::size_t n = white_space_at(text, start);
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace kestrix::currencies
