// The one-word reader-writer lock: writers exclude everyone, readers exclude writers only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "utils/sharedspinlock.hpp"

namespace kestrix::utils {
namespace {

TEST(SharedSpinLock, WritersExcludeEveryoneAndReadersSeeWholeWrites) {
  SharedSpinLock lock;
  // Two halves written apart: a reader between the two stores would see them differ, and a
  // writer overlapping another would lose increments.
  long first = 0;
  long second = 0;
  std::atomic<bool> torn = false;
  constexpr int kWrites = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        const std::unique_lock guard(lock);
        const long next = first + 1;
        first = next;
        second = next;
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        const std::shared_lock guard(lock);
        if (first != second) torn = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(first, 3L * kWrites);
  EXPECT_EQ(second, 3L * kWrites);
}

TEST(SharedSpinLock, ReadersShareAndAWriterWaitsForThem) {
  SharedSpinLock lock;
  lock.lock_shared();
  lock.lock_shared();  // a second reader enters beside the first
  std::atomic<bool> written = false;
  std::thread writer([&] {
    const std::unique_lock guard(lock);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(written);
  lock.unlock_shared();
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace kestrix::utils
