// Starting, watching and joining the threads of a parallel run.
#include "utils/workers.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/interrupt.hpp"
#include "utils/threadlocal.hpp"

namespace kestrix::utils {

namespace {

// How often the waiting caller asks its host whether to stop: well inside the tenth of a second
// a person notices, and rare enough to cost nothing.
constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

void run_workers(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  // Each thread takes the C++ runtime's state before any thread starts working.
  take_runtime_thread_state();
  InterruptScope* caller = InterruptScope::current();
  // Stopped when the caller is, and by the first failure of a thread.
  InterruptScope run(caller);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t ready = 0;
  std::size_t running = 0;
  bool go = false;
  std::exception_ptr failure;
  auto fail = [&](std::exception_ptr e) {
    if (!failure) failure = std::move(e);
    run.stop();
  };
  auto work = [&](std::size_t w) {
    const InterruptScope follow(&run);
    take_runtime_thread_state();
    std::exception_ptr thrown;
    {
      std::unique_lock lock(mutex);
      ++ready;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
    }
    try {
      body(w);
    } catch (...) {
      thrown = std::current_exception();
    }
    const std::lock_guard lock(mutex);
    if (thrown) fail(std::move(thrown));
    --running;
    changed.notify_all();
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t w = 0; w < n; ++w) {
    const std::lock_guard lock(mutex);
    try {
      threads.emplace_back(work, w);
      ++running;
    } catch (const std::system_error& e) {
      fail(std::make_exception_ptr(std::system_error(e.code(), "cannot start a worker thread")));
      break;
    } catch (...) {
      fail(std::current_exception());
      break;
    }
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return ready == threads.size(); });
  go = true;
  changed.notify_all();
  while (!changed.wait_for(lock, kPollInterval, [&] { return running == 0; })) {
    // A signal handler of the host may run here: the threads must not wait for it.
    lock.unlock();
    if (caller != nullptr) caller->poll();
    lock.lock();
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrix::utils
