// kestrix.XvaResult and kestrix.ExposureProfile.
#include "xva/results.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "common/conversion.hpp"
#include "common/memory.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;

namespace xva {

// Copies each NPV cube into an ExposureProfile with its dates as strings and its EPE, ENE and EE
// columns, then the XVA values and sensitivities; when either optional is absent, its vector stays
// empty.
XvaResult XvaResult::from_kx(const ::kestrix::xva::ExposureResult& result) {
  XvaResult out;
  out.exposures.reserve(result.npv_cubes.size());
  for (const ::kestrix::xva::NpvCube& cube : result.npv_cubes) {
    ExposureProfile profile{cube.netting_set, {}, {}, {}, {}};
    profile.dates.reserve(cube.dates.size());
    for (const ::kestrix::time::Date& d : cube.dates) profile.dates.push_back(d.to_string());
    // The triple from exposure_profiles is unpacked in epe, ene, ee order, so changing the tie
    // order would put values under the wrong column names.
    std::tie(profile.epe, profile.ene, profile.ee) = cube.exposure_profiles();
    out.exposures.push_back(std::move(profile));
  }
  if (result.xva_values) {
    for (const ::kestrix::xva::XvaValue& v : *result.xva_values)
      out.xva_values.emplace_back(v.netting_set, v.measure, v.value);
  }
  if (result.sensitivities) {
    out.sensitivities = *result.sensitivities;
    // A stable sort keeps the engine's order among equal labels, so a label that occurs twice
    // keeps both entries in their original relative order.
    std::stable_sort(out.sensitivities.begin(), out.sensitivities.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return out;
}

namespace {

// Casts each element into a fresh Python list in vector order; for example, {1.5, 2.0} gives [1.5,
// 2.0].
template <class T>
nb::list column(const std::vector<T>& values) {
  nb::list out = common::memory::new_list();
  for (const T& v : values) out.append(nb::cast(v));
  return out;
}

}  // namespace

}  // namespace xva

nb::object define_exposure_profile(nb::module_& scope) {
  using xva::ExposureProfile;
  nb::class_<ExposureProfile> c(scope, "ExposureProfile", nb::is_final(),
                                "The expected exposures of one netting set by date.");
  c.def_prop_ro("netting_set", [](const ExposureProfile& p) { return p.netting_set; });
  c.def(
      "to_dataframe",
      [](const ExposureProfile& p) {
        // The order of the pairs sets the DataFrame's column order, and rows pair the entries of
        // the four vectors by position.
        return conversion::dataframe({{"date", xva::column(p.dates)},
                                      {"epe", xva::column(p.epe)},
                                      {"ene", xva::column(p.ene)},
                                      {"ee", xva::column(p.ee)}});
      },
      "The profile as a DataFrame with columns date, epe, ene and ee.");
  // Shows how many dates the profile has, not the dates themselves.
  c.def("__repr__", [](const ExposureProfile& p) {
    return fmt::format("ExposureProfile(netting_set='{}', dates={})", p.netting_set,
                       p.dates.size());
  });
  return c;
}

nb::object define_xva_result(nb::module_& scope) {
  using xva::XvaResult;
  nb::class_<XvaResult> c(scope, "XvaResult", nb::is_final(),
                          "The exposure profiles, XVA values and sensitivities of an XVA run.");
  c.def_prop_ro("exposures", [](const XvaResult& r) {
    // Each access builds new Python objects from copies of the stored profiles, so changing a
    // returned profile leaves this result as it was.
    return common::memory::object_list(r.exposures, [](const xva::ExposureProfile& p) {
      return nb::cast(xva::ExposureProfile(p));
    });
  });
  c.def_prop_ro("xva_values", [](const XvaResult& r) {
    nb::list names = common::memory::new_list();
    nb::list measures = common::memory::new_list();
    nb::list values = common::memory::new_list();
    // Fills three parallel columns with one row per XVA value, in the stored engine order.
    for (const auto& [name, measure, value] : r.xva_values) {
      names.append(nb::cast(name));
      measures.append(nb::cast(measure));
      values.append(nb::float_(value));
    }
    return conversion::dataframe(
        {{"netting_set", names}, {"measure", measures}, {"value", values}});
  });
  c.def_prop_ro("sensitivities", [](const XvaResult& r) {
    nb::list labels = common::memory::new_list();
    nb::list values = common::memory::new_list();
    // Rows follow the label order that from_kx sorted into.
    for (const auto& [label, value] : r.sensitivities) {
      labels.append(nb::cast(label));
      values.append(nb::float_(value));
    }
    return conversion::dataframe({{"parameter", labels}, {"value", values}});
  });
  // Shows counts only; for example, two values and three profiles give XvaResult(xva_values=2,
  // exposures=3).
  c.def("__repr__", [](const XvaResult& r) {
    return fmt::format("XvaResult(xva_values={}, exposures={})", r.xva_values.size(),
                       r.exposures.size());
  });
  return c;
}

}  // namespace kestrix::bindings
