#include "utils/interrupt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "support/interrupt.hpp"
#include "support/result.hpp"
#include "utils/workers.hpp"

namespace kestrix::utils {
namespace {

using Host = test_support::StoppingHost;

// Polls until stopped, for at most ten seconds; true when it was stopped.
bool wait_for_stop() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!check_interrupt()) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(CheckInterrupt, StopsOnceTheHostAsksAndStaysStopped) {
  EXPECT_OK(check_interrupt());  // no scope: never interrupted
  Host host{3};
  {
    InterruptScope scope(&Host::check, &host);
    EXPECT_OK(check_interrupt());
    EXPECT_OK(check_interrupt());
    {
      InterruptScope inner(nullptr, nullptr);  // replaces the outer scope while it lives
      EXPECT_OK(check_interrupt());
      EXPECT_EQ(host.asked, 2);
    }
    const Result<void> stopped = check_interrupt();
    EXPECT_ERR(stopped, InterruptedErr, "run stopped at the caller's request");
    EXPECT_FALSE(check_interrupt());
    EXPECT_EQ(host.asked, 3);  // a stopped scope does not ask again
    EXPECT_TRUE(scope.stopped());
  }
  EXPECT_OK(check_interrupt());
}

TEST(RunWorkers, FirstExceptionStopsTheOthersAndReachesTheCaller) {
  Host host{1 << 30};  // the caller's host never asks to stop
  InterruptScope scope(&Host::check, &host);
  std::atomic<int> stopped{0};
  EXPECT_THROW(run_workers(4,
                           [&](std::size_t w) {
                             if (w == 2) throw std::bad_alloc();
                             if (wait_for_stop()) ++stopped;
                           }),
               std::bad_alloc);
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_FALSE(scope.stopped());  // a failing thread is no interruption of the caller
}

TEST(RunWorkers, CallerPollsItsHostWhileTheThreadsWork) {
  Host host{3};
  InterruptScope scope(&Host::check, &host);
  std::atomic<int> stopped{0};
  run_workers(3, [&](std::size_t) {
    if (wait_for_stop()) ++stopped;
  });
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_TRUE(scope.stopped());
  EXPECT_EQ(host.asked, 3);  // only the calling thread asks its host
}

}  // namespace
}  // namespace kestrix::utils
