// Trimming of Unicode white space at both ends of a UTF-8 text.
#pragma once

#include <string_view>

namespace kestrix::currencies {

// Removes every leading and trailing character with the Unicode White_Space property; the
// text is read as UTF-8 and bytes that do not form such a character are kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace kestrix::currencies
