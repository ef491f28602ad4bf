// The machine's memory, for runs that size themselves before they allocate.
#pragma once

#include <cstddef>

namespace kestrix::utils {

// The physical memory of the machine in bytes; 0 when the system does not say.
[[nodiscard]] std::size_t physical_memory() noexcept;

}  // namespace kestrix::utils
