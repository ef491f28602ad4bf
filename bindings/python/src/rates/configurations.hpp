// The configuration classes: curve, credit-curve, volatility surface and cube, simulation and
// pricer configurations, each holding one core definition record.
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "core/pricerconfiguration.hpp"
#include "rates/bootstrapping/creditcurveconfiguration.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "models/modelconfiguration.hpp"
#include "volatility/volatilitycubeconfiguration.hpp"
#include "volatility/volatilitysurfaceconfiguration.hpp"

namespace kestrix::bindings::market::stores {

template <class Record>
struct Configuration {
  Record value;
};

using CurveConfiguration = Configuration<::kestrix::rates::CurveConfiguration>;
using CreditCurveConfiguration = Configuration<::kestrix::rates::CreditCurveConfiguration>;
using PricerConfiguration = Configuration<::kestrix::core::PricerConfiguration>;
using VolatilitySurfaceConfiguration =
    Configuration<::kestrix::volatility::VolatilitySurfaceConfiguration>;
using VolatilityCubeConfiguration =
    Configuration<::kestrix::volatility::VolatilityCubeConfiguration>;
using SimulationConfiguration = Configuration<::kestrix::models::SimulationConfiguration>;

// The records of a sequence (not text) of configuration objects of one class, in order; any
// other item is the binding layer's type error naming `argument`.
template <class Record>
std::vector<Record> extract_configurations(nanobind::handle sequence, const char* argument);

// A new Python list of new configuration objects.
template <class Record>
nanobind::list configurations_to_python(const std::vector<Record>& records);

}  // namespace kestrix::bindings::market::stores
