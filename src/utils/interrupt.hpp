// Stopping long native runs on the caller's request (Ctrl-C in the interpreter), without the
// library knowing its host. The host installs a scope on the calling thread for one call; long
// loops poll it once per path, date or instrument and end with an Interrupted error, leaving
// their state as any failure would. Threads a run starts follow the scope of the thread that
// started them and never ask the host themselves:
//
//   utils::InterruptScope scope(&host_has_pending_signal, host);   // the binding, per call
//   for (std::size_t p = 0; p < n; ++p) {
//     KX_CHECK(utils::check_interrupt());                            // the library, per path
//     ...
//   }
//   if (scope.stopped()) ...   // the run was stopped, whatever it returned
//
// A loop with no error to return (a day count) asks `interrupt_requested` instead and ends early
// with a meaningless result; the run then fails at its next check_interrupt. So that nothing
// built on such a result outlives the run, code that keeps what it built (a cache, a context)
// calls check_interrupt first, and a solver never turns a stopped run into a failure of its own:
// an Interrupted error passes through every search, retry and fallback unchanged.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/errors.hpp"

namespace kestrix::utils {

class InterruptScope {
 public:
  // The host's question, asked only on the thread that installed the scope: true to stop.
  using Check = bool (*)(void* host);

  // A scope asking `check` (none: stopped only by `stop`), installed on the calling thread.
  InterruptScope(Check check, void* host) noexcept;
  // A scope stopped whenever `leader` is, installed on the calling thread: for the threads of a
  // run, which must not ask the host.
  explicit InterruptScope(const InterruptScope* leader) noexcept;
  // Puts back the scope the thread had before.
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // The scope installed on the calling thread, or none.
  [[nodiscard]] static InterruptScope* current() noexcept;

  // Asks the host (when this scope has one) unless a stop is already known; once stopped, a
  // scope stays stopped. Only on the thread that installed the scope.
  bool poll() noexcept;
  // True once this scope or one it follows was stopped.
  [[nodiscard]] bool stopped() const noexcept;
  void stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }

 private:
  Check check_ = nullptr;
  void* host_ = nullptr;
  const InterruptScope* leader_ = nullptr;
  InterruptScope* previous_ = nullptr;
  std::atomic<bool> stopped_{false};
};

// True once the calling thread's scope is stopped (asking its host as `poll` does); a thread
// without a scope is never stopped.
[[nodiscard]] bool interrupt_requested() noexcept;

// An Interrupted error once the calling thread's scope is stopped, else success; a thread
// without a scope is never interrupted. Cheap enough to call once per path.
[[nodiscard]] Result<void> check_interrupt();

// The error of a refusal made from what the run computed: the interruption instead when the run
// was stopped, as the values refused may be what a cut-short computation left.
[[nodiscard]] KXError unless_stopped(KXError error);

// Frees what a stopped run built (a tree read from a large text, the records made of it) on a
// thread of its own, so that the caller gets the interruption at once rather than after freeing
// hundreds of megabytes. Only for plain native data that nothing else refers to. With no thread
// or no memory to spare, it is freed here all the same, and the caller still gets its stop.
void release_held(std::shared_ptr<const void> held) noexcept;
template <class T>
  requires(!std::is_lvalue_reference_v<T>)
void release_apart(T&& garbage) noexcept {
  std::shared_ptr<const T> held;
  try {
    held = std::make_shared<const T>(std::move(garbage));
  } catch (const std::bad_alloc&) {
    return;  // nothing was moved: the caller frees it
  }
  release_held(std::move(held));
}

// Whether the run was stopped, asked between the steps of a long free (see release_polled).
[[nodiscard]] bool stopped_while_freeing();

// Frees a collection that a long run built and no longer needs (the snapshots of an archive)
// here, one element at a time from the last, asking whether the run was stopped after each; once
// it is, the rest goes to release_apart, so that the caller hears of the stop at once. Freed here
// rather than apart: a thread freeing hundreds of megabytes contends for the allocator with
// whatever the caller does next.
template <class T>
void release_polled(std::vector<T>&& items) {
  std::vector<T> held = std::move(items);
  while (!held.empty()) {
    held.pop_back();
    if (!held.empty() && stopped_while_freeing()) {
      release_apart(std::move(held));
      return;
    }
  }
}

// Whether the error is a stopped run, however many contexts wrap it.
[[nodiscard]] inline bool is_interrupted(const KXError& error) noexcept {
  return error.innermost().variant() == ErrorKind::InterruptedErr;
}

}  // namespace kestrix::utils
