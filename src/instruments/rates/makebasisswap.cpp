// The basis swap maker.
#include "instruments/rates/makebasisswap.hpp"

#include "core/makeinstrument.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "instruments/rates/swaplegs.hpp"

namespace kestrix::instruments {

template <class Num>
utils::Result<BasisSwap<Num>> MakeBasisSwap<Num>::build() const {
  // Tenors must be turned into dates before build; any tenor still set fails, even when dates are
  // given as well.
  if (start_tenor || maturity_tenor)
    return std::unexpected(core::unresolved_tenors("MakeBasisSwap"));
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date)) {
    return std::unexpected(core::empty_dates("MakeBasisSwap"));
  }
  KX_TRY(n, core::required(notional, "Notional"));
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(maturity, core::required(maturity_date, "Maturity date"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  KX_TRY(pay_index, core::required(pay_market_index, "Pay market index"));
  KX_TRY(receive_index, core::required(receive_market_index, "Receive market index"));
  KX_TRY(id, core::required(identifier, "Identifier"));

  // Holds the settings both legs share; calendar and date conventions are copied as optionals, so
  // absent ones stay absent for the leg builder.
  MakeLeg<Num> leg;
  leg.with_notional(n)
      .with_start_date(start)
      .with_end_date(maturity)
      .with_rate_type(RateType::Floating)
      .with_payment_structure(PaymentStructure::Bullet)
      .with_asset_class(core::AssetClass::InterestRate)
      .with_currency(ccy);
  leg.calendar = calendar;
  leg.business_day_convention = business_day_convention;
  leg.date_generation_rule = date_generation_rule;
  leg.end_of_month = end_of_month;

  // With a long or absent side the pay leg is PayShort and the receive leg LongReceive; a PayShort
  // trade swaps the two.
  const core::Side pay_side =
      side == core::Side::PayShort ? core::Side::LongReceive : core::Side::PayShort;
  // Copied before the receive settings are applied, so the pay leg carries only its own index,
  // spread and frequency.
  MakeLeg<Num> pay = leg;
  pay.with_leg_id(0)
      .with_forward_index(pay_index)
      .with_spread(pay_spread.value_or(0.0))
      .with_payment_frequency(pay_leg_frequency.value_or(time::Frequency::Quarterly))
      .with_side(pay_side);
  KX_TRY(pay_leg, pay.build());

  // A reference, not a copy: the shared builder itself is overwritten for the receive leg after
  // pay has taken its copy.
  MakeLeg<Num>& receive = leg;
  receive.with_leg_id(1)
      .with_forward_index(receive_index)
      .with_spread(receive_spread.value_or(0.0))
      .with_payment_frequency(receive_leg_frequency.value_or(time::Frequency::Quarterly))
      .with_side(detail::opposite(pay_side));
  KX_TRY(receive_leg, receive.build());

  // Both legs' overnight coupons are compounded before any day-counter override is applied; a
  // failure on either leg stops build.
  KX_CHECK(compound_overnight_coupons(pay_leg));
  KX_CHECK(compound_overnight_coupons(receive_leg));
  if (pay_day_counter) detail::set_floating_day_counter(pay_leg, *pay_day_counter);
  if (receive_day_counter) detail::set_floating_day_counter(receive_leg, *receive_day_counter);
  // Both indices are stored on the swap as well as being set as the legs' forward indices.
  return BasisSwap<Num>(std::move(id), std::move(pay_leg), std::move(receive_leg),
                        std::move(pay_index), std::move(receive_index), ccy);
}

// Instantiated for double and ad::Dual.
template class MakeBasisSwap<double>;
template class MakeBasisSwap<ad::Dual>;

}  // namespace kestrix::instruments
