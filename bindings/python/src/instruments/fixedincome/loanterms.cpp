// The repayment and prepayment terms of a loan: immutable records made by static constructors.
#include "instruments/fixedincome/loanterms.hpp"

#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/dates.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace conversion = common::conversion;
namespace binding = common::binding;
using loan_terms::LoanRepaymentStructure;
using loan_terms::PrepaymentModelConfiguration;
using Repayment = ::kestrix::instruments::LoanRepaymentStructure;
using Prepayment = ::kestrix::models::PrepaymentModelConfiguration;

namespace loan_terms {

// The label names the argument in conversion errors.
Repayment LoanRepaymentStructure::read(nb::handle object) {
  return conversion::from_py<Repayment>(object, "loan repayment");
}

// As above, under the label prepayment.
Prepayment PrepaymentModelConfiguration::read(nb::handle object) {
  return conversion::from_py<Prepayment>(object, "prepayment");
}

}  // namespace loan_terms

namespace {

// The shared members of the two term classes.
template <class T>
void def_term_protocol(nb::class_<T>& c) {
  // Serialises the wrapped native value, a form that from_dict reads back through read.
  c.def(
      "to_dict", [](const T& self) { return common::representation::to_dict(self.value); },
      nb::sig("def to_dict(self, /)"));
  // Static rather than a classmethod, so it always builds the class it is defined on; both classes
  // using it are final.
  c.def_static(
      "from_dict", [](nb::handle obj) { return T{T::read(obj)}; }, nb::arg("obj").none(),
      nb::sig("def from_dict(obj)"));
  c.def("keys", [](nb::handle self) {
    return common::representation::record_keys(self);
  });
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return common::representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  // Objects of the class read back through their record form, inside other records too.
  conversion::add_plain_form(c, &common::representation::record_form);
}

}  // namespace

nb::object define_loan_repayment_structure(nb::module_& scope) {
  // Final, so the static from_dict covers every instance.
  nb::class_<LoanRepaymentStructure> c(
      scope, "LoanRepaymentStructure", nb::is_final(),
      "French amortization, bullet repayment, or a residual balloon.");
  c.def_static(
      "bullet", [] { return LoanRepaymentStructure{Repayment::bullet()}; },
      nb::sig("def bullet()"));
  c.def_static(
      "french", [] { return LoanRepaymentStructure{Repayment::french()}; },
      nb::sig("def french()"));
  c.def_static(
      "balloon",
      [](nb::handle residual_fraction) {
        // The residual fraction must convert to float; None raises an error naming
        // residual_fraction.
        return LoanRepaymentStructure{
            Repayment::balloon(binding::extract_float(residual_fraction, "residual_fraction"))};
      },
      nb::arg("residual_fraction").none(), nb::sig("def balloon(residual_fraction)"));
  def_term_protocol(c);
  return c;
}

nb::object define_prepayment_model_configuration(nb::module_& scope) {
  nb::class_<PrepaymentModelConfiguration> c(
      scope, "PrepaymentModelConfiguration", nb::is_final(),
      "Conditional prepayment model; annual CPR values are decimal fractions.");
  c.def_static(
      "no_prepayment", [] { return PrepaymentModelConfiguration{Prepayment(Prepayment::None{})}; },
      nb::sig("def no_prepayment()"));
  c.def_static(
      "constant_annual_cpr",
      [](nb::handle cpr) {
        return PrepaymentModelConfiguration{
            Prepayment(Prepayment::Cpr{binding::extract_float(cpr, "cpr")})};
      },
      nb::arg("cpr").none(), nb::sig("def constant_annual_cpr(cpr)"));
  c.def_static(
      "dated_annual_cpr",
      [](nb::handle points) {
        // Shapes first (tuples of two with a number second), then the dates in order.
        std::vector<nb::object> items = binding::sequence_items(points, "points");
        std::vector<double> cprs;
        for (const nb::object& item : items) {
          // A list of two, or a tuple of three, raises a type error here.
          if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) {
            binding::raise_type_error(
                "argument 'points': expected a sequence of (date, cpr) tuples");
          }
          cprs.push_back(
              binding::extract_float(nb::borrow(PyTuple_GET_ITEM(item.ptr(), 1)), "points"));
        }
        Prepayment::CprCurve curve;
        // Dates are read in input order and paired by index with the cprs gathered above, so the
        // points keep the caller's order.
        for (std::size_t i = 0; i < items.size(); ++i) {
          curve.points.emplace_back(
              conversion::extract_date(nb::borrow(PyTuple_GET_ITEM(items[i].ptr(), 0))), cprs[i]);
        }
        return PrepaymentModelConfiguration{Prepayment(std::move(curve))};
      },
      nb::arg("points").none(), nb::sig("def dated_annual_cpr(points)"));
  c.def_static(
      "refinancing_incentive",
      [](nb::handle base_cpr, nb::handle incentive_multiplier, nb::handle maximum_cpr) {
        Prepayment::Refinancing r;
        // Read in argument order; the first value that fails to convert raises, and no
        // configuration is built.
        r.base_cpr = binding::extract_float(base_cpr, "base_cpr");
        r.incentive_multiplier =
            binding::extract_float(incentive_multiplier, "incentive_multiplier");
        r.maximum_cpr = binding::extract_float(maximum_cpr, "maximum_cpr");
        return PrepaymentModelConfiguration{Prepayment(r)};
      },
      nb::arg("base_cpr").none(), nb::arg("incentive_multiplier").none(),
      nb::arg("maximum_cpr").none(),
      nb::sig("def refinancing_incentive(base_cpr, incentive_multiplier, maximum_cpr)"));
  def_term_protocol(c);
  return c;
}

}  // namespace kestrix::bindings
