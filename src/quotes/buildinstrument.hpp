// Turns one market quote into the calibration instrument that reproduces it, on plain doubles:
// the identifier's fields, the index conventions for what the identifier leaves out, and the
// instrument makers. The quote's value becomes the instrument's rate, spread, price or points.
#pragma once

#include "quotes/calibrationinstrument.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quote.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::quotes {

// Reads the value at `side` first (a missing side fails before the kind is looked at), then
// builds by kind. The FX store serves the cross-currency notionals; none is given by callers
// that build no cross-currency swap.
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_instrument(const Quote& quote,
                                                                        time::Date reference_date,
                                                                        Level side,
                                                                        const FxStore* fx_store);

// The builders, one per kind; v is the quote value.
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_fixed_rate_deposit(
    const Quote& quote, time::Date reference_date, double v);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_fixed_rate_bond(
    const Quote& quote, time::Date reference_date);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_basis_swap(const Quote& quote,
                                                                        time::Date reference_date,
                                                                        double v);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_ois(const Quote& quote,
                                                                 time::Date reference_date,
                                                                 double v);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_swap(const Quote& quote,
                                                                  time::Date reference_date,
                                                                  double v);
// The domestic notional is the quote currencies' spot, domestic per foreign, from the FX store
// (NotFoundErr "No exchange rate path between {} and {}" without a store or a path).
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_fix_float_cross_currency_swap(
    const Quote& quote, time::Date reference_date, double v, const FxStore* fx_store);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_float_float_cross_currency_swap(
    const Quote& quote, time::Date reference_date, double v, const FxStore* fx_store);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_equity_option(
    const Quote& quote, time::Date reference_date, instruments::OptionType type);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_fx_option(
    const Quote& quote, time::Date reference_date, instruments::OptionType type);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_caplet_floorlet(
    const Quote& quote, time::Date reference_date);
// Caps and swaptions take the quote's strike (at the money 0, relative the offset itself), or v.
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_cap_floor(const Quote& quote,
                                                                       time::Date reference_date,
                                                                       double v);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_swaption(const Quote& quote,
                                                                      time::Date reference_date,
                                                                      double v);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_fx_forward(const Quote& quote,
                                                                        time::Date reference_date,
                                                                        double v);
[[nodiscard]] utils::Result<CalibrationInstrumentType> build_rate_futures(const Quote& quote,
                                                                          time::Date reference_date,
                                                                          double v);

}  // namespace kestrix::quotes
