/*
 * Checks check_path, which refuses any path holding a NUL byte, and retry_interrupted, which
 * repeats a call that fails with EINTR. Retrying ends when the call returns a result, fails with
 * another errno, or, inside an InterruptScope, when the scope's host asks the run to stop. Call
 * plays the system call, and each table row gives the expected outcome and call count.
 */
#include "utils/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "support/interrupt.hpp"
#include "support/result.hpp"

namespace kestrix::utils {
namespace {

using Host = test_support::StoppingHost;
using namespace std::string_view_literals;

TEST(CheckPath, RefusesANulWherever) {
  EXPECT_OK(check_path("archive.json"));
  EXPECT_OK(check_path(""));
  // The sv literals keep the embedded NUL and the bytes after it; an empty path is accepted.
  for (const std::string_view path : {"archive.json\0-not-this"sv, "archive.json\0"sv, "\0"sv}) {
    EXPECT_ERR(check_path(path), IoErr, "embedded null byte in path");
  }
}

// A system call that a signal interrupts `interruptions` times, then returns `result` (setting
// errno to `error` when it fails).
struct Call {
  int interruptions;
  int result;
  int error = 0;
  int calls = 0;
  int operator()() {
    ++calls;
    errno = calls <= interruptions ? EINTR : error;
    return calls <= interruptions ? -1 : result;
  }
};

struct RetryCase {
  const char* name;
  int stop_at;  // the host's question that stops the run; 0: no scope
  Call call;
  int returned;  // -1: a failure with call.error as errno; -2: the run stopped
  int calls;
};

// Far above any row's interruption count, so the host never stops the run.
constexpr int kNever = 1 << 30;

// Here the host is asked once per interruption: stop_at 3 with five interruptions stops after the
// third call, and a plain failure comes back at once as -1 with its errno.
const RetryCase kRetries[] = {
    {"done", 0, {0, 7}, 7, 1},
    {"failed_is_not_retried", 0, {0, -1, ENOENT}, -1, 1},
    {"interrupted_without_scope_retried", 0, {3, 7}, 7, 4},
    {"interrupted_while_the_run_goes_on_retried", kNever, {3, 0}, 0, 4},
    {"interrupted_then_failed", kNever, {2, -1, EACCES}, -1, 3},
    {"stopped_at_the_first_interruption", 1, {3, 7}, -2, 1},
    {"stopped_at_a_later_interruption", 3, {5, 7}, -2, 3},
};

class RetryInterrupted : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryInterrupted, MakesTheCallAgainUntilTheRunStops) {
  RetryCase c = GetParam();
  Host host{c.stop_at};
  Result<int> result = 0;
  if (c.stop_at == 0) {
    result = retry_interrupted(c.call);
  } else {
    InterruptScope scope(&Host::check, &host);
    result = retry_interrupted(c.call);
  }
  // errno is saved before the checks below can change it.
  const int error = errno;
  if (c.returned == -2) {
    EXPECT_ERR(result, InterruptedErr, "run stopped at the caller's request");
  } else {
    ASSERT_OK(result);
    EXPECT_EQ(*result, c.returned);
    if (c.returned == -1) {
      EXPECT_EQ(error, c.call.error);
    }
  }
  EXPECT_EQ(c.call.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Rows, RetryInterrupted, ::testing::ValuesIn(kRetries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix::utils
