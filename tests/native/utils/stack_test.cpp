// Calls with a known amount of stack: a recursion far deeper than the calling thread's stack
// allows completes, on the calling thread, with its result or its exception.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "support/smallstack.hpp"
#include "utils/stack.hpp"

namespace kestrix::utils {
namespace {

// About 1 KiB of stack per level that the compiler cannot fold away.
[[gnu::noinline]] std::size_t descend(std::size_t levels) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(levels);
  if (levels == 0) return frame[0];
  return descend(levels - 1) + 1 + frame[0] * 0;
}

thread_local int t_marker = 0;

TEST(WithStack, DeepRecursionOnASmallThreadKeepsItsThreadAndResult) {
  std::size_t depth = 0;
  int marker_inside = 0;
  std::size_t nested = 0;
  std::string caught;
  test_support::on_thread_with_stack(128 * 1024, [&] {
    t_marker = 7;
    // 4 MiB of recursion on a thread of 128 KiB, twice: the kept stack serves the second call.
    for (int i = 0; i < 2; ++i) {
      depth = with_stack(8u << 20, [&] {
        marker_inside = t_marker;
        // A deep call inside a deep one gets a stack of its own.
        nested = with_stack(8u << 20, [] { return descend(4000); });
        return descend(4000);
      });
    }
    try {
      with_stack(8u << 20, []() -> int { throw std::runtime_error("from below"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  EXPECT_EQ(depth, 4000u);
  EXPECT_EQ(nested, 4000u);
  EXPECT_EQ(marker_inside, 7);
  EXPECT_EQ(caught, "from below");
}

TEST(WithStack, EnoughRoomRunsInPlace) {
  const char* outside = static_cast<const char*>(__builtin_frame_address(0));
  const char* inside = with_stack(1024, [] {
    return static_cast<const char*>(__builtin_frame_address(0));
  });
  // Within a few frames of the caller, not on a stack mapped elsewhere.
  EXPECT_LT(outside - inside, 4096);
  EXPECT_GT(outside - inside, 0);
}

}  // namespace
}  // namespace kestrix::utils
