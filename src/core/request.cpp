// Requests: text form and the list check.
#include "core/request.hpp"

#include <fmt/format.h>

namespace kestrix::core {

// Kinds without a target return their name alone; a fair-rate request appends its zero-based leg
// index, so fair_rate(1) gives "FairRate(1)".
std::string Request::to_string() const {
  switch (kind_) {
    case Kind::Value: return "Value";
    case Kind::YieldToMaturity: return "YieldToMaturity";
    case Kind::ModifiedDuration: return "ModifiedDuration";
    case Kind::ZSpread: return "ZSpread";
    case Kind::OAS: return "OAS";
    case Kind::Sensitivities: return "Sensitivities";
    case Kind::Cashflows: return "Cashflows";
    case Kind::FairRate: return fmt::format("FairRate({})", target_);
  }
  // Reached only by a kind value outside the listed enumerators.
  return {};
}

// Counts fair-rate requests over the whole list, so an empty list passes and FairRate(0) with
// FairRate(1) fails even though the legs differ.
utils::Result<void> Request::validate(std::span<const Request> requests) {
  std::size_t fair_rates = 0;
  for (const Request& request : requests) {
    if (request.kind() == Kind::FairRate) ++fair_rates;
  }
  if (fair_rates > 1) {
    return std::unexpected(
        utils::KXError::invalid_value("Request one fair-rate target per evaluation"));
  }
  return {};
}

}  // namespace kestrix::core
