// Room for the objects a query is about to hand to Python.
#include "common/memory.hpp"

#include <new>

namespace kestrix::bindings::common::memory {

namespace {
// Per object: the object itself (about 64 bytes with its collector header), its list slot, and
// its share of the instance table, whose growth briefly holds the old and the new table
// (at most 4 slots of 16 bytes per entry at the table's lowest load).
constexpr std::size_t kBytesPerObject = 64 + 8 + 2 * 4 * 16;
// Fewer objects than this fit in what the interpreter keeps at hand anyway.
constexpr std::size_t kAlwaysRoom = 1024;
}  // namespace

void reserve_objects(std::size_t n) {
  if (n < kAlwaysRoom) return;
  if (n > static_cast<std::size_t>(-1) / kBytesPerObject) throw std::bad_alloc();
  // Thrown here, in a bound function, a failure becomes MemoryError. A direct call of the
  // allocation function, which the compiler may not leave out as it may a new-expression.
  void* volatile probe = ::operator new(n* kBytesPerObject);
  ::operator delete(probe);
}

}  // namespace kestrix::bindings::common::memory
