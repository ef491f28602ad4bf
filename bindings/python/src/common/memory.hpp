// Room for the objects a query is about to hand to Python.
#pragma once

#include <cstddef>

namespace kestrix::bindings::common::memory {

// Takes and gives back the memory that n new objects of the module's classes need, so that
// running out of memory is Python's MemoryError here. The binding library records every object
// it makes in a table that it grows inside a function that may not throw: an allocation failure
// there would stop the process, so a query that makes many objects asks first.
void reserve_objects(std::size_t n);

}  // namespace kestrix::bindings::common::memory
