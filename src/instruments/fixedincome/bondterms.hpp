// What the bond analytics read of a bond trade: its identifier and the definition under which
// its yields are quoted.
#pragma once

#include <string>

#include "rates/interestrate.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

class BondTerms {
 public:
  virtual ~BondTerms() = default;
  [[nodiscard]] virtual std::string identifier() const = 0;
  [[nodiscard]] virtual utils::Result<rates::RateDefinition> yield_rate_definition() const = 0;

 protected:
  BondTerms() = default;
  BondTerms(const BondTerms&) = default;
  BondTerms& operator=(const BondTerms&) = default;
  BondTerms(BondTerms&&) = default;
  BondTerms& operator=(BondTerms&&) = default;
};

}  // namespace kestrix::instruments
