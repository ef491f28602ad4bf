// The threads of a parallel run. Every thread the library starts is started here, so that a
// failure on one of them reaches the caller instead of ending the process, and a stop asked of
// the caller reaches all of them.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrix::utils {

// Runs body(w) for w in [0, n) on n threads of its own and returns once all have ended. Each
// thread follows the calling thread's interrupt scope (utils/interrupt.hpp), which the calling
// thread keeps polling while it waits. The first exception escaping a body (an allocation
// failure) stops the other threads and is rethrown here after all have ended; so is a failure
// to start a thread, once the threads already started have ended.
void run_workers(std::size_t n, const std::function<void(std::size_t)>& body);

}  // namespace kestrix::utils
