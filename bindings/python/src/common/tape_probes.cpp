// Probes of `kestrix._testing` for the calling thread's tape: whether it records and how many
// nodes it holds, so lifecycle tests can see what entries, exits and evaluations leave behind.
#include <nanobind/nanobind.h>

#include "ad/dual.hpp"
#include "ad/tape.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_tape_probes(nb::module_& testing) {
  testing.def("tape_state",
              []() { return nb::make_tuple(ad::Tape::is_recording_fwd(), ad::Tape::len_fwd()); });
  testing.def(
      "tape_leaf", [](double value) { return ad::Tape::new_leaf(value).value(); },
      nb::arg("value"));
}

}  // namespace kestrix::bindings::common::testing
