// Calls on a stack of known room: the thread's own when it has enough left, else one mapped for
// the thread and switched to with the ucontext calls.
#include "utils/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <new>

#include "utils/threadlocal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kestrix::utils::detail {

namespace {

// The stack the thread runs on now, [low, high); both null until first asked.
struct Bounds {
  char* low = nullptr;
  char* high = nullptr;
};

// A mapped stack with an inaccessible guard page below it, so that an overflow faults at once
// instead of writing into whatever lies below.
class MappedStack {
 public:
  MappedStack() = default;
  explicit MappedStack(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (bytes + page - 1) / page * page;
    size_ = usable_ + page;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(base);
    if (mprotect(base_, page, PROT_NONE) != 0) {
      munmap(base_, size_);
      throw std::bad_alloc();
    }
  }
  MappedStack(MappedStack&& other) noexcept { swap(other); }
  MappedStack& operator=(MappedStack&& other) noexcept {
    MappedStack gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~MappedStack() {
    if (base_ != nullptr) munmap(base_, size_);
  }

  [[nodiscard]] std::size_t usable() const noexcept { return usable_; }
  [[nodiscard]] Bounds bounds() const noexcept { return {base_ + (size_ - usable_), base_ + size_}; }

 private:
  void swap(MappedStack& other) noexcept {
    std::swap(base_, other.base_);
    std::swap(size_, other.size_);
    std::swap(usable_, other.usable_);
  }

  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t usable_ = 0;
};

KX_THREAD_LOCAL constinit Bounds t_bounds;
// Kept for the thread's next deep call; released with the thread.
KX_THREAD_LOCAL constinit ThreadState<MappedStack> t_spare;
KX_THREAD_LOCAL constinit bool t_spare_in_use = false;

// One switch to a mapped stack: what the entry runs and where it returns to.
struct Switch {
  void (*entry)(void*) noexcept;
  void* context;
  ucontext_t caller;
  [[maybe_unused]] void* fake_stack = nullptr;
  [[maybe_unused]] const void* caller_bottom = nullptr;
  [[maybe_unused]] std::size_t caller_size = 0;
};

KX_THREAD_LOCAL constinit Switch* t_switch = nullptr;

Bounds thread_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  void* address = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &address, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return {};
  return {static_cast<char*>(address), static_cast<char*>(address) + size};
}

// Room below the caller's frame on the stack it runs on; none when that stack is unknown.
std::size_t room_left() {
  if (t_bounds.low == nullptr) t_bounds = thread_bounds();
  char* here = static_cast<char*>(__builtin_frame_address(0));
  if (here <= t_bounds.low || here >= t_bounds.high) return 0;
  return static_cast<std::size_t>(here - t_bounds.low);
}

void trampoline() {
  Switch& s = *t_switch;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(nullptr, &s.caller_bottom, &s.caller_size);
#endif
  s.entry(s.context);
#if defined(__SANITIZE_ADDRESS__)
  // This stack is left for good: its fake frames go with it.
  __sanitizer_start_switch_fiber(nullptr, s.caller_bottom, s.caller_size);
#endif
  // Returning resumes s.caller through uc_link.
}

void run_on(const MappedStack& stack, void (*entry)(void*) noexcept, void* context) {
  Switch s{entry, context, {}};
  ucontext_t callee;
  if (getcontext(&callee) != 0) throw std::bad_alloc();
  const Bounds own = stack.bounds();
  callee.uc_stack.ss_sp = own.low;
  callee.uc_stack.ss_size = stack.usable();
  callee.uc_link = &s.caller;
  makecontext(&callee, &trampoline, 0);

  Switch* const outer_switch = t_switch;
  const Bounds outer_bounds = t_bounds;
  t_switch = &s;
  t_bounds = own;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&s.fake_stack, own.low, stack.usable());
#endif
  const int switched = swapcontext(&s.caller, &callee);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(s.fake_stack, nullptr, nullptr);
#endif
  t_switch = outer_switch;
  t_bounds = outer_bounds;
  if (switched != 0) throw std::bad_alloc();
}

}  // namespace

void run_with_stack(std::size_t bytes, void (*entry)(void*) noexcept, void* context) {
  if (room_left() >= bytes) {
    entry(context);
    return;
  }
  if (t_spare_in_use) {
    // Deep inside a deep call already: a stack for this call alone.
    run_on(MappedStack(bytes), entry, context);
    return;
  }
  MappedStack& spare = t_spare.get();
  if (spare.usable() < bytes) spare = MappedStack(bytes);
  t_spare_in_use = true;
  try {
    run_on(spare, entry, context);
  } catch (...) {
    t_spare_in_use = false;
    throw;
  }
  t_spare_in_use = false;
}

}  // namespace kestrix::utils::detail
