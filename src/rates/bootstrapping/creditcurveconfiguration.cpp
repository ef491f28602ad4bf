// The read-time check of the credit curve definition.
#include "rates/bootstrapping/creditcurveconfiguration.hpp"

#include <cmath>

namespace kestrix::utils::record {

bool RecordTraits<rates::CreditCurveConfiguration>::validate(Reader& r, const C& v) {
  if (std::isfinite(v.recovery)) return true;
  PathScope scope(r, "recovery");
  return r.fail("recovery must be a finite number", ErrorClass::ValueError);
}

}  // namespace kestrix::utils::record
