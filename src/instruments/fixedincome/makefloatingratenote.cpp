// The floating-rate note maker.
#include "instruments/fixedincome/makefloatingratenote.hpp"

#include "core/makeinstrument.hpp"

namespace kestrix::instruments {

// All coupon and schedule work goes through MakeLeg: the optional schedule inputs are copied
// through as given, so an absent one is left for the leg maker to handle.
template <class Num>
utils::Result<FloatingRateNote<Num>> MakeFloatingRateNote<Num>::build() const {
  // The first-coupon tenor is refused like the others; with_first_coupon_date clears it, so
  // setting that date is enough.
  if (start_tenor || maturity_tenor || first_coupon_tenor) {
    return std::unexpected(core::unresolved_tenors("MakeFloatingRateNote"));
  }
  // The first-coupon date is checked for emptiness here but is not among the required inputs
  // below.
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date) ||
      core::is_empty_date(first_coupon_date)) {
    return std::unexpected(core::empty_dates("MakeFloatingRateNote"));
  }
  KX_TRY(n, core::required(notional, "Notional"));
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(maturity, core::required(maturity_date, "Maturity date"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  // The forward index is required, while the discount index stays optional and is passed through
  // unchanged.
  KX_TRY(index, core::required(forward_index, "Forward index"));
  KX_TRY(id, core::required(identifier, "Identifier"));

  MakeLeg<Num> maker;
  maker.with_leg_id(0)
      .with_notional(n)
      .with_rate_type(RateType::Floating)
      .with_spread(spread.value_or(0.0))
      .with_forward_index(index)
      .with_start_date(start)
      .with_end_date(maturity)
      .with_payment_frequency(payment_frequency.value_or(time::Frequency::Quarterly))
      .with_payment_structure(payment_structure.value_or(PaymentStructure::Bullet))
      .with_asset_class(core::AssetClass::FixedIncome)
      .with_side(side.value_or(core::Side::LongReceive))
      .with_currency(ccy);
  // These are assigned as optionals rather than through the chained setters, so absent inputs
  // reach the leg maker still absent.
  maker.first_coupon_date = first_coupon_date;
  maker.discount_index = discount_index;
  maker.calendar = calendar;
  maker.business_day_convention = business_day_convention;
  maker.date_generation_rule = date_generation_rule;
  maker.end_of_month = end_of_month;
  KX_TRY(leg, maker.build());
  // This runs on the built leg, and a failure here is returned in place of the note.
  KX_CHECK(compound_overnight_coupons(leg));
  return FloatingRateNote<Num>(std::move(leg), std::move(id), discount_index, std::move(index),
                               units.value_or(100.0), ccy);
}

template class MakeFloatingRateNote<double>;
template class MakeFloatingRateNote<ad::Dual>;

}  // namespace kestrix::instruments
