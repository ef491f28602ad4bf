// ASCII letter case, as the name readers fold it: only A-Z and a-z change, every other byte
// (UTF-8 sequences included) stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kestrix::utils {

[[nodiscard]] constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr char ascii_upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] inline std::string ascii_uppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

namespace detail {
template <char (*Fold)(char) noexcept, class F>
auto with_folded(std::string_view text, F&& f) {
  char buffer[128];
  if (text.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = Fold(text[i]);
    return std::forward<F>(f)(std::string_view(buffer, text.size()));
  }
  std::string folded(text);
  for (char& c : folded) c = Fold(c);
  return std::forward<F>(f)(std::string_view(folded));
}
}  // namespace detail

// Call f with the lower-cased (upper-cased) text, kept on the stack when it is short.
template <class F>
auto with_ascii_lowered(std::string_view text, F&& f) {
  return detail::with_folded<ascii_lower>(text, std::forward<F>(f));
}
template <class F>
auto with_ascii_uppered(std::string_view text, F&& f) {
  return detail::with_folded<ascii_upper>(text, std::forward<F>(f));
}

// Whether the two texts are the same but for ASCII letter case.
[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view a,
                                                        std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kestrix::utils
