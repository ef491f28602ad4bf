// The interface every consumer reads a volatility surface through, and what surfaces and cubes
// share: the facts they report and the period-to-years rule of their axes.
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

// Length/365 for days, /52 for weeks, /12 for months, the length for years: no calendar and no
// day counter, so that 12M and 1Y (or 52W) land on the same coordinate.
[[nodiscard]] inline double period_in_years(time::Period p) noexcept {
  const double n = static_cast<double>(p.length);
  switch (p.units) {
    case time::TimeUnit::Days: return n / 365.0;
    case time::TimeUnit::Weeks: return n / 52.0;
    case time::TimeUnit::Months: return n / 12.0;
    case time::TimeUnit::Years: return n;
  }
  return n;
}

namespace detail {

// What a surface and a cube both report besides their volatilities.
class VolatilityFacts {
 public:
  virtual ~VolatilityFacts() = default;

  [[nodiscard]] virtual VolatilityType volatility_type() const = 0;
  [[nodiscard]] virtual const indices::MarketIndex& market_index() const = 0;
  [[nodiscard]] virtual time::Date reference_date() const = 0;
  [[nodiscard]] virtual SmileType smile_type() const = 0;
  // The identifiers of the defining quotes in node order; none when never attached.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> calibration_instrument_ids()
      const = 0;

 protected:
  VolatilityFacts() = default;
  VolatilityFacts(const VolatilityFacts&) = default;
  VolatilityFacts& operator=(const VolatilityFacts&) = default;
};

}  // namespace detail

class VolatilitySurface : public detail::VolatilityFacts {
 public:
  // The volatility at the expiry `date` (measured in days from the reference date) and smile `key`.
  [[nodiscard]] virtual utils::Result<ad::Dual> volatility_from_date(time::Date date,
                                                                     double key) const = 0;
  [[nodiscard]] virtual utils::Result<ad::Dual> volatility_from_period(time::Period expiry,
                                                                       double key) const = 0;
  // The value of `volatility_from_date`, bit for bit, for valuations that no sweep reads: a
  // surface may answer it without the AD arithmetic.
  [[nodiscard]] virtual utils::Result<double> volatility_value_from_date(time::Date date,
                                                                         double key) const {
    KX_TRY(volatility, volatility_from_date(date, key));
    return volatility.value();
  }

 protected:
  VolatilitySurface() = default;
  VolatilitySurface(const VolatilitySurface&) = default;
  VolatilitySurface& operator=(const VolatilitySurface&) = default;
};

}  // namespace kestrix::volatility
