// Shared pieces of the enumeration classes.
#include "common/enums.hpp"

namespace kestrix::bindings::common::enums::detail {

std::string invalid_name_detail(std::string_view class_name, std::string_view text,
                                const std::string_view* names, std::size_t count) {
  std::string out = "invalid ";
  out += class_name;
  out += " '";
  out += text;
  out += "' (expected one of: ";
  for (std::size_t i = 0; i < count; ++i) {
    // A separator goes before every name but the first; with a count of zero the text ends
    // "(expected one of: )".
    if (i) out += ", ";
    out += names[i];
  }
  out += ")";
  return out;
}

std::int64_t position_hash(std::uint8_t position) noexcept {
  const auto h = static_cast<std::int64_t>(utils::siphash13_u64(position));
  // CPython reserves -1 as the error return of a hash function, so a hash of -1 cannot be returned
  // as is.
  return h == -1 ? -2 : h;
}

}  // namespace kestrix::bindings::common::enums::detail
