// The enumeration class of leg amortisation structures and its converter.
#include "common/instrument_enums.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace enums = common::enums;

nb::object define_payment_structure(nb::module_& scope) {
  return enums::define<enums::PaymentStructure>(scope);
}

namespace common::conversion {

::kestrix::instruments::PaymentStructure extract_payment_structure(nb::handle object) {
  return enums::extract<enums::PaymentStructure>(object, "payment structure enum or string",
                                                 "payment_structure");
}

}  // namespace common::conversion

}  // namespace kestrix::bindings
