// The interface every consumer reads a volatility cube through: a surface with a tenor axis.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::volatility {

class VolatilityCube {
 public:
  virtual ~VolatilityCube() = default;

  [[nodiscard]] virtual utils::Result<ad::Dual> volatility_from_date(time::Date date,
                                                                     time::Period tenor,
                                                                     double key) const = 0;
  [[nodiscard]] virtual utils::Result<ad::Dual> volatility_from_period(time::Period expiry,
                                                                       time::Period tenor,
                                                                       double key) const = 0;
  [[nodiscard]] virtual VolatilityType volatility_type() const = 0;
  [[nodiscard]] virtual const indices::MarketIndex& market_index() const = 0;
  [[nodiscard]] virtual time::Date reference_date() const = 0;
  [[nodiscard]] virtual SmileType smile_type() const = 0;
  [[nodiscard]] virtual std::optional<std::vector<std::string>> calibration_instrument_ids()
      const = 0;

 protected:
  VolatilityCube() = default;
  VolatilityCube(const VolatilityCube&) = default;
  VolatilityCube& operator=(const VolatilityCube&) = default;
};

}  // namespace kestrix::volatility
