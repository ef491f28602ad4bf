// The European swaption maker.
#include "instruments/rates/makeeuropeanswaption.hpp"

#include "core/makeinstrument.hpp"
#include "instruments/rates/makeswap.hpp"

namespace kestrix::instruments {

template <class Num>
utils::Result<EuropeanSwaption<Num>> MakeSwaption<Num>::build() const {
  // The expiry tenor counts too: any tenor still set fails.
  if (start_tenor || maturity_tenor || expiry_tenor)
    return std::unexpected(core::unresolved_tenors("MakeSwaption"));
  if (core::is_empty_date(start_date) || core::is_empty_date(maturity_date) ||
      core::is_empty_date(expiry_date)) {
    return std::unexpected(core::empty_dates("MakeSwaption"));
  }
  // The strike also serves as the underlying swap's fixed rate.
  KX_TRY(k, core::required(strike, "Strike"));
  KX_TRY(expiry, core::required(expiry_date, "Expiry"));
  KX_TRY(id, core::required(identifier, "Identifier"));
  KX_TRY(index, core::required(market_index, "Market index"));
  KX_TRY(ccy, core::required(currency, "Currency"));
  KX_TRY(maturity, core::required(maturity_date, "Swap tenor date"));
  KX_TRY(n, core::required(notional, "Notional"));

  // The start defaults to the expiry, so without a start date the swap begins on the expiry date;
  // for example, "SWPN1" names its underlying "SWPN1_underlying".
  MakeSwap<Num> underlying;
  underlying.with_identifier(id + "_underlying")
      .with_fixed_rate(k)
      .with_notional(n)
      .with_start_date(start_date.value_or(expiry))
      .with_maturity_date(maturity)
      .with_market_index(index)
      .with_currency(ccy);
  // Copied as optionals rather than unwrapped, so the swap maker decides each default itself.
  underlying.rate_definition = rate_definition;
  underlying.fixed_leg_frequency = fixed_leg_frequency;
  underlying.floating_leg_frequency = floating_leg_frequency;
  underlying.calendar = calendar;
  underlying.business_day_convention = business_day_convention;
  underlying.date_generation_rule = date_generation_rule;
  underlying.end_of_month = end_of_month;
  underlying.floating_leg_day_counter = floating_leg_day_counter;
  KX_TRY(swap, underlying.build());

  return EuropeanSwaption<Num>(std::move(id), std::move(swap), std::move(index), k, expiry,
                               swaption_type.value_or(SwaptionType::Payer), ccy);
}

// Instantiated for double and ad::Dual.
template class MakeSwaption<double>;
template class MakeSwaption<ad::Dual>;

}  // namespace kestrix::instruments
