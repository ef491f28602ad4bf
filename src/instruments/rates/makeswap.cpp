// The swap maker.
#include "instruments/rates/makeswap.hpp"

#include <cstdint>
#include <limits>

#include "core/makeinstrument.hpp"
#include "indices/rateindex.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/rates/swaplegs.hpp"

namespace kestrix::instruments {

template <class Num>
utils::Result<Swap<Num>> MakeSwap<Num>::build() const {
  // Unresolved tenors are refused first, then empty dates, then missing inputs in the order below.
  if (start_tenor || maturity_tenor) return std::unexpected(core::unresolved_tenors("MakeSwap"));
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date)) {
    return std::unexpected(core::empty_dates("MakeSwap"));
  }
  KX_TRY(n, core::required(notional, "Notional"));
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(maturity, core::required(maturity_date, "Maturity date"));
  KX_TRY(rate, core::required(fixed_rate, "Fixed rate"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  KX_TRY(index, core::required(market_index, "Market index"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  // The index's details supply the calendar and every convention not given to the maker.
  KX_TRY(details, index.rate_index_details());

  // The conventions may depend on the swap's length, asked as a number of days.
  const std::int64_t days = maturity - start;
  if (days < std::numeric_limits<std::int32_t>::min() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(utils::KXError::invalid_value("Swap tenor exceeds supported range"));
  }
  // Conventions are looked up by the swap's length in days, e.g. 3652 days for a ten-year swap.
  const indices::SwapConventions conventions =
      details.swap_conventions(time::Period(static_cast<std::int32_t>(days), time::TimeUnit::Days));
  // The resolved convention is also the default termination date convention.
  const time::BusinessDayConvention convention =
      business_day_convention.value_or(conventions.business_day_convention);

  MakeLeg<Num> leg;
  leg.with_notional(n)
      .with_start_date(start)
      .with_end_date(maturity)
      .with_payment_structure(PaymentStructure::Bullet)
      .with_asset_class(core::AssetClass::InterestRate)
      .with_currency(ccy)
      .with_calendar(calendar ? *calendar : details.calendar())
      .with_business_day_convention(convention)
      .with_termination_date_convention(termination_date_convention.value_or(convention));
  // Assigned as optionals, so an absent rule or flag stays absent for the leg builder to decide.
  leg.date_generation_rule = date_generation_rule;
  leg.end_of_month = end_of_month;

  // The floating leg takes the opposite of this side.
  const core::Side fixed_side = detail::first_leg_side(side);
  // A copy taken before the floating setters reconfigure the shared base; the fixed leg keeps the
  // base's settings plus its own.
  MakeLeg<Num> fixed = leg;
  // A build-time rate is a constant: no tape node.
  fixed.with_leg_id(0)
      .with_rate(rates::InterestRate<Num>{
          Num(rate), rate_definition.value_or(conventions.fixed_rate_definition)})
      .with_payment_frequency(fixed_leg_frequency.value_or(conventions.fixed_frequency))
      .with_rate_type(RateType::Fixed)
      .with_side(fixed_side);
  KX_TRY(fixed_leg, fixed.build());

  // A reference: the floating leg reuses the base directly, which works only because the fixed
  // copy was taken first.
  MakeLeg<Num>& floating = leg;
  floating.with_leg_id(1)
      .with_spread(spread.value_or(0.0))
      .with_forward_index(index)
      .with_payment_frequency(floating_leg_frequency.value_or(conventions.floating_frequency))
      .with_rate_type(RateType::Floating)
      .with_side(detail::opposite(fixed_side));
  KX_TRY(floating_leg, floating.build());
  // Overnight coupons are compounded before the day counter is set.
  KX_CHECK(compound_overnight_coupons(floating_leg));
  // The day counter is always set, from the maker or else from the conventions.
  detail::set_floating_day_counter(
      floating_leg, floating_leg_day_counter.value_or(conventions.floating_day_counter));

  return Swap<Num>(std::move(id), std::move(fixed_leg), std::move(floating_leg), std::move(index),
                   ccy);
}

// These explicit instantiations back the extern declarations in the header.
template class MakeSwap<double>;
template class MakeSwap<ad::Dual>;

}  // namespace kestrix::instruments
