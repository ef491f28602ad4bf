// The C++ runtime's per-thread state, taken ahead of a thread's first throw.
#include "utils/threadlocal.hpp"

#include <exception>

namespace kestrix::utils {

void take_runtime_thread_state() {
  // Volatile: the call is declared free of effects, and would otherwise be left out.
  const volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
}

}  // namespace kestrix::utils
