// Reads of an interpolated cube by expiry period or date, and its copy for the element store.
#include "volatility/interpolatedvolatilitycube.hpp"

#include <fmt/format.h>

#include "utils/format.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::volatility {

// With the extern declaration in the header, other files use this explicit instantiation of the
// shared base (two period axes) instead of making their own.
template class detail::InterpolatedVolatility<InterpolatedVolatilityCube,
                                              core::ADVolatilityCubeElement, 2, false>;

utils::Result<ad::Dual> InterpolatedVolatilityCube::volatility_from_period(time::Period expiry,
                                                                           time::Period tenor,
                                                                           double key) const {
  // Both periods are converted to years, so the point is (expiry years, tenor years, key). An
  // empty result is reported together with all three inputs and the index.
  std::optional<ad::Dual> vol = interpolate({period_in_years(expiry), period_in_years(tenor), key});
  if (!vol) {
    return std::unexpected(utils::KXError::interpolation(fmt::format(
        "Could not trilinearly interpolate volatility for expiry {}, maturity {} and key {} on {}",
        expiry.to_string(), tenor.to_string(), utils::display(key), market_index().to_string())));
  }
  return *std::move(vol);
}

utils::Result<ad::Dual> InterpolatedVolatilityCube::volatility_from_date(time::Date date,
                                                                         time::Period tenor,
                                                                         double key) const {
  // The date becomes a day-count period from the cube's reference date. A gap outside the 32-bit
  // range fails there, before any interpolation.
  KX_TRY(expiry, days_period(reference_date(), date));
  return volatility_from_period(expiry, tenor, key);
}

// Wraps detached_copy() in a handle for the store; no error path is taken here.
utils::Result<core::CubeHandle> InterpolatedVolatilityCube::clone_cube() const {
  return core::CubeHandle(detached_copy());
}

}  // namespace kestrix::volatility
