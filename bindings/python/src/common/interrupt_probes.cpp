// Probes of `kestrix._testing` for Ctrl-C: a run that receives SIGINT and then fails, as a run
// whose signal comes in a stretch without a poll, or between its last poll and its failure, does.
#include <csignal>
#include <new>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "utils/errors.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_interrupt_probes(nb::module_& testing) {
  // `failure`: "solver" (a native error), "internal" (a violated invariant) or "memory" (an
  // allocation failure); `polled`: whether a poll sees the signal before the failure.
  testing.def(
      "signalled_run",
      [](const std::string& failure, bool polled) {
        interrupt::interruptible([&] {
          std::raise(SIGINT);
          if (polled) (void)utils::check_interrupt();
          if (failure == "solver") {
            errors::unwrap(utils::Result<void>(std::unexpected(utils::KXError::solver(
                "Curve SOFR failed to calibrate: residual 1e-06 for quote 'q' after 200 "
                "Newton steps"))));
          }
          if (failure == "internal") utils::fatal("a violated invariant");
          throw std::bad_alloc();
        });
      },
      nb::arg("failure"), nb::arg("polled"));
}

}  // namespace kestrix::bindings::common::testing
