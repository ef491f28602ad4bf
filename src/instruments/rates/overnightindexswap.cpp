// The overnight-index swap and the checks of its legs.
#include "instruments/rates/overnightindexswap.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "indices/rateindex.hpp"

namespace kestrix::instruments {

namespace {

// Views the cashflow through its CashflowVariant base and returns a pointer to the Coupon
// alternative, or null when it holds another kind.
template <class Coupon>
const Coupon* as(const CashflowType<double>& cashflow) {
  return std::get_if<Coupon>(&static_cast<const CashflowVariant<double>&>(cashflow));
}

// Returns false at the first failed test, so the legs are only checked once currencies and the
// leg's index agree.
bool legs_fit(const Leg<double>& fixed_leg, const Leg<double>& overnight_leg,
              const indices::MarketIndex& index, currencies::Currency index_currency,
              currencies::Currency currency) {
  // Empty legs are refused first; otherwise std::all_of would pass an empty leg vacuously.
  if (fixed_leg.cashflows.empty() || overnight_leg.cashflows.empty()) return false;
  if (fixed_leg.currency() != currency || overnight_leg.currency() != currency ||
      index_currency != currency) {
    return false;
  }
  if (overnight_leg.market_index != index) return false;
  // A single notional exchange or any non-fixed cashflow on the fixed leg makes it unfit.
  const bool fixed_only =
      std::all_of(fixed_leg.cashflows.begin(), fixed_leg.cashflows.end(),
                  [](const auto& cf) { return as<FixedRateCoupon<double>>(cf) != nullptr; });
  const bool overnight_only = std::all_of(
      overnight_leg.cashflows.begin(), overnight_leg.cashflows.end(), [&](const auto& cf) {
        const auto* coupon = as<FloatingRateCoupon<double>>(cf);
        // A floating coupon without overnight conventions, or one on a different index than the
        // swap's, makes the leg unfit.
        return coupon && coupon->overnight_conventions() && coupon->index == index;
      });
  return fixed_only && overnight_only;
}

}  // namespace

utils::Result<OvernightIndexSwap> OvernightIndexSwap::make(std::string identifier,
                                                           Leg<double> fixed_leg,
                                                           Leg<double> overnight_leg,
                                                           indices::MarketIndex market_index,
                                                           currencies::Currency currency) {
  // For an index with no rate details, the error from rate_index_details is returned as it stands.
  KX_TRY(details, market_index.rate_index_details());
  if (!details.is_daily_in_arrears()) {
    return std::unexpected(
        utils::KXError::invalid_value("OIS requires a daily overnight rate index"));
  }
  if (!legs_fit(fixed_leg, overnight_leg, market_index, details.currency(), currency)) {
    return std::unexpected(utils::KXError::invalid_value(
        "OIS requires fixed and overnight coupon legs in its index currency"));
  }
  OvernightIndexSwap swap;
  swap.identifier_ = std::move(identifier);
  // The order matters: fixed_leg() reads legs[0] and overnight_leg() reads legs[1].
  swap.legs.reserve(2);
  swap.legs.push_back(std::move(fixed_leg));
  swap.legs.push_back(std::move(overnight_leg));
  swap.market_index = std::move(market_index);
  swap.currency = currency;
  return swap;
}

}  // namespace kestrix::instruments
