// kestrix.PricingContext: the native context and the Python-side state around it.
#pragma once

#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "core/extension.hpp"
#include "core/policies.hpp"
#include "core/pricingcontext.hpp"

namespace kestrix::bindings::pricing::context {

inline constexpr const char* kFullName = "kestrix::pricing::context::PricingContext";
inline constexpr const char* kNotInitialized =
    "PricingContext is not initialized; use it inside a `with` block or call initialize() first";

// A process-wide id, never reused, by which the thread stacks tell contexts and scenarios apart.
std::uint64_t next_identity() noexcept;

struct PricingContext {
  common::binding::Binding binding;
  std::uint64_t identity = next_identity();
  ::kestrix::core::PricingContext native;
  extension::PricerRegistry registry;
  std::optional<collateral::FixedIncomeDiscountPolicy> fixed_income_policy;
  // Advances whenever the inputs or the constructed market are invalidated.
  std::uint64_t market_version = 0;
  bool initialized = false;
  bool eager = false;
};

inline int gc_visit(const PricingContext& context, visitproc visit, void* arg) {
  return context.registry.visit(visit, arg);
}
inline void gc_clear(PricingContext& context) { context.registry.clear(); }

}  // namespace kestrix::bindings::pricing::context
