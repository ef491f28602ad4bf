// Test bodies run on a thread with a given stack, for checks that deep inputs fit the small
// stacks user threads are often started with:
//   test_support::on_thread_with_stack(test_support::kSmallStack, [&] { ... });
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace kestrix::test_support {

// A small user thread's stack: 1 MiB. Sanitizers and unoptimised builds keep frames several times
// larger, so those builds give such a thread more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
inline constexpr std::size_t kSmallStack = std::size_t{8} << 20;
#else
inline constexpr std::size_t kSmallStack = std::size_t{1} << 20;
#endif

// Runs body on a new thread whose stack is `bytes` and waits for it.
inline void on_thread_with_stack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto entry = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace kestrix::test_support
