// The check of a path handed to the system.
#include "utils/files.hpp"

namespace kestrix::utils {

Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(KXError::io("embedded null byte in path"));
  }
  return {};
}

}  // namespace kestrix::utils
