// Ctrl-C for the module's long native runs. For the duration of one public call the library's
// polls on the calling thread ask the interpreter for pending signals (the calling thread holds
// the interpreter; the run's own threads only follow it). When a signal handler raises
// (KeyboardInterrupt for Ctrl-C), the run stops and that exception is raised in place of
// whatever the run returned or threw, so an interruption never reads as a failure of the input;
// a run that fails asks once more, for a signal that came after its last poll:
//
//   return interrupt::interruptible([&] { return to_dict(errors::unwrap(run(...))); });
//
// Walks between Python objects and records have no unit of work of their own: they count the
// items of each container they enter with `tick`, which asks the interpreter every so many items.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "utils/interrupt.hpp"

namespace kestrix::bindings::common::interrupt {

namespace nb = nanobind;

// The exception for an interrupted run: what the signal handler of the innermost interruptible
// call on this thread raised, else a new KeyboardInterrupt. Never fails.
nb::object pending() noexcept;

// Whether the innermost interruptible call on this thread is stopped, asking the interpreter
// for pending signals first; false outside such a call.
bool stopped_now() noexcept;

// A container of `items` entered by a walk between Python objects and records: once a thousand
// or so items have been counted on this thread since the last time, asks whether the innermost
// interruptible call is stopped and, when it is, raises its exception. Counted per container
// rather than per item, so that the walk pays one call for all of a container's items. Outside
// such a call it does nothing.
void tick(std::size_t items);

// The interrupt scope of one call on the calling thread.
class Signals {
 public:
  Signals() noexcept;
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  [[nodiscard]] bool stopped() const noexcept { return scope_.stopped(); }
  // Asks the interpreter unless a stop is already known.
  bool poll() noexcept { return scope_.poll(); }
  // Raises the signal handler's exception.
  [[noreturn]] void raise() const;

 private:
  friend nb::object pending() noexcept;
  friend bool stopped_now() noexcept;
  friend void tick(std::size_t items);
  static bool check(void* self);

  nb::object exception_;
  Signals* previous_;
  std::size_t ticks_ = 0;  // items counted by `tick` since its last poll
  utils::InterruptScope scope_;
};

// run() with Ctrl-C reaching it; see the top of this file.
template <class Run>
auto interruptible(Run&& run) -> decltype(run()) {
  using R = decltype(run());
  Signals signals;
  if constexpr (std::is_void_v<R>) {
    try {
      run();
    } catch (...) {
      if (!signals.poll()) throw;
    }
    if (signals.stopped()) signals.raise();
  } else {
    std::optional<R> out;
    try {
      out.emplace(run());
    } catch (...) {
      if (!signals.poll()) throw;
    }
    if (signals.stopped()) signals.raise();
    return std::move(*out);
  }
}

}  // namespace kestrix::bindings::common::interrupt
