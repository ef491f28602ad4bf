// The per-thread interrupt scopes and their polls.
#include "utils/interrupt.hpp"

#include <cstdlib>
#include <exception>
#include <thread>

#include "utils/threadlocal.hpp"

namespace kestrix::utils {

namespace {

KX_THREAD_LOCAL constinit InterruptScope* t_scope = nullptr;

}  // namespace

InterruptScope::InterruptScope(Check check, void* host) noexcept
    : check_(check), host_(host), previous_(t_scope) {
  t_scope = this;
}

InterruptScope::InterruptScope(const InterruptScope* leader) noexcept
    : leader_(leader), previous_(t_scope) {
  t_scope = this;
}

InterruptScope::~InterruptScope() { t_scope = previous_; }

InterruptScope* InterruptScope::current() noexcept { return t_scope; }

bool InterruptScope::poll() noexcept {
  if (stopped()) return true;
  if (check_ == nullptr || !check_(host_)) return false;
  stop();
  return true;
}

bool InterruptScope::stopped() const noexcept {
  for (const InterruptScope* s = this; s != nullptr; s = s->leader_) {
    if (s->stopped_.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

bool interrupt_requested() noexcept {
  InterruptScope* scope = t_scope;
  return scope != nullptr && scope->poll();
}

Result<void> check_interrupt() {
  if (!interrupt_requested()) return {};
  return std::unexpected(KXError::interrupted());
}

void release_held(std::shared_ptr<const void> held) noexcept {
  try {
    std::thread([held = std::move(held)] {}).detach();
  } catch (const std::exception&) {
    // No thread or no memory to spare: freed here, with the call that holds it.
  }
}

bool stopped_while_freeing() {
  // The C library's allocator keeps small freed blocks aside and merges them with their
  // neighbours all at once when a large block is next asked for or freed: after the millions of
  // small blocks of an archive that one step takes tens of milliseconds, which no question can
  // split. Asking for a large block at each question merges just the blocks freed since the last.
  void* volatile large = std::malloc(std::size_t{1} << 16);
  std::free(large);
  return interrupt_requested();
}

KXError unless_stopped(KXError error) {
  return interrupt_requested() ? KXError::interrupted() : std::move(error);
}

}  // namespace kestrix::utils
