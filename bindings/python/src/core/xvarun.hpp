// PricingContext.run_xva: the netting sets' claims and the context's market through the XVA
// engine.
#pragma once

#include <nanobind/nanobind.h>

#include "core/context.hpp"

namespace kestrix::bindings::pricing::context {

// Adds the method `run_xva` to the context class.
void define_run_xva(nanobind::class_<PricingContext>& cls);

}  // namespace kestrix::bindings::pricing::context
