// One calibration instrument of a curve: the quote, the instrument built from it on plain
// doubles, the quoted value the calibration reproduces, the pillar date it determines and the
// side the value was read from. Lists of them are kept sorted by pillar date.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "instruments/equity/equityeuropeanoption.hpp"
#include "instruments/fixedincome/fixedratebond.hpp"
#include "instruments/fixedincome/fixedratedeposit.hpp"
#include "instruments/fx/fxeuropeanoption.hpp"
#include "instruments/fx/fxforward.hpp"
#include "instruments/rates/basisswap.hpp"
#include "instruments/rates/capfloor.hpp"
#include "instruments/rates/capletfloorlet.hpp"
#include "instruments/rates/europeanswaption.hpp"
#include "instruments/rates/fixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/floatfloatcrosscurrencyswap.hpp"
#include "instruments/rates/overnightindexswap.hpp"
#include "instruments/rates/ratefutures.hpp"
#include "instruments/rates/swap.hpp"
#include "quotes/quote.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::quotes {

// A bond with the way its quote is read (a price or a yield).
struct BondCalibration {
  instruments::FixedRateBond<double> bond;
  BondCalibrationStrategy strategy = BondCalibrationStrategy::AnchorYield;
};

// An FX forward with the way its quote is read (forward points or an outright price).
struct FxForwardCalibration {
  instruments::FxForward forward;
  FxForwardCalibrationStrategy strategy = FxForwardCalibrationStrategy::AnchorForwardPoints;
};

// The kinds in their fixed order. The variant holds one alternative per instrument type; a
// call and a put share theirs and are told apart by the option's type.
enum class CalibrationKind : std::uint8_t {
  FixedRateDeposit,
  FixedRateBond,
  OIS,
  Swap,
  BasisSwap,
  RateFutures,
  FxForward,
  FixFloatCrossCurrencySwap,
  FloatFloatCrossCurrencySwap,
  EquityCall,
  EquityPut,
  FxCall,
  FxPut,
  CapFloor,
  CapletFloorlet,
  EuropeanSwaption,
};

using CalibrationVariant = std::variant<
    instruments::FixedRateDeposit<double>, BondCalibration, instruments::OvernightIndexSwap,
    instruments::Swap<double>, instruments::BasisSwap<double>, instruments::RateFutures,
    FxForwardCalibration, instruments::FixFloatCrossCurrencySwap<double>,
    instruments::FloatFloatCrossCurrencySwap<double>, instruments::EquityEuropeanOption,
    instruments::FxEuropeanOption, instruments::CapFloor, instruments::CapletFloorlet,
    instruments::EuropeanSwaption<double>>;

struct CalibrationInstrumentType : CalibrationVariant {
  using CalibrationVariant::CalibrationVariant;

  [[nodiscard]] CalibrationKind kind() const noexcept;
  // "CalibrationInstrumentType::" and the kind's name.
  [[nodiscard]] std::string debug() const;

  // The kind's own pillar date: a deposit's or bond's leg end, the later leg end of a swap, the
  // end of a future's rate period, an FX forward's delivery, an option's or swaption's expiry,
  // a caplet's fixing and a cap's latest caplet fixing ("cap/floor has no caplet/floorlets").
  [[nodiscard]] utils::Result<time::Date> pillar_date() const;
};

[[nodiscard]] std::string_view name(CalibrationKind kind) noexcept;

// The pillar stored for a quote's instrument: the kind's own, except for an overnight-index swap
// quoted as OIS, whose pillar follows the quote's OIS pillar rule.
[[nodiscard]] utils::Result<time::Date> calibration_pillar_date(
    const Quote& quote, const CalibrationInstrumentType& instrument);

struct CalibrationInstrument {
  Quote quote;
  CalibrationInstrumentType instrument;
  double value = 0.0;
  time::Date pillar_date;
  Level level = Level::Mid;

  [[nodiscard]] const std::string& pillar_label() const noexcept {
    return quote.details.identifier;
  }
};

}  // namespace kestrix::quotes
