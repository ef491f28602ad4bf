// The machine's physical memory from the system's page counts.
#include "utils/memory.hpp"

#include <unistd.h>

namespace kestrix::utils {

std::size_t physical_memory() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
}

}  // namespace kestrix::utils
