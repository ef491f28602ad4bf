// PricingContext.evaluate_script: a scripted product valued on LGM paths of the context's curves.
#pragma once

#include <nanobind/nanobind.h>

#include "core/context.hpp"
#include "scripting/scriptvaluation.hpp"

namespace kestrix::bindings::pricing::context {

void define_evaluate_script(nanobind::class_<PricingContext>& c);

// A kestrix.ScriptedProduct (copied) or anything its from_dict reads (with all its checks), as
// the valuation reads it.
::kestrix::scripting::ScriptValuation script_valuation(nanobind::handle script);

}  // namespace kestrix::bindings::pricing::context
