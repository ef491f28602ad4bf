// Each thread's list of states to release, handed to one thread key whose destructor releases
// them when the thread ends.
#include "utils/threadlocal.hpp"

#include <pthread.h>

#include <exception>

namespace kestrix::utils {

namespace {

// The last state the thread made, whose entry leads to the one made before it.
KX_THREAD_LOCAL constinit detail::ThreadRelease* t_last = nullptr;

void release_thread_states(void*) noexcept {
  // A release that makes another state puts it first, so it goes too, before the older ones.
  while (detail::ThreadRelease* entry = t_last) {
    t_last = entry->next;
    entry->release(*entry);
  }
}

// Made at the first registration of the process. Setting a key allocates nothing for the
// process's first 32 keys, which the C library keeps in the thread itself, and for a later key
// fails with ENOMEM rather than ending the process; making one fails only past the process's
// limit on keys, which leaves the state unkept as memory running out would.
pthread_key_t thread_end_key() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, &release_thread_states) != 0) throw std::bad_alloc();
    return made;
  }();
  return key;
}

}  // namespace

void take_runtime_thread_state() {
  // Volatile: the call is declared free of effects, and would otherwise be left out.
  const volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
}

namespace detail {

void release_at_thread_end(ThreadRelease& entry) {
  // Any value but null has the key's destructor run when the thread ends.
  if (t_last == nullptr && pthread_setspecific(thread_end_key(), &t_last) != 0)
    throw std::bad_alloc();
  entry.next = t_last;
  t_last = &entry;
}

}  // namespace detail

}  // namespace kestrix::utils
