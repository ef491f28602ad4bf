// kestrix.LoanRepaymentStructure and kestrix.PrepaymentModelConfiguration, and the readers of the
// loan's repayment and prepayment arguments.
#pragma once

#include <nanobind/nanobind.h>

#include "instruments/fixedincome/loanrepaymentstructure.hpp"
#include "models/prepaymentmodelconfiguration.hpp"

namespace kestrix::bindings::loan_terms {

struct LoanRepaymentStructure {
  ::kestrix::instruments::LoanRepaymentStructure value;
  // An object of the class, a variant name or a tagged dict ("loan repayment").
  static ::kestrix::instruments::LoanRepaymentStructure read(nanobind::handle object);
};

struct PrepaymentModelConfiguration {
  ::kestrix::models::PrepaymentModelConfiguration value;
  // An object of the class, a variant name or a tagged dict ("prepayment").
  static ::kestrix::models::PrepaymentModelConfiguration read(nanobind::handle object);
};

}  // namespace kestrix::bindings::loan_terms
