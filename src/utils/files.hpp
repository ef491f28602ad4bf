// System calls on files, made as the host's own I/O makes them. A path holding a NUL is refused:
// the system would read it only up to the NUL, and open another file.
#pragma once

#include <string_view>

#include "utils/errors.hpp"

namespace kestrix::utils {

// An io error "embedded null byte in path" when the path holds a NUL, else success.
[[nodiscard]] Result<void> check_path(std::string_view path);

}  // namespace kestrix::utils
