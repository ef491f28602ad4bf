// Probes of `kestrix._testing` for the pricing records read from Python objects, until their
// classes are bound: pricer configurations and coupon details, written back as dicts.
#include <nanobind/nanobind.h>

#include "common/conversion.hpp"
#include "core/cashflowaggregation.hpp"
#include "core/pricerconfiguration.hpp"
#include "utils/record.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

void add_pricing_probes(nb::module_& testing) {
  testing.def(
      "read_pricer_configuration",
      [](nb::handle obj) {
        return conversion::to_python(utils::record::write(
            conversion::from_py<core::PricerConfiguration>(obj, "PricerConfiguration")));
      },
      nb::arg("obj").none());
  testing.def(
      "read_coupon_details",
      [](nb::handle obj) {
        return conversion::to_python(
            utils::record::write(conversion::from_py<core::CouponDetails>(obj, "CouponDetails")));
      },
      nb::arg("obj").none());
}

}  // namespace kestrix::bindings::common::testing
