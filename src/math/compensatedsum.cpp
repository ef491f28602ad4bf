// The refusals of a compensated addition.
#include "math/compensatedsum.hpp"

namespace kestrix::math {

utils::Result<void> CompensatedSum::refuse_nonfinite() {
  return std::unexpected(utils::KXError::invalid_value("Nonfinite aggregation result"));
}

utils::Result<void> CompensatedSum::refuse_overflow() {
  return std::unexpected(utils::KXError::invalid_value("Aggregation overflow"));
}

}  // namespace kestrix::math
