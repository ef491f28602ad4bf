// The interpreter's pending signals as the library's interrupt check.
#include "common/interrupt.hpp"

#include "common/errors.hpp"
#include "utils/threadlocal.hpp"

namespace kestrix::bindings::common::interrupt {

namespace {

KX_THREAD_LOCAL constinit Signals* t_innermost = nullptr;

// An item costs a tenth of a microsecond or more and a poll a few tens of nanoseconds: a stop is
// seen within a fraction of a millisecond for a negligible share of the walk.
constexpr std::size_t kItemsPerPoll = 1024;

nb::object keyboard_interrupt() noexcept {
  PyObject* exc = PyObject_CallNoArgs(PyExc_KeyboardInterrupt);
  if (!exc) PyErr_Clear();
  return nb::steal(exc);
}

}  // namespace

Signals::Signals() noexcept : previous_(t_innermost), scope_(&Signals::check, this) {
  t_innermost = this;
}

Signals::~Signals() { t_innermost = previous_; }

bool Signals::check(void* self) {
  // Runs the handlers of signals that arrived since the last call; most do not raise.
  if (PyErr_CheckSignals() == 0) return false;
  try {
    const nb::python_error raised;  // takes the exception out of the interpreter
    static_cast<Signals*>(self)->exception_ = nb::borrow(raised.value());
  } catch (...) {
    // Kept or not, the run stops; without it a plain KeyboardInterrupt stands in.
    if (PyErr_Occurred()) PyErr_Clear();
  }
  return true;
}

void Signals::raise() const {
  errors::raise(exception_.is_valid() ? exception_ : keyboard_interrupt());
}

bool stopped_now() noexcept { return t_innermost != nullptr && t_innermost->poll(); }

void tick(std::size_t items) {
  Signals* signals = t_innermost;
  if (signals == nullptr || (signals->ticks_ += items) < kItemsPerPoll) return;
  signals->ticks_ = 0;
  if (signals->poll()) signals->raise();
}

nb::object pending() noexcept {
  if (t_innermost != nullptr && t_innermost->exception_.is_valid()) return t_innermost->exception_;
  return keyboard_interrupt();
}

}  // namespace kestrix::bindings::common::interrupt
