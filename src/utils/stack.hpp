// Calls that must not depend on how much stack the calling thread was given. A recursion bounded
// by a nesting limit (the script parser, its compile passes and evaluators at 1000 levels) needs
// more than a thread started with a small stack has (1 MiB is common); such a call runs on a
// stack of its own, on the same thread, so thread-local state (the AD tape) stays the caller's.
//
//   auto tree = utils::with_stack(depth * kBytesPerLevel, [&] { return parse(tokens); });
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrix::utils {

namespace detail {

// Runs entry(context) on the calling thread: directly when the stack it runs on has at least
// `bytes` left, otherwise on a stack of at least `bytes` of the thread's own (kept for its next
// such call). entry must not throw. Throws std::bad_alloc when no stack can be mapped.
void run_with_stack(std::size_t bytes, void (*entry)(void*) noexcept, void* context);

}  // namespace detail

// The result of f() computed with at least `bytes` of stack below the call; an exception of f
// reaches the caller.
template <class F>
std::invoke_result_t<F&> with_stack(std::size_t bytes, F&& f) {
  using R = std::invoke_result_t<F&>;
  struct Call {
    F* f;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr failure;
  } call{&f, {}, {}};
  auto entry = [](void* context) noexcept {
    auto& c = *static_cast<Call*>(context);
    try {
      if constexpr (std::is_void_v<R>) {
        (*c.f)();
      } else {
        c.result.emplace((*c.f)());
      }
    } catch (...) {
      c.failure = std::current_exception();
    }
  };
  detail::run_with_stack(bytes, entry, &call);
  if (call.failure) std::rethrow_exception(call.failure);
  if constexpr (!std::is_void_v<R>) return std::move(*call.result);
}

}  // namespace kestrix::utils
