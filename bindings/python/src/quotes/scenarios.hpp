// kestrix.Shock, kestrix.Scenario and the per-thread stacks of entered contexts and scenario
// scopes. The stacks live in the thread's state dict, so they hold Python references safely and
// go with the thread.
#pragma once

#include <cstdint>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/context.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "quotes/scenario.hpp"

namespace kestrix::bindings::market::scenario {

namespace nb = nanobind;

struct Shock {
  quotes::Shock value;
};

struct Scenario {
  common::binding::Binding binding;
  std::uint64_t identity = pricing::context::next_identity();
  std::vector<quotes::Shock> shocks;
  // The entered context, present exactly while the scenario is active.
  nb::object active_context;

  Scenario() = default;
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;
  // A scenario dropped while entered takes its scope off this thread's stack.
  ~Scenario() { drop_scope(); }
  // Removes this scenario's scope from the thread's stack and releases the context.
  void drop_scope() noexcept;
};

inline int gc_visit(const Scenario& scenario, visitproc visit, void* arg) {
  Py_VISIT(scenario.active_context.ptr());
  return 0;
}
inline void gc_clear(Scenario& scenario) { scenario.drop_scope(); }

// Pushes the context; true when the thread's stack was empty before.
bool enter_context(nb::handle context);
// Whether exit_context(context) would fail with the order error; changes nothing.
bool exit_would_fail(nb::handle context);
// Pops the context: (still entered deeper, any context entered), or RuntimeError "Pricing
// contexts must exit in reverse entry order" with nothing changed. An empty stack gives
// (false, false).
std::pair<bool, bool> exit_context(nb::handle context);

// The view of every evaluation road: the base view, or the shocked view of the innermost scope
// of this context on this thread (its cache renewed when the market version moved).
::kestrix::core::MarketView market_view(const pricing::context::PricingContext& context);

}  // namespace kestrix::bindings::market::scenario
