// System calls on files, made as the host's own I/O makes them. A path holding a NUL is refused:
// the system would read it only up to the NUL, and open another file. A call that a signal
// interrupts before it did anything (EINTR) is made again once the host has run its handlers,
// so a handler that only records the signal never fails a reading; a handler that stops the run
// ends the call with the interruption:
//
//   KX_CHECK(utils::check_path(path));
//   KX_TRY(file, utils::retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY); }));
//   if (file < 0) ...   // the call's own failure, errno as the call left it
#pragma once

#include <cerrno>
#include <string_view>

#include "utils/errors.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::utils {

// An io error "embedded null byte in path" when the path holds a NUL, else success.
[[nodiscard]] Result<void> check_path(std::string_view path);

// What `call` returns (a system call's result: -1 with errno set on a failure), made again while
// a signal interrupts it and check_interrupt lets the run go on; once the run is stopped, the
// Interrupted error. A thread without an interrupt scope retries until the call is not
// interrupted, as with handlers installed to restart calls.
template <class Call>
[[nodiscard]] auto retry_interrupted(Call&& call) -> Result<decltype(call())> {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
    KX_CHECK(check_interrupt());
  }
}

}  // namespace kestrix::utils
