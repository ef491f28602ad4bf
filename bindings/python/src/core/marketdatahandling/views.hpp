// kestrix.DiscountCurve: a read-only view of a curve a pricing context built, sharing the
// object with the cache that built it; and the context's accessors that hand the views out.
#pragma once

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "core/context.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"

namespace kestrix::bindings::market::views {

struct DiscountCurve {
  common::binding::Binding binding;
  ::kestrix::core::DiscountCurveElement element;
};

// Adds curve(index) and discount_curves() to the context class.
void define_accessors(nanobind::class_<pricing::context::PricingContext>& c);

}  // namespace kestrix::bindings::market::views
