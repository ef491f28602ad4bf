// A caller that asks its run to stop from its `stop_at`-th question on, for the interrupt scope
// of a test:
//   test_support::StoppingHost host{3};
//   utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
//   EXPECT_ERR(solve(), InterruptedErr, "run stopped at the caller's request");
#pragma once

namespace kestrix::test_support {

struct StoppingHost {
  int stop_at = 0;
  int asked = 0;
  static bool check(void* self) {
    auto* host = static_cast<StoppingHost*>(self);
    return ++host->asked >= host->stop_at;
  }
};

}  // namespace kestrix::test_support
