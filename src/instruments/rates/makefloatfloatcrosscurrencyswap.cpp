// The floating-for-floating cross-currency swap maker.
#include "instruments/rates/makefloatfloatcrosscurrencyswap.hpp"

#include "instruments/cashflows/makeleg.hpp"
#include "instruments/rates/swaplegs.hpp"

namespace kestrix::instruments {

template <class Num>
utils::Result<FloatFloatCrossCurrencySwap<Num>> MakeFloatFloatCrossCurrencySwap<Num>::build()
    const {
  // Resolves the start and maturity pair. A failure here returns before any notional, currency or
  // index is looked at.
  KX_TRY(dates, detail::cross_currency_dates(*this, "MakeFloatFloatCrossCurrencySwap"));
  const auto [start, maturity] = dates;
  // The required inputs are checked in this order. With several missing, the error names the
  // first, e.g. "Domestic notional" before "Identifier".
  KX_TRY(domestic_n, core::required(domestic_notional, "Domestic notional"));
  KX_TRY(foreign_n, core::required(foreign_notional, "Foreign notional"));
  KX_TRY(domestic_ccy, core::required(domestic_currency, "Domestic currency"));
  KX_TRY(foreign_ccy, core::required(foreign_currency, "Foreign currency"));
  KX_TRY(domestic_index, core::required(domestic_market_index, "Domestic market index"));
  KX_TRY(foreign_index, core::required(foreign_market_index, "Foreign market index"));
  KX_TRY(id, core::required(identifier, "Identifier"));

  // Both legs start from one base built from the maker and the resolved dates, so the floating
  // rate type set next reaches both.
  MakeLeg<Num> leg = detail::cross_currency_leg<Num>(*this, start, maturity);
  leg.with_rate_type(RateType::Floating);

  // The foreign leg is given the opposite of this side, so the two legs always face each other.
  const core::Side domestic_side = detail::first_leg_side(side);
  // A copy, taken before the foreign setters run, so the domestic settings never reach the foreign
  // leg.
  MakeLeg<Num> domestic = leg;
  domestic.with_leg_id(0)
      .with_notional(domestic_n)
      .with_spread(domestic_spread.value_or(0.0))
      .with_forward_index(domestic_index)
      .with_payment_frequency(domestic_leg_frequency.value_or(time::Frequency::Quarterly))
      .with_side(domestic_side)
      .with_currency(domestic_ccy);
  KX_TRY(domestic_leg, domestic.build());

  // A reference, not a copy: the foreign leg reconfigures the base itself, which only works
  // because the domestic copy was taken first.
  MakeLeg<Num>& foreign = leg;
  foreign.with_leg_id(1)
      .with_notional(foreign_n)
      .with_spread(foreign_spread.value_or(0.0))
      .with_forward_index(foreign_index)
      .with_payment_frequency(foreign_leg_frequency.value_or(time::Frequency::Quarterly))
      .with_side(detail::opposite(domestic_side))
      .with_currency(foreign_ccy);
  KX_TRY(foreign_leg, foreign.build());
  KX_CHECK(compound_overnight_coupons(domestic_leg));
  KX_CHECK(compound_overnight_coupons(foreign_leg));

  // A day counter replaces the coupons' one only when given, and only on the built legs after
  // compounding.
  if (domestic_day_counter) detail::set_floating_day_counter(domestic_leg, *domestic_day_counter);
  if (foreign_day_counter) detail::set_floating_day_counter(foreign_leg, *foreign_day_counter);
  return FloatFloatCrossCurrencySwap<Num>(std::move(id), std::move(domestic_leg),
                                          std::move(foreign_leg), domestic_ccy, foreign_ccy,
                                          std::move(domestic_index), std::move(foreign_index));
}

// These explicit instantiations back the extern declarations in the header.
template class MakeFloatFloatCrossCurrencySwap<double>;
template class MakeFloatFloatCrossCurrencySwap<ad::Dual>;

}  // namespace kestrix::instruments
