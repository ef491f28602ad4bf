// Calibration instruments from quotes.
#include "quotes/buildinstrument.hpp"

#include <fmt/format.h>

#include "currencies/currencyformat.hpp"
#include "indices/rateindex.hpp"
#include "instruments/equity/makeequityeuropeanoption.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "instruments/fixedincome/makefixedratedeposit.hpp"
#include "instruments/fx/makefxeuropeanoption.hpp"
#include "instruments/fx/makefxforward.hpp"
#include "instruments/rates/makebasisswap.hpp"
#include "instruments/rates/makecapfloor.hpp"
#include "instruments/rates/makeeuropeanswaption.hpp"
#include "instruments/rates/makefixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/makefloatfloatcrosscurrencyswap.hpp"
#include "instruments/rates/makeovernightindexswap.hpp"
#include "instruments/rates/makeratefutures.hpp"
#include "instruments/rates/makeswap.hpp"
#include "time/calendar.hpp"
#include "time/imm.hpp"

namespace kestrix::quotes {

namespace {

// Unwraps a required quote field by copy, or fails with a value-not-set error carrying the
// message, so each builder stops at the first missing field in the order it asks for them.
template <class T>
utils::Result<T> need(const std::optional<T>& field, std::string_view message) {
  if (!field) return std::unexpected(utils::KXError::value_not_set(std::string(message)));
  return *field;
}

// Shared wording for a missing market index; for example, the label "swap quote" gives "Market
// index on swap quote".
std::string market_index_message(std::string_view label) {
  return fmt::format("Market index on {}", label);
}

// The definition with its day counter replaced when the quote gives one.
rates::RateDefinition with_day_counter(rates::RateDefinition definition,
                                       std::optional<time::DayCounter> day_counter) {
  // With no day counter on the quote, the index's definition is kept whole.
  if (!day_counter) return definition;
  // Only the day counter changes, while compounding and frequency carry over; if make rejects the
  // result, the unchanged definition is returned and the quote's day counter is dropped without an
  // error.
  auto made =
      rates::RateDefinition::make(*day_counter, definition.compounding(), definition.frequency());
  return made ? *made : definition;
}

}  // namespace

// Turns one quote into its calibration instrument by its instrument kind, passing the level on the
// chosen side as v to the builders that use it; bonds, options and caplet-floorlets take their
// figures from the quote details instead.
utils::Result<CalibrationInstrumentType> build_instrument(const Quote& quote,
                                                          time::Date reference_date, Level side,
                                                          const FxStore* fx_store) {
  // The level is read before dispatch, so a quote lacking the requested side fails with that error
  // even when its kind ignores v or is refused below.
  KX_TRY(v, quote.levels.value(side));
  switch (quote.details.instrument) {
    case QuoteInstrument::DiscountFactor:
    case QuoteInstrument::ZeroRate:
      return std::unexpected(utils::KXError::invalid_value(
          "Direct curve quotes are consumed by CurveConfiguration, not instrument builders"));
    case QuoteInstrument::FixedRateDeposit:
      return build_fixed_rate_deposit(quote, reference_date, v);
    case QuoteInstrument::FixedRateBond: return build_fixed_rate_bond(quote, reference_date);
    case QuoteInstrument::BasisSwap: return build_basis_swap(quote, reference_date, v);
    case QuoteInstrument::OIS: return build_ois(quote, reference_date, v);
    case QuoteInstrument::Swap: return build_swap(quote, reference_date, v);
    case QuoteInstrument::FxForward: return build_fx_forward(quote, reference_date, v);
    case QuoteInstrument::Future: return build_rate_futures(quote, reference_date, v);
    // Kinds that make no calibration instrument here return an error instead of a partial
    // instrument.
    case QuoteInstrument::ConvexityAdjustment:
      return std::unexpected(
          utils::KXError::not_implemented("Cannot build instrument for ConvexityAdjustment \u2014 "
                                          "it is a vol / auxiliary quote type"));
    case QuoteInstrument::Cds:
      return std::unexpected(
          utils::KXError::not_implemented("CDS quotes are consumed by the credit curve "
                                          "bootstrapper, not the calibration-instrument builder"));
    case QuoteInstrument::EquityCall:
      return build_equity_option(quote, reference_date, instruments::OptionType::Call);
    case QuoteInstrument::EquityPut:
      return build_equity_option(quote, reference_date, instruments::OptionType::Put);
    case QuoteInstrument::FxCall:
      return build_fx_option(quote, reference_date, instruments::OptionType::Call);
    case QuoteInstrument::FxPut:
      return build_fx_option(quote, reference_date, instruments::OptionType::Put);
    case QuoteInstrument::FixFloatCrossCurrencySwap:
      return build_fix_float_cross_currency_swap(quote, reference_date, v, fx_store);
    case QuoteInstrument::FloatFloatCrossCurrencySwap:
      return build_float_float_cross_currency_swap(quote, reference_date, v, fx_store);
    case QuoteInstrument::CapletFloorlet: return build_caplet_floorlet(quote, reference_date);
    case QuoteInstrument::EuropeanSwaption: return build_swaption(quote, reference_date, v);
    case QuoteInstrument::CapFloor: return build_cap_floor(quote, reference_date, v);
  }
  // Reached only when the kind holds a value outside the enumerators listed in the switch.
  return std::unexpected(utils::KXError::unexpected("unknown quote kind"));
}

namespace {

// Resolves the strike for cap and swaption quotes. With no strike on the quote, the quoted level
// is the strike, so a level of 0.03 gives a strike of 0.03; an absolute strike gives its own value
// whatever the level.
double strike_of(const std::optional<volatility::Strike>& strike, double v) {
  if (!strike) return v;
  switch (strike->kind()) {
    case volatility::Strike::Kind::Absolute: return strike->value();
    case volatility::Strike::Kind::Atm: return 0.0;
    case volatility::Strike::Kind::Relative: return 0.0 + strike->value();
  }
  // Reached only for a strike kind outside the three handled, which falls back to the level.
  return v;
}

}  // namespace

// The level is not used: the strike comes from the quote details, and the expiry is the reference
// date plus the tenor.
utils::Result<CalibrationInstrumentType> build_equity_option(const Quote& quote,
                                                             time::Date reference_date,
                                                             instruments::OptionType type) {
  const QuoteDetails& d = quote.details;
  KX_TRY(strike, need(d.strike, "Strike on equity option quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on equity option quote"));
  KX_TRY(currency, need(d.currency, "Currency on equity option quote"));
  KX_TRY(index, need(d.market_index, market_index_message("equity option quote")));
  instruments::MakeEquityEuropeanOption maker;
  maker.with_identifier(d.identifier)
      .with_strike(strike)
      .with_market_index(index)
      .with_expiry_date(reference_date + tenor)
      .with_option_type(type)
      .with_currency(currency);
  KX_TRY(option, maker.build());
  return CalibrationInstrumentType(std::move(option));
}

utils::Result<CalibrationInstrumentType> build_fx_option(const Quote& quote,
                                                         time::Date reference_date,
                                                         instruments::OptionType type) {
  const QuoteDetails& d = quote.details;
  KX_TRY(strike, need(d.strike, "Strike on FX option quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on FX option quote"));
  KX_TRY(base, need(d.pay_currency, "Base currency on FX option quote"));
  KX_TRY(quoted, need(d.receive_currency, "Quote currency on FX option quote"));
  // The base is the pay currency and the quoted one the receive currency; if FxPair::make refuses
  // the pair, the build ends with its error.
  KX_TRY(pair, indices::FxPair::make(base, quoted));
  instruments::MakeFxEuropeanOption maker;
  maker.with_identifier(d.identifier)
      .with_strike(strike)
      .with_expiry_date(reference_date + tenor)
      .with_option_type(type)
      .with_base_currency(base)
      .with_quote_currency(quoted)
      .with_fx_pair(pair);
  KX_TRY(option, maker.build());
  return CalibrationInstrumentType(std::move(option));
}

// Only a caplet is built; the level is unused and the strike defaults to ATM when the quote has
// none.
utils::Result<CalibrationInstrumentType> build_caplet_floorlet(const Quote& quote,
                                                               time::Date reference_date) {
  const QuoteDetails& d = quote.details;
  KX_TRY(expiry_tenor, need(d.option_expiry, "Option expiry on CapletFloorlet"));
  KX_TRY(index_tenor, need(d.index_tenor, "Index tenor on CapletFloorlet"));
  KX_TRY(index, need(d.market_index, market_index_message("CapletFloorlet quote")));
  const time::Date expiry = reference_date + expiry_tenor;
  // For example, a 1Y expiry with a 6M index tenor puts the end date six months after the expiry
  // date.
  const time::Date end = expiry + index_tenor;
  KX_TRY(currency, need(d.currency, "Currency on CapletFloorlet"));
  // The expiry and the end date are each passed twice, in the positions the CapletFloorlet
  // constructor gives them.
  return CalibrationInstrumentType(instruments::CapletFloorlet(
      d.strike.value_or(volatility::Strike::atm()), d.identifier, index, expiry, expiry, end, end,
      instruments::CapletFloorletType::Caplet, d.day_counter, currency));
}

// Always a cap on unit notional, running from the reference date to the reference date plus the
// tenor.
utils::Result<CalibrationInstrumentType> build_cap_floor(const Quote& quote,
                                                         time::Date reference_date, double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(tenor, need(d.tenor, "Tenor on CapFloor quote"));
  const time::Date maturity = reference_date + tenor;
  KX_TRY(index, need(d.market_index, market_index_message("CapFloor quote")));
  // An index whose rate details cannot be had ends the build with that error; the details supply
  // the rate definition.
  KX_TRY(details, index.rate_index_details());
  const double strike = strike_of(d.strike, v);
  KX_TRY(currency, need(d.currency, "Currency on CapFloor quote"));
  instruments::MakeCapFloor maker;
  maker.with_strike(strike)
      .with_notional(1.0)
      .with_identifier(d.identifier)
      .with_market_index(index)
      .with_rate_definition(with_day_counter(details.rate_definition(), d.day_counter))
      .with_start_date(reference_date)
      .with_maturity_date(maturity)
      .with_currency(currency)
      .with_cap_floor_type(instruments::CapFloorType::Cap);
  // Without a pay-leg frequency on the quote, the maker's own default frequency applies.
  if (d.pay_leg_frequency) maker.with_frequency(*d.pay_leg_frequency);
  KX_TRY(cap, maker.build());
  return CalibrationInstrumentType(std::move(cap));
}

// The underlying swap starts on the expiry and runs for the swap tenor after it, so 1Y into 5Y
// matures six years after the reference date.
utils::Result<CalibrationInstrumentType> build_swaption(const Quote& quote,
                                                        time::Date reference_date, double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(expiry_tenor, need(d.option_expiry, "Option expiry on Swaption quote"));
  KX_TRY(tenor, need(d.tenor, "Swap tenor on Swaption quote"));
  const time::Date expiry = reference_date + expiry_tenor;
  const time::Date maturity = expiry + tenor;
  KX_TRY(index, need(d.market_index, market_index_message("Swaption quote")));
  KX_TRY(details, index.rate_index_details());
  // Conventions are looked up by the swap tenor, not the expiry, and give the fixed leg's rate
  // definition.
  const indices::SwapConventions conventions = details.swap_conventions(tenor);
  const double strike = strike_of(d.strike, v);
  KX_TRY(currency, need(d.currency, "Currency on Swaption quote"));
  instruments::MakeSwaption<double> maker;
  maker.with_strike(strike)
      .with_notional(1.0)
      .with_identifier(d.identifier)
      .with_market_index(index)
      .with_rate_definition(
          with_day_counter(conventions.fixed_rate_definition, d.fixed_day_counter))
      .with_start_date(expiry)
      .with_maturity_date(maturity)
      .with_expiry_date(expiry)
      .with_currency(currency);
  // Each leg override applies only when the quote sets it; otherwise the maker's defaults stand.
  if (d.pay_leg_frequency) maker.with_fixed_leg_frequency(*d.pay_leg_frequency);
  if (d.receive_leg_frequency) maker.with_floating_leg_frequency(*d.receive_leg_frequency);
  if (d.floating_day_counter) maker.with_floating_leg_day_counter(*d.floating_day_counter);
  KX_TRY(swaption, maker.build());
  return CalibrationInstrumentType(std::move(swaption));
}

// A vanilla swap at fixed rate v on unit notional, starting at spot; the conventions for the tenor
// fill every leg field the quote leaves unset.
utils::Result<CalibrationInstrumentType> build_swap(const Quote& quote, time::Date reference_date,
                                                    double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(currency, need(d.currency, "Currency on swap quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on swap quote"));
  KX_TRY(index, need(d.market_index, market_index_message("swap quote")));
  KX_TRY(details, index.rate_index_details());
  // The quote's currency must equal the index's, as the conventions and the calendar below come
  // from the index.
  if (details.currency() != currency) {
    return std::unexpected(utils::KXError::invalid_value("Swap currency does not match its index"));
  }
  const indices::SwapConventions conventions = details.swap_conventions(tenor);
  // Settlement days on the quote override the conventions; for example, 2 advances the reference
  // date two business days on the index calendar.
  const std::int32_t settlement = d.settlement_days.value_or(conventions.settlement_days);
  // Negative lags are refused before the calendar is asked to move the date.
  if (settlement < 0)
    return std::unexpected(
        utils::KXError::invalid_value("Swap settlement days must be nonnegative"));
  const time::Calendar& calendar = details.calendar();
  KX_TRY(spot, calendar.advance(reference_date, settlement, time::TimeUnit::Days,
                                time::BusinessDayConvention::Following, false));
  // The advanced date is adjusted once more with Following on the same calendar before it serves
  // as the start.
  const time::Date start = calendar.adjust(spot, time::BusinessDayConvention::Following);
  // An explicit maturity on the quote wins over start plus tenor; the tenor then only picks the
  // conventions.
  const time::Date maturity = d.maturity ? *d.maturity : start + tenor;
  // Refuses any maturity on or before the start, whether explicit or derived from the tenor.
  if (maturity <= start) {
    return std::unexpected(
        utils::KXError::invalid_value("Swap maturity must follow its settlement date"));
  }
  instruments::MakeSwap<double> maker;
  maker.with_identifier(d.identifier)
      .with_fixed_rate(v)
      .with_notional(1.0)
      .with_market_index(index)
      .with_currency(currency)
      .with_start_date(start)
      .with_maturity_date(maturity)
      .with_rate_definition(
          with_day_counter(conventions.fixed_rate_definition, d.fixed_day_counter))
      .with_calendar(calendar)
      .with_fixed_leg_frequency(d.pay_leg_frequency.value_or(conventions.fixed_frequency))
      .with_floating_leg_frequency(d.receive_leg_frequency.value_or(conventions.floating_frequency))
      .with_floating_leg_day_counter(
          d.floating_day_counter.value_or(conventions.floating_day_counter))
      .with_business_day_convention(conventions.business_day_convention);
  KX_TRY(swap, maker.build());
  return CalibrationInstrumentType(std::move(swap));
}

// A deposit at rate v on unit notional from the reference date to the reference date plus the
// tenor; the index supplies both discounting and the rate definition.
utils::Result<CalibrationInstrumentType> build_fixed_rate_deposit(const Quote& quote,
                                                                  time::Date reference_date,
                                                                  double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(currency, need(d.currency, "Currency on deposit quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on deposit quote"));
  KX_TRY(index, need(d.market_index, market_index_message("deposit quote")));
  const time::Date maturity = reference_date + tenor;
  KX_TRY(details, index.rate_index_details());
  instruments::MakeFixedRateDeposit<double> maker;
  maker.with_identifier(d.identifier)
      .with_rate(v)
      .with_notional(1.0)
      .with_discount_index(index)
      .with_rate_definition(with_day_counter(details.rate_definition(), d.day_counter))
      .with_start_date(reference_date)
      .with_maturity_date(maturity)
      .with_currency(currency);
  KX_TRY(deposit, maker.build());
  return CalibrationInstrumentType(std::move(deposit));
}

// The level is unused: the coupon comes from the quote, and the bond is wrapped together with its
// calibration strategy.
utils::Result<CalibrationInstrumentType> build_fixed_rate_bond(const Quote& quote,
                                                               time::Date reference_date) {
  const QuoteDetails& d = quote.details;
  KX_TRY(currency, need(d.currency, "Currency on fixed rate bond quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on fixed rate bond quote"));
  KX_TRY(index, need(d.market_index, market_index_message("fixed rate bond quote")));
  KX_TRY(coupon, need(d.coupon_rate, "Coupon rate on fixed-rate bond quote"));
  const time::Date maturity = reference_date + tenor;
  // Quotes without a strategy calibrate by AnchorYield.
  const BondCalibrationStrategy strategy =
      d.bond_calibration_strategy.value_or(BondCalibrationStrategy::AnchorYield);
  // The identifier's frequency token sets the coupons and the yield's compounding alike.
  const time::Frequency frequency = d.pay_leg_frequency.value_or(time::Frequency::Semiannual);
  // The day counter defaults to ActualActual and compounding is always Compounded; a failing make
  // ends the build.
  KX_TRY(definition,
         rates::RateDefinition::make(d.day_counter.value_or(time::DayCounter::ActualActual),
                                     rates::Compounding::Compounded, frequency));
  instruments::MakeFixedRateBond<double> maker;
  maker.with_identifier(d.identifier)
      .with_rate(coupon)
      .with_notional(1.0)
      .with_discount_index(index)
      .with_rate_definition(definition)
      .with_payment_frequency(frequency)
      .with_start_date(reference_date)
      .with_maturity_date(maturity)
      .with_currency(currency);
  KX_TRY(bond, maker.build());
  return CalibrationInstrumentType(BondCalibration{std::move(bond), strategy});
}

// The level is the spread on the pay leg; the pay index is the primary market index and the
// receive index the secondary one.
utils::Result<CalibrationInstrumentType> build_basis_swap(const Quote& quote,
                                                          time::Date reference_date, double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(currency, need(d.currency, "Currency on basis swap quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on basis swap quote"));
  KX_TRY(receive_index,
         need(d.secondary_market_index, "Secondary market index on basis swap quote"));
  KX_TRY(pay_index, need(d.market_index, market_index_message("basis swap quote")));
  instruments::MakeBasisSwap<double> maker;
  maker.with_notional(1.0)
      .with_pay_spread(v)
      .with_identifier(d.identifier)
      .with_pay_market_index(pay_index)
      .with_receive_market_index(receive_index)
      .with_start_date(reference_date)
      .with_maturity_date(reference_date + tenor)
      .with_currency(currency);
  // Leg frequencies and day counters are copied as optionals, so unset ones stay unset for the
  // maker.
  maker.pay_leg_frequency = d.pay_leg_frequency;
  maker.receive_leg_frequency = d.receive_leg_frequency;
  maker.pay_day_counter = d.pay_day_counter;
  maker.receive_day_counter = d.receive_day_counter;
  KX_TRY(swap, maker.build());
  return CalibrationInstrumentType(std::move(swap));
}

// An OIS at rate v on unit notional; as with swaps, the quote's currency must match its index's.
utils::Result<CalibrationInstrumentType> build_ois(const Quote& quote, time::Date reference_date,
                                                   double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(currency, need(d.currency, "Currency on OIS quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on OIS quote"));
  KX_TRY(index, need(d.market_index, market_index_message("OIS quote")));
  KX_TRY(details, index.rate_index_details());
  if (details.currency() != currency) {
    return std::unexpected(utils::KXError::invalid_value("OIS currency does not match its index"));
  }
  // Conventions come from the quote details and can fail; a floating day counter on the quote then
  // replaces theirs.
  KX_TRY(conventions, d.ois_conventions());
  if (d.floating_day_counter) conventions.floating_day_counter = d.floating_day_counter;
  instruments::MakeOvernightIndexSwap maker(index, reference_date, tenor, v);
  maker.with_identifier(d.identifier).with_notional(1.0).with_conventions(std::move(conventions));
  // A maturity on the quote is passed on only when set.
  if (d.maturity) maker.with_maturity_date(d.maturity);
  KX_TRY(swap, maker.build());
  return CalibrationInstrumentType(std::move(swap));
}

namespace {

// Units of the domestic currency per unit of the foreign one.
utils::Result<double> domestic_per_foreign(const FxStore* fx_store, currencies::Currency domestic,
                                           currencies::Currency foreign) {
  // Without an FX store there is no rate, and the build fails as not found instead of assuming
  // one.
  if (fx_store == nullptr) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("No exchange rate path between {} and {}", foreign, domestic)));
  }
  // The store is asked for foreign into domestic, and the rate is reduced to a plain double, so
  // the notional built from it records no derivatives.
  KX_TRY(rate, fx_store->get_fx_rate(foreign, domestic));
  return ad::value(rate);
}

// What both cross-currency quotes give their maker: one unit of foreign notional against its
// worth in domestic, the identifier, the maturity, the currencies and the leg frequencies (pay
// is domestic, receive foreign).
template <class Maker>
void set_cross_currency_inputs(Maker& maker, const QuoteDetails& d, time::Date maturity, double fx,
                               currencies::Currency domestic, currencies::Currency foreign) {
  // For example, at 1.1 domestic per foreign the domestic notional is 1.1 against a foreign
  // notional of 1.0, so both legs are worth the same at that rate.
  maker.with_domestic_notional(fx)
      .with_foreign_notional(1.0)
      .with_identifier(d.identifier)
      .with_maturity_date(maturity)
      .with_domestic_currency(domestic)
      .with_foreign_currency(foreign);
  // Frequencies are copied as optionals, so unset ones stay unset.
  maker.domestic_leg_frequency = d.pay_leg_frequency;
  maker.foreign_leg_frequency = d.receive_leg_frequency;
}

}  // namespace

// The level is the fixed rate. The primary market index drives the foreign floating leg, and its
// details, with the quote's fixed day counter, give the fixed leg's rate definition.
utils::Result<CalibrationInstrumentType> build_fix_float_cross_currency_swap(
    const Quote& quote, time::Date reference_date, double v, const FxStore* fx_store) {
  const QuoteDetails& d = quote.details;
  KX_TRY(domestic, need(d.pay_currency, "Domestic currency on xccy swap quote"));
  KX_TRY(foreign, need(d.receive_currency, "Foreign currency on xccy swap quote"));
  // The FX lookup comes before the index and tenor checks, so a missing store is reported first.
  KX_TRY(fx, domestic_per_foreign(fx_store, domestic, foreign));
  KX_TRY(index, need(d.market_index, "Foreign market index on xccy swap quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on xccy swap quote"));
  KX_TRY(details, index.rate_index_details());
  instruments::MakeFixFloatCrossCurrencySwap<double> maker;
  set_cross_currency_inputs(maker, d, reference_date + tenor, fx, domestic, foreign);
  maker.with_start_date(reference_date)
      .with_fixed_rate(v)
      .with_foreign_market_index(index)
      .with_rate_definition(with_day_counter(details.rate_definition(), d.fixed_day_counter));
  maker.floating_leg_day_counter = d.floating_day_counter;
  KX_TRY(swap, maker.build());
  return CalibrationInstrumentType(std::move(swap));
}

// The level is the spread on the domestic leg; the domestic index is the primary market index and
// the foreign one the secondary.
utils::Result<CalibrationInstrumentType> build_float_float_cross_currency_swap(
    const Quote& quote, time::Date reference_date, double v, const FxStore* fx_store) {
  const QuoteDetails& d = quote.details;
  KX_TRY(domestic, need(d.pay_currency, "Domestic currency on ff-xccy swap quote"));
  KX_TRY(foreign, need(d.receive_currency, "Foreign currency on ff-xccy swap quote"));
  KX_TRY(fx, domestic_per_foreign(fx_store, domestic, foreign));
  KX_TRY(foreign_index,
         need(d.secondary_market_index, "Foreign market index on ff-xccy swap quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on ff-xccy swap quote"));
  KX_TRY(domestic_index, need(d.market_index, market_index_message("ff-xccy swap quote")));
  instruments::MakeFloatFloatCrossCurrencySwap<double> maker;
  set_cross_currency_inputs(maker, d, reference_date + tenor, fx, domestic, foreign);
  maker.with_start_date(reference_date)
      .with_domestic_spread(v)
      .with_domestic_market_index(domestic_index)
      .with_foreign_market_index(foreign_index);
  // The pay and receive day counters map to the domestic and foreign legs, matching the
  // frequencies set in set_cross_currency_inputs.
  maker.domestic_day_counter = d.pay_day_counter;
  maker.foreign_day_counter = d.receive_day_counter;
  KX_TRY(swap, maker.build());
  return CalibrationInstrumentType(std::move(swap));
}

// Delivery is the reference date plus the tenor, and the strategy has no default, so a quote
// without one fails.
utils::Result<CalibrationInstrumentType> build_fx_forward(const Quote& quote,
                                                          time::Date reference_date, double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(base, need(d.pay_currency, "Base currency on FX forward quote"));
  KX_TRY(quoted, need(d.receive_currency, "Quote currency on FX forward quote"));
  KX_TRY(tenor, need(d.tenor, "Tenor on FX forward quote"));
  const time::Date delivery = reference_date + tenor;
  KX_TRY(strategy,
         need(d.fx_forward_calibration_strategy, "Calibration strategy on FX forward quote"));
  instruments::MakeFxForward maker;
  maker.with_identifier(d.identifier)
      .with_delivery_date(delivery)
      .with_base_currency(base)
      .with_quote_currency(quoted);
  // The strategy decides how the level is read: AnchorOutrightPrice takes it as the outright
  // forward price, and any other strategy as forward points. The strategy is kept with the built
  // forward.
  if (strategy == FxForwardCalibrationStrategy::AnchorOutrightPrice) {
    maker.with_forward_price(v);
  } else {
    maker.with_forward_points(v);
  }
  KX_TRY(forward, maker.build());
  return CalibrationInstrumentType(FxForwardCalibration{std::move(forward), strategy});
}

// The contract period runs between consecutive IMM dates set by the contract code, and the level
// is the quoted futures price.
utils::Result<CalibrationInstrumentType> build_rate_futures(const Quote& quote,
                                                            time::Date reference_date, double v) {
  const QuoteDetails& d = quote.details;
  KX_TRY(code, need(d.contract_code, "Contract code on futures quote"));
  // Codes failing the IMM check are refused, with the code in the message.
  if (!time::IMM::is_imm_code(code, false)) {
    return std::unexpected(
        utils::KXError::invalid_value(fmt::format("Invalid IMM contract code: {}", code)));
  }
  // The code is resolved against the reference date, and the end is the next IMM date after the
  // start.
  const time::Date start = time::IMM::date(code, reference_date);
  const time::Date end = time::IMM::next_date(start, true);
  KX_TRY(index, need(d.market_index, market_index_message("futures quote")));
  KX_TRY(details, index.rate_index_details());
  instruments::MakeRateFutures maker;
  // The index supplies the rate definition, with the quote's day counter replacing its own when
  // given.
  maker.with_futures_price(v)
      .with_identifier(d.identifier)
      .with_market_index(index)
      .with_rate_definition(with_day_counter(details.rate_definition(), d.day_counter))
      .with_start_date(start)
      .with_end_date(end);
  KX_TRY(futures, maker.build());
  return CalibrationInstrumentType(std::move(futures));
}

}  // namespace kestrix::quotes
