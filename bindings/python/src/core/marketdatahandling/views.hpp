// kestrix.DiscountCurve, VolatilitySurface, VolatilityCube and Simulation: read-only views of
// market objects a pricing context built, sharing each object with the cache that built it; and
// the context's accessors that hand the views out.
#pragma once

#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "core/context.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "models/hullwhite/hullwhitecalibrationquality.hpp"

namespace kestrix::bindings::market::views {

struct DiscountCurve {
  common::binding::Binding binding;
  ::kestrix::core::DiscountCurveElement element;
};

struct VolatilitySurface {
  common::binding::Binding binding;
  ::kestrix::core::VolatilitySurfaceElement element;
};

struct VolatilityCube {
  common::binding::Binding binding;
  ::kestrix::core::VolatilityCubeElement element;
};

struct Simulation {
  common::binding::Binding binding;
  ::kestrix::core::MonteCarloSimulationElement element;
  // Copied from the calibration behind the paths; none for an uncalibrated model.
  std::optional<std::vector<::kestrix::models::HullWhiteCalibrationRecord>> records;
};

// Adds the one-object and list accessors of every view kind to the context class.
void define_accessors(nanobind::class_<pricing::context::PricingContext>& c);

}  // namespace kestrix::bindings::market::views
