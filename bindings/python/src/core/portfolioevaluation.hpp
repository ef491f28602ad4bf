// kestrix.Portfolio: an ordered list of positions valued as one object. Its evaluation runs the
// native portfolio pricer over a member pricer that calls back into the context's dispatch, so
// each member is priced as if evaluated alone.
#pragma once

#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "core/portfolio.hpp"
#include "core/request.hpp"

namespace kestrix::bindings::pricing::context {
struct PricingContext;
}

namespace kestrix::bindings::pricing::portfolio {

namespace nb = nanobind;

struct Portfolio {
  common::binding::Binding binding;
  // Empty only after the garbage collector broke a cycle through it.
  std::optional<::kestrix::core::Portfolio<nb::object>> native;
};

int gc_visit(const Portfolio& portfolio, visitproc visit, void* arg);
void gc_clear(Portfolio& portfolio);

// The portfolio route: the results of `object` when it is a kestrix.Portfolio, none otherwise.
// `context` is the PricingContext object, `ctx` its state, already borrowed for reading.
std::optional<nb::object> evaluate_portfolio(nb::handle context, const context::PricingContext& ctx,
                                             nb::handle object,
                                             const std::vector<::kestrix::core::Request>& requests);

}  // namespace kestrix::bindings::pricing::portfolio

namespace kestrix::bindings::pricing::context {

namespace nb = nanobind;

// One member through the context's whole dispatch (registered pricer, portfolio, native rows).
nb::object evaluate_member(nb::handle context, nb::handle member,
                           const std::vector<::kestrix::core::Request>& requests);

}  // namespace kestrix::bindings::pricing::context
