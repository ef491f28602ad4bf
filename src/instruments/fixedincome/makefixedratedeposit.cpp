// The fixed-rate deposit maker.
#include "instruments/fixedincome/makefixedratedeposit.hpp"

#include "core/makeinstrument.hpp"
#include "instruments/cashflows/makeleg.hpp"

namespace kestrix::instruments {

// Each tenor and empty-date check runs before any required field is read, so when several inputs
// are wrong the error names the earliest problem in the order listed in the header.
template <class Num>
utils::Result<FixedRateDeposit<Num>> MakeFixedRateDeposit<Num>::build() const {
  // A set tenor is refused even when the matching date is also set, because this maker never
  // resolves tenors into dates.
  if (start_tenor || maturity_tenor)
    return std::unexpected(core::unresolved_tenors("MakeFixedRateDeposit"));
  // Empty dates are caught before the required-field checks, so an empty start date reports empty
  // dates rather than a missing start date.
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date)) {
    return std::unexpected(core::empty_dates("MakeFixedRateDeposit"));
  }
  KX_TRY(n, core::required(notional, "Notional"));
  KX_TRY(start, core::required(start_date, "Start date"));
  KX_TRY(maturity, core::required(maturity_date, "Maturity date"));
  KX_TRY(r, core::required(rate, "Rate"));
  KX_TRY(definition, core::required(rate_definition, "Rate definition"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  KX_TRY(id, core::required(identifier, "Identifier"));

  // One period: payment frequency Once; no calendar, so every day is a business day.
  MakeLeg<Num> maker;
  // Leg id 0 marks the deposit's single leg; frequency Once with Bullet gives one coupon period
  // from start to maturity, with the notional exchanged.
  maker.with_leg_id(0)
      .with_notional(n)
      .with_rate_type(RateType::Fixed)
      .with_rate(rates::InterestRate<Num>{Num(r), definition})
      .with_start_date(start)
      .with_end_date(maturity)
      .with_payment_frequency(time::Frequency::Once)
      .with_payment_structure(PaymentStructure::Bullet)
      .with_asset_class(core::AssetClass::FixedIncome)
      .with_side(side.value_or(core::Side::LongReceive))
      .with_currency(ccy);
  // The same discount index goes to the leg and to the deposit, so both discount with one curve.
  maker.discount_index = discount_index;
  KX_TRY(leg, maker.build());
  return FixedRateDeposit<Num>(std::move(leg), std::move(id), discount_index, units.value_or(100.0),
                               start, maturity, ccy);
}

// These two instantiations match the extern declarations in the header.
template class MakeFixedRateDeposit<double>;
template class MakeFixedRateDeposit<ad::Dual>;

}  // namespace kestrix::instruments
