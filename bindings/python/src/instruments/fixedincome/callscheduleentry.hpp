// kestrix.CallScheduleEntry and the reader of call schedule items.
#pragma once

#include <nanobind/nanobind.h>

#include "instruments/fixedincome/callschedule.hpp"

namespace kestrix::bindings::pricing::products {

struct CallScheduleEntry {
  ::kestrix::instruments::CallScheduleEntry value;

  // An entry object (copied) or the validated dict form; raises on failure.
  static ::kestrix::instruments::CallScheduleEntry read(nanobind::handle object);
};

}  // namespace kestrix::bindings::pricing::products
