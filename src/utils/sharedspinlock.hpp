// A reader-writer lock of one word for data that is held only for a copy: uncontended, a writer
// takes it with one atomic instruction and releases it with a store, where a pthread lock calls
// into the C library twice. Waiters yield rather than sleep, which suits holds of a few
// nanoseconds and nothing longer. Usable with std::unique_lock and std::shared_lock.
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
  // A plain store: while a writer holds the word, nobody else changes it.
  void unlock() noexcept { state_.store(0, std::memory_order_release); }

  void lock_shared() noexcept {
    // Readers count in steps of two above the writer bit, and only while no writer holds it.
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (seen & kWriter) {
        std::this_thread::yield();
        seen = state_.load(std::memory_order_relaxed);
      } else if (state_.compare_exchange_weak(seen, seen + kReader, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        return;
      }
    }
  }
  void unlock_shared() noexcept { state_.fetch_sub(kReader, std::memory_order_release); }

 private:
  static constexpr std::uint32_t kWriter = 1;
  static constexpr std::uint32_t kReader = 2;
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace kestrix::utils
