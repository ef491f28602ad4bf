// Counts the allocations of the calling thread and their bytes, for tests that a loop allocates
// nothing once its working storage has grown, or that its storage grows as it should. It replaces the global allocation functions, so exactly one test
// file of a test binary includes it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kestrix::test_support {
constinit inline thread_local std::size_t t_allocations = 0;
constinit inline thread_local std::size_t t_allocated_bytes = 0;
}  // namespace kestrix::test_support

void* operator new(std::size_t size) {
  ++kestrix::test_support::t_allocations;
  kestrix::test_support::t_allocated_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The non-throwing forms too (temporary buffers of the standard algorithms use them): left to
// the runtime, their memory would come back through the delete below from another allocator.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++kestrix::test_support::t_allocations;
  kestrix::test_support::t_allocated_bytes += size;
  return std::malloc(size == 0 ? 1 : size);
}
// Kept out of line: inlined, the pairing of malloc with free is lost on the compiler's checks.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
