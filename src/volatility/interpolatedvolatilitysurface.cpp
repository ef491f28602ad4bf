// Reads of an interpolated surface by expiry period or date (a date as days from the
// reference), recorded or plain, and its copy for the element store.
#include "volatility/interpolatedvolatilitysurface.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "utils/format.hpp"

namespace kestrix::volatility {

// The surface's single explicit instantiation of the shared base, one period axis; the header's
// extern declaration points other files to it.
template class detail::InterpolatedVolatility<InterpolatedVolatilitySurface,
                                              core::ADVolatilitySurfaceElement, 1, true>;

utils::Result<time::Period> days_period(time::Date reference, time::Date date) {
  // The difference is held in 64 bits so that a gap outside the 32-bit range is caught instead of
  // wrapping. For example, 30 days apart gives a 30-day period, and a date before the reference
  // gives a negative one.
  const std::int64_t days = date - reference;
  if (days < std::numeric_limits<std::int32_t>::min() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(utils::KXError::invalid_value("Unable to transform days into i32."));
  }
  return time::Period(static_cast<std::int32_t>(days), time::TimeUnit::Days);
}

utils::Result<ad::Dual> InterpolatedVolatilitySurface::volatility_from_period(time::Period expiry,
                                                                              double key) const {
  // The expiry is converted to years, so the point is (expiry years, key). An empty result becomes
  // an interpolation error that names both inputs and the index.
  std::optional<ad::Dual> vol = interpolate({period_in_years(expiry), key});
  if (!vol) {
    return std::unexpected(utils::KXError::interpolation(
        fmt::format("Could not bilinearly interpolate volatility for expiry {} and key {} on {}",
                    expiry.to_string(), utils::display(key), market_index().to_string())));
  }
  return *std::move(vol);
}

utils::Result<double> InterpolatedVolatilitySurface::volatility_value_from_date(time::Date date,
                                                                                double key) const {
  KX_TRY(expiry, days_period(reference_date(), date));
  // The plain-value path is tried first. Only when it yields nothing does the call fall back to
  // the recorded read, which returns either its value or its error.
  if (std::optional<double> vol = interpolate_value({period_in_years(expiry), key})) return *vol;
  KX_TRY(recorded, volatility_from_period(expiry, key));
  return recorded.value();
}

utils::Result<ad::Dual> InterpolatedVolatilitySurface::volatility_from_date(time::Date date,
                                                                            double key) const {
  // Dates outside the 32-bit day range fail in days_period before interpolation.
  KX_TRY(expiry, days_period(reference_date(), date));
  return volatility_from_period(expiry, key);
}

// Wraps detached_copy() in a handle for the store; no error path is taken here.
utils::Result<core::SurfaceHandle> InterpolatedVolatilitySurface::clone_surface() const {
  return core::SurfaceHandle(detached_copy());
}

}  // namespace kestrix::volatility
