// The entry of the extension module. NB_MODULE returns the module definition for multi-phase
// initialisation; its execution slot runs the module function.
#include <nanobind/nanobind.h>

#include "common/errors.hpp"
#include "lib/module.hpp"
#include "utils/threadlocal.hpp"

namespace nb = nanobind;

NB_MODULE(kestrix, m) {
  // Class objects, enumeration members and the exception base class live for the whole process
  // on purpose; they are not leaks.
  nb::set_leak_warnings(false);
  // The importing thread takes the C++ runtime's state for its first exception now, while memory
  // is there, rather than when a call of its first runs out (see utils/threadlocal.hpp).
  kestrix::utils::take_runtime_thread_state();
  nb::setattr(m, "__doc__", nb::str(""));
  kestrix::bindings::common::errors::install_translator();
  kestrix::bindings::kestrix(m);
}
