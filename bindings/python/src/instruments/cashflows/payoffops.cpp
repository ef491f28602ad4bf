// kestrix.PayoffOps: payoff expression trees built from the index leaf, constants, static
// constructors and the +, -, * operators; evaluated at a fixing and serialised.
#include <algorithm>
#include <utility>

#include <nanobind/stl/string.h>

#include "common/binding.hpp"
#include "common/conversion.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/representation.hpp"
#include "instruments/cashflows/payoffops_binding.hpp"
#include "rates/interestrate_binding.hpp"

namespace kestrix::bindings {

namespace nb = nanobind;
namespace errors = common::errors;
using coupons::PayoffOps;
using Tree = ::kestrix::instruments::PayoffOps;

namespace coupons {

// Follows the same three-form order as read_rate. A ready PayoffOps is copied. Any non-text object
// that converts to a float becomes a constant node after a finiteness check, so 0.02 becomes
// Tree::constant(0.02). Everything else goes to the record reader.
Tree PayoffOps::extract(nb::handle object) {
  if (nb::isinstance<PayoffOps>(object) && nb::inst_ready(object))
    return nb::cast<const PayoffOps&>(object).value;
  if (!PyUnicode_Check(object.ptr()) && !PyBytes_Check(object.ptr())) {
    const double x = PyFloat_AsDouble(object.ptr());
    // -1.0 is a valid value, so a failure is recognised only when an exception is also set.
    if (!(x == -1.0 && PyErr_Occurred())) {
      require_finite(x);
      return Tree::constant(x);
    }
    // The failed numeric conversion's error is cleared before the record reader runs.
    errors::clear_exception();
  }
  return common::conversion::from_py<Tree>(object, "payoff operations");
}

}  // namespace coupons

namespace {

using Binary = Tree (*)(Tree, Tree);

// Every Python-built node goes through here: the tree's nesting is bounded.
Tree combine(Binary op, Tree left, Tree right) {
  // An operand whose depth has already reached kMaxDepth is refused with the nesting error before
  // any node is built.
  if (std::max(left.depth(), right.depth()) >= Tree::kMaxDepth)
    errors::raise(common::conversion::kx_err(Tree::nesting_error()));
  return op(std::move(left), std::move(right));
}

// The operator slot: NotImplemented unless one side is a payoff; `swap` puts the other operand
// on the left.
nb::object operator_slot(nb::handle self, nb::handle other, Binary op, bool swap) {
  // Returning NotImplemented when self is not a ready PayoffOps lets Python try the other operand.
  // Once self is a payoff, an unreadable other operand raises from extract instead.
  if (!nb::isinstance<PayoffOps>(self) || !nb::inst_ready(self))
    return nb::borrow(Py_NotImplemented);
  Tree mine = nb::cast<const PayoffOps&>(self).value;
  Tree theirs = PayoffOps::extract(other);
  // With swap set, the other operand goes on the left. So 2 - payoff, through __rsub__, builds
  // minus(constant(2), payoff).
  return nb::cast(PayoffOps{swap ? combine(op, std::move(theirs), std::move(mine))
                                 : combine(op, std::move(mine), std::move(theirs))});
}

}  // namespace

nb::object define_payoff_ops(nb::module_& scope) {
  nb::class_<PayoffOps> c(scope, "PayoffOps",
                          "The native payoff expression evaluated on one index fixing.");
  c.def_static(
      "Const",
      [](nb::handle value) {
        const double x = common::binding::extract_float(value, "value");
        coupons::require_finite(x);
        return PayoffOps{Tree::constant(x)};
      },
      nb::arg("value").none(), nb::sig("def Const(value)"));
  // Registers a static constructor that accepts a payoff or a number on each side, extracting left
  // before right.
  auto binary = [&c](const char* name, Binary op) {
    c.def_static(
        name,
        [op](nb::handle left, nb::handle right) {
          Tree l = PayoffOps::extract(left);
          Tree r = PayoffOps::extract(right);
          return PayoffOps{combine(op, std::move(l), std::move(r))};
        },
        nb::arg("left").none(), nb::arg("right").none());
  };
  binary("Max", &Tree::max);
  binary("Min", &Tree::min);
  binary("Times", &Tree::times);
  binary("Plus", &Tree::plus);
  binary("Minus", &Tree::minus);
  // max and min put self on the left and accept the same operand forms as extract.
  c.def(
      "max",
      [](const PayoffOps& self, nb::handle other) {
        return PayoffOps{combine(&Tree::max, self.value, PayoffOps::extract(other))};
      },
      nb::arg("other").none(), nb::sig("def max(self, other)"));
  c.def(
      "min",
      [](const PayoffOps& self, nb::handle other) {
        return PayoffOps{combine(&Tree::min, self.value, PayoffOps::extract(other))};
      },
      nb::arg("other").none(), nb::sig("def min(self, other)"));
  c.def(
      "eval",
      [](const PayoffOps& self, nb::handle index_fixing) {
        // The fixing must be a finite float, and an error result from the tree's eval raises.
        const double x = common::binding::extract_float(index_fixing, "index_fixing");
        coupons::require_finite(x);
        auto value = self.value.eval(x);
        if (!value) errors::raise(common::conversion::kx_err(value.error()));
        return *value;
      },
      nb::arg("index_fixing").none(), nb::sig("def eval(self, index_fixing)"),
      "Evaluates the native expression at a decimal index fixing.");
  // to_dict writes the record form, and from_dict reads it back through extract, so from_dict also
  // accepts numbers and payoff objects.
  c.def(
      "to_dict", [](const PayoffOps& self) { return common::representation::to_dict(self.value); },
      nb::sig("def to_dict(self, /)"));
  c.def_static(
      "from_dict", [](nb::handle obj) { return PayoffOps{PayoffOps::extract(obj)}; },
      nb::arg("obj").none(), nb::sig("def from_dict(obj)"),
      "Reconstructs the native expression tree from its serialized representation.");
  c.def("keys", [](nb::handle self) {
    return common::representation::record_keys(self);
  });
  c.def("__getitem__", [](nb::handle self, nb::handle key) -> nb::object {
    return common::representation::record_item(self, key);
  });
  c.def("__repr__", [](nb::handle self) { return common::representation::class_repr(self); });
  // Each slot passes its op and swap flag to operator_slot, which copies the tree out of self
  // before combining.
  auto slot = [&c](const char* name, Binary op, bool swap) {
    // Not an nb::is_operator: that would turn an unreadable operand's error into NotImplemented.
    c.def(
        name,
        [op, swap](nb::handle self, nb::handle other) {
          return operator_slot(self, other, op, swap);
        },
        nb::arg("other").none());
  };
  slot("__add__", &Tree::plus, false);
  slot("__radd__", &Tree::plus, true);
  slot("__sub__", &Tree::minus, false);
  slot("__rsub__", &Tree::minus, true);
  slot("__mul__", &Tree::times, false);
  // The reflected product keeps the payoff on the left.
  slot("__rmul__", &Tree::times, false);
  // Index is a class attribute holding the index leaf. Operators and constructors copy trees out
  // of it, so expressions built from it never alter it.
  nb::setattr(c, "Index", nb::cast(PayoffOps{Tree::index()}));
  return c;
}

}  // namespace kestrix::bindings
