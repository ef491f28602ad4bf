// The fixed-rate bond maker.
#include "instruments/fixedincome/makefixedratebond.hpp"

#include "core/makeinstrument.hpp"

namespace kestrix::instruments {

template <class Num>
utils::Result<FixedRateBond<Num>> MakeFixedRateBond<Num>::build() const {
  // Tenors must already have been resolved to dates. If any tenor is still set, the build fails
  // before the dates are looked at.
  if (start_tenor || maturity_tenor || first_coupon_tenor) {
    return std::unexpected(core::unresolved_tenors("MakeFixedRateBond"));
  }
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date) ||
      core::is_empty_date(first_coupon_date)) {
    return std::unexpected(core::empty_dates("MakeFixedRateBond"));
  }
  // Each KX_TRY returns the error of the first missing input, in the order listed.
  KX_TRY(n, core::required(notional, "Notional"));
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(maturity, core::required(maturity_date, "Maturity date"));
  KX_TRY(r, core::required(rate, "Rate"));
  KX_TRY(definition, core::required(rate_definition, "Rate definition"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  KX_TRY(id, core::required(identifier, "Identifier"));

  MakeLeg<Num> maker;
  // Leg id 0, since the bond has a single leg. Semiannual payments and a bullet structure are used
  // when those inputs are unset.
  maker.with_leg_id(0)
      .with_notional(n)
      .with_rate_type(RateType::Fixed)
      .with_rate(rates::InterestRate<Num>{Num(r), definition})
      .with_start_date(start)
      .with_end_date(maturity)
      .with_payment_frequency(payment_frequency.value_or(time::Frequency::Semiannual))
      .with_payment_structure(payment_structure.value_or(PaymentStructure::Bullet))
      .with_asset_class(core::AssetClass::FixedIncome)
      .with_side(core::Side::LongReceive)
      .with_currency(ccy);
  // The optional schedule inputs are passed straight to the leg maker; unset ones stay unset, so
  // its own defaults apply.
  maker.first_coupon_date = first_coupon_date;
  maker.discount_index = discount_index;
  maker.calendar = calendar;
  maker.business_day_convention = business_day_convention;
  maker.date_generation_rule = date_generation_rule;
  maker.end_of_month = end_of_month;
  // Schedule and leg failures come back unchanged from the leg maker.
  KX_TRY(leg, maker.build());
  // A bond is always held long.
  leg.side = core::Side::LongReceive;
  // discount_index goes both to the leg maker and to the bond. units defaults to 100.
  return FixedRateBond<Num>(std::move(leg), std::move(id), discount_index, units.value_or(100.0),
                            ccy);
}

// Explicit instantiations that match the extern declarations, for double and for ad::Dual.
template class MakeFixedRateBond<double>;
template class MakeFixedRateBond<ad::Dual>;

}  // namespace kestrix::instruments
