// kestrix.BondPricingAnchor: a quoted clean or dirty price, Z-spread or OAS.
#include "instruments/anchor.hpp"

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;

namespace conversion = common::conversion;
using Anchor = ::kestrix::instruments::BondPricingAnchor;
using pricing::bond_anchor::BondPricingAnchorConfig;

namespace pricing::bond_anchor {

// Accepts either a ready BondPricingAnchor instance, whose native value is copied, or anything the
// record reader accepts. Both paths then pass the same validation, so from_dict and every other
// caller of extract see identical checks.
Anchor BondPricingAnchorConfig::extract(nb::handle object) {
  Anchor anchor;
  // inst_ready keeps an instance whose __init__ has not completed from being cast; such an object
  // goes to the record reader instead.
  if (nb::isinstance<BondPricingAnchorConfig>(object) && nb::inst_ready(object)) {
    anchor = nb::cast<const BondPricingAnchorConfig&>(object).value;
  } else {
    anchor = conversion::from_py<Anchor>(object, "bond pricing anchor");
  }
  // A failed validation raises here, so extract never returns an invalid anchor.
  common::errors::unwrap(anchor.validate());
  return anchor;
}

}  // namespace pricing::bond_anchor

nb::object define_bond_pricing_anchor(nb::module_& scope) {
  using A = BondPricingAnchorConfig;
  nb::class_<A> c(
      scope, "BondPricingAnchor", nb::is_final(),
      "The quoted observable a bond position is priced to: clean or dirty price, Z-spread or OAS.");
  // Turns a native noexcept factory into a one-argument static method. The Python value is read as
  // a float, reported as "value" in errors, and wrapped directly; these factories do not call
  // validate.
  auto maker = [](Anchor (*make)(double) noexcept) {
    return [make](nb::handle value) {
      return A{make(common::binding::extract_float(value, "value"))};
    };
  };
  c.def_static("clean_price", maker(&Anchor::clean_price), nb::arg("value").none(),
               nb::sig("def clean_price(value)"));
  c.def_static("dirty_price", maker(&Anchor::dirty_price), nb::arg("value").none(),
               nb::sig("def dirty_price(value)"));
  c.def_static("z_spread", maker(&Anchor::z_spread), nb::arg("value").none(),
               nb::sig("def z_spread(value)"));
  c.def_static("OAS", maker(&Anchor::oas), nb::arg("value").none(), nb::sig("def OAS(value)"));
  // Writes the native anchor's record form and converts it to Python objects; from_dict reads that
  // form back through extract.
  c.def("to_dict",
        [](const A& self) { return conversion::to_python(utils::record::write(self.value)); });
  c.def_static(
      "from_dict", [](nb::handle obj) { return A{BondPricingAnchorConfig::extract(obj)}; },
      nb::arg("obj"));
  // keys and __getitem__ give mapping-style access over the same record form that to_dict writes.
  c.def("keys", [](nb::handle self) {
    return common::representation::record_keys(self);
  });
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return common::representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  return c;
}

}  // namespace kestrix::bindings
