// A reader-writer lock of one word for data that is held only for a copy: uncontended, taking and
// releasing it is one atomic instruction each, where a pthread lock calls into the C library. Waiters yield rather than sleep, which suits holds of a few nanoseconds and
// nothing longer. Usable with std::unique_lock and std::shared_lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace kestrix::utils {

class SharedSpinLock {
 public:
  SharedSpinLock() = default;
  SharedSpinLock(const SharedSpinLock&) = delete;
  SharedSpinLock& operator=(const SharedSpinLock&) = delete;

  void lock() noexcept {
    std::uint32_t free = 0;
    while (!state_.compare_exchange_weak(free, kWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      free = 0;
      std::this_thread::yield();
    }
  }
  // Clears the writer bit alone: a reader that arrived meanwhile has already counted itself.
  void unlock() noexcept { state_.fetch_sub(kWriter, std::memory_order_release); }

  void lock_shared() noexcept {
    // Readers count in steps of two above the writer bit. One that finds a writer stays counted,
    // so no other writer can enter, and waits for this one to leave.
    if (state_.fetch_add(kReader, std::memory_order_acquire) & kWriter) {
      while (state_.load(std::memory_order_acquire) & kWriter) std::this_thread::yield();
    }
  }
  void unlock_shared() noexcept { state_.fetch_sub(kReader, std::memory_order_release); }

 private:
  static constexpr std::uint32_t kWriter = 1;
  static constexpr std::uint32_t kReader = 2;
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace kestrix::utils
