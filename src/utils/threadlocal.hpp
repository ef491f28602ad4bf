// The library's per-thread variables: set up with each thread, and released at its end without
// the C++ runtime's thread_local destructors, so that neither can end the process when memory
// runs out.
//
// A library loaded at run time (the Python module) has its thread-local block allocated at a
// thread's first use of it, and the C library ends the process when it cannot allocate it; a
// thread_local with a destructor also has the C library allocate, at its first use on each
// thread, to register the destructor, and end the process when it cannot. So every thread-local
// variable of the library is declared KX_THREAD_LOCAL (the initial-exec model: the library's
// block lies beside the C library's own, set up with each thread and, when the library is
// loaded, for the threads already running), constant-initialised and trivially destructible.
// State that must be released when its thread ends is a ThreadState<T>: it registers through a
// thread key, which fails with std::bad_alloc instead, and the states of a thread are released
// in the reverse order of their first use, as thread_local destructors are.
//
// The main thread's states are not released at exit (a thread key releases nothing there): the
// end of the process returns what they hold.
//
//   KX_THREAD_LOCAL constinit utils::ThreadState<std::vector<int>> t_buffer;
//   std::vector<int>& buffer = t_buffer.get();
#pragma once

#include <new>

// Precedes the other specifiers of the declaration: `KX_THREAD_LOCAL static int t_depth;`.
#define KX_THREAD_LOCAL [[gnu::tls_model("initial-exec")]] thread_local

namespace kestrix::utils {

// Makes the C++ runtime's own per-thread state ready on the calling thread: its exception state,
// which a thread's first throw would otherwise allocate. That runtime is a library loaded at run
// time beside this one, so the allocation can end the process as above; a thread takes it before
// its work can run out of memory (the importing thread at import, a worker before it works).
void take_runtime_thread_state();

namespace detail {

// An entry of the calling thread's list of states to release when it ends.
struct ThreadRelease {
  void (*release)(ThreadRelease&) noexcept = nullptr;
  ThreadRelease* next = nullptr;
};

// Puts `entry` first on the calling thread's list. Throws std::bad_alloc when the thread's list
// cannot be kept.
void release_at_thread_end(ThreadRelease& entry);

}  // namespace detail

// One T per thread, made by T() at the thread's first get() and destroyed when the thread ends.
// Declare it KX_THREAD_LOCAL constinit.
template <class T>
class ThreadState : detail::ThreadRelease {
 public:
  constexpr ThreadState() noexcept = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // The calling thread's T. Throws what T() throws, or std::bad_alloc when it cannot be
  // registered for release (and then makes none).
  T& get() {
    if (release != nullptr) [[likely]]
      return *value();
    return make();
  }

 private:
  T* value() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }

  T& make() {
    T* made = ::new (static_cast<void*>(storage_)) T();
    release = &destroy;
    try {
      detail::release_at_thread_end(*this);
    } catch (...) {
      release = nullptr;
      made->~T();
      throw;
    }
    return *made;
  }

  static void destroy(detail::ThreadRelease& entry) noexcept {
    auto& self = static_cast<ThreadState&>(entry);
    self.value()->~T();
    // A later get() on the thread (from another state's release) makes a new one.
    self.release = nullptr;
  }

  alignas(T) unsigned char storage_[sizeof(T)]{};
};

}  // namespace kestrix::utils
