// Probes of `kestrix._testing` that make chosen allocations fail, so that a test can run a call
// out of memory at each of its allocations in turn. Python's: CPython's allocators of the three
// domains are wrapped, and allocation k (counted from 0 after `set_nomemory`, frees not counted)
// returns NULL exactly when start <= k < stop (stop <= 0: no end). The module's own C++ heap:
// operator new is replaced in a build with the probes, and allocation k made on the thread that
// called `set_native_nomemory` throws std::bad_alloc under the same rule.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <nanobind/nanobind.h>

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

namespace allocation_failure {

constexpr PyMemAllocatorDomain kDomains[] = {PYMEM_DOMAIN_RAW, PYMEM_DOMAIN_MEM, PYMEM_DOMAIN_OBJ};

// One saved allocator per domain, the hook's context pointing at it. The counter is atomic
// because the raw domain is also used without the GIL, by the module's worker threads too.
PyMemAllocatorEx saved[3];
bool installed = false;
std::atomic<long long> count{0};
long long start = 0;
long long stop = 0;

bool fails() {
  long long k = count.fetch_add(1, std::memory_order_relaxed);
  return k >= start && (stop <= 0 || k < stop);
}

void* hook_malloc(void* context, size_t size) {
  if (fails()) return nullptr;
  auto* allocator = static_cast<PyMemAllocatorEx*>(context);
  return allocator->malloc(allocator->ctx, size);
}

void* hook_calloc(void* context, size_t count_of, size_t size) {
  if (fails()) return nullptr;
  auto* allocator = static_cast<PyMemAllocatorEx*>(context);
  return allocator->calloc(allocator->ctx, count_of, size);
}

void* hook_realloc(void* context, void* pointer, size_t size) {
  if (fails()) return nullptr;
  auto* allocator = static_cast<PyMemAllocatorEx*>(context);
  return allocator->realloc(allocator->ctx, pointer, size);
}

void hook_free(void* context, void* pointer) {
  auto* allocator = static_cast<PyMemAllocatorEx*>(context);
  allocator->free(allocator->ctx, pointer);
}

void set_nomemory(long long first, long long end) {
  start = first;
  stop = end;
  count.store(0, std::memory_order_relaxed);
  if (installed) return;
  for (int i = 0; i < 3; ++i) {
    PyMem_GetAllocator(kDomains[i], &saved[i]);
    PyMemAllocatorEx hook{&saved[i], hook_malloc, hook_calloc, hook_realloc, hook_free};
    PyMem_SetAllocator(kDomains[i], &hook);
  }
  installed = true;
}

void remove_mem_hooks() {
  if (!installed) return;
  for (int i = 0; i < 3; ++i) PyMem_SetAllocator(kDomains[i], &saved[i]);
  installed = false;
}

}  // namespace allocation_failure

namespace native_allocation_failure {

// Only the arming thread counts, so that a run counts the same allocations every time whatever
// the threads it starts do meanwhile.
std::atomic<bool> armed{false};
pthread_t thread;
long long count = 0;
long long start = 0;
long long stop = 0;

bool fails() {
  if (!armed.load(std::memory_order_relaxed) || !pthread_equal(pthread_self(), thread))
    return false;
  long long k = count++;
  return k >= start && (stop <= 0 || k < stop);
}

void set_native_nomemory(long long first, long long end) {
  start = first;
  stop = end;
  count = 0;
  thread = pthread_self();
  armed.store(true, std::memory_order_relaxed);
}

// The number of allocations counted since `set_native_nomemory`.
long long remove_native_nomemory() {
  armed.store(false, std::memory_order_relaxed);
  return count;
}

}  // namespace native_allocation_failure

void add_allocation_probes(nb::module_& testing) {
  testing.def("set_nomemory", &allocation_failure::set_nomemory, nb::arg("start"),
              nb::arg("stop") = 0);
  testing.def("remove_mem_hooks", &allocation_failure::remove_mem_hooks);
  testing.def("set_native_nomemory", &native_allocation_failure::set_native_nomemory,
              nb::arg("start"), nb::arg("stop") = 0);
  testing.def("remove_native_nomemory", &native_allocation_failure::remove_native_nomemory);
}

}  // namespace kestrix::bindings::common::testing

// The replaceable allocation functions, as the standard library defines them (a new-handler
// asked until it gives up), with the failures asked for above.
void* operator new(std::size_t size) {
  if (kestrix::bindings::common::testing::native_allocation_failure::fails())
    throw std::bad_alloc();
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* operator new[](std::size_t size) { return ::operator new(size); }
