// A thread's states: one per thread, released when the thread ends in the reverse order of their
// first use, as thread_local destructors are, a state made during the releases included.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "utils/threadlocal.hpp"

namespace kestrix::utils {
namespace {

std::mutex g_log_mutex;
std::vector<int> g_released;

// Logs its number when released.
template <int N>
struct Mark {
  int uses = 0;
  ~Mark();
};

KX_THREAD_LOCAL constinit ThreadState<Mark<1>> t_first;
KX_THREAD_LOCAL constinit ThreadState<Mark<2>> t_second;
KX_THREAD_LOCAL constinit ThreadState<Mark<3>> t_third;
// Made by the release of Mark<3>, after every other state of its thread.
KX_THREAD_LOCAL constinit ThreadState<Mark<4>> t_late;

template <int N>
Mark<N>::~Mark() {
  if constexpr (N == 3) ++t_late.get().uses;
  const std::lock_guard lock(g_log_mutex);
  g_released.push_back(N * 10 + uses);
}

static_assert(std::is_trivially_destructible_v<ThreadState<Mark<1>>>,
              "the C library registers nothing for a state");

TEST(ThreadState, ReleasedAtThreadEndInReverseOrderOfFirstUse) {
  g_released.clear();
  std::thread([] {
    ++t_second.get().uses;
    ++t_first.get().uses;
    ++t_third.get().uses;
    // The same state on its next use.
    ++t_second.get().uses;
    EXPECT_EQ(&t_first.get(), &t_first.get());
  }).join();
  // Each number with its thread's count of uses; Mark<4> made while Mark<3> was released goes
  // right after it.
  EXPECT_EQ(g_released, (std::vector<int>{31, 41, 11, 22}));
}

TEST(ThreadState, EachThreadHasItsOwn) {
  g_released.clear();
  const Mark<1>* mine = &t_first.get();
  const Mark<1>* other = nullptr;
  std::thread([&] {
    other = &t_first.get();
    ++t_first.get().uses;
  }).join();
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine->uses, 0);
  // Only the ended thread's state was released; this thread's lives on.
  EXPECT_EQ(g_released, (std::vector<int>{11}));
}

}  // namespace
}  // namespace kestrix::utils
