// Pillar dates of calibration instruments.
#include "quotes/calibrationinstrument.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "indices/rateindex.hpp"
#include "time/calendar.hpp"

namespace kestrix::quotes {

namespace {

// Listed in the same order as CalibrationKind, because name() indexes this array by the enum's
// underlying value, so EquityPut (10) reads "EquityPut"; a new kind needs an entry in both places
// and a larger array size.
constexpr std::array<std::string_view, 16> kKindNames{"FixedRateDeposit",
                                                      "FixedRateBond",
                                                      "OIS",
                                                      "Swap",
                                                      "BasisSwap",
                                                      "RateFutures",
                                                      "FxForward",
                                                      "FixFloatCrossCurrencySwap",
                                                      "FloatFloatCrossCurrencySwap",
                                                      "EquityCall",
                                                      "EquityPut",
                                                      "FxCall",
                                                      "FxPut",
                                                      "CapFloor",
                                                      "CapletFloorlet",
                                                      "EuropeanSwaption"};

// Requires a `legs` member with at least two entries, each with a `last_date`; it serves the five
// swap-like alternatives that pillar_date() does not name explicitly.
template <class Swapish>
time::Date later_leg_end(const Swapish& swap) {
  return std::max(swap.legs[0].last_date, swap.legs[1].last_date);
}

}  // namespace

std::string_view name(CalibrationKind kind) noexcept {
  return kKindNames[static_cast<std::size_t>(kind)];
}

CalibrationKind CalibrationInstrumentType::kind() const noexcept {
  // The variant's alternative index equals the kind only up to 8. Calls and puts share one
  // alternative, so from 9 on the two orders differ: alternative 11 (CapFloor) maps to kind 13.
  switch (index()) {
    case 0: return CalibrationKind::FixedRateDeposit;
    case 1: return CalibrationKind::FixedRateBond;
    case 2: return CalibrationKind::OIS;
    case 3: return CalibrationKind::Swap;
    case 4: return CalibrationKind::BasisSwap;
    case 5: return CalibrationKind::RateFutures;
    case 6: return CalibrationKind::FxForward;
    case 7: return CalibrationKind::FixFloatCrossCurrencySwap;
    case 8: return CalibrationKind::FloatFloatCrossCurrencySwap;
    case 9:
      // Anything other than Call is reported as a put.
      return std::get<9>(*this).option_type == instruments::OptionType::Call
                 ? CalibrationKind::EquityCall
                 : CalibrationKind::EquityPut;
    case 10:
      return std::get<10>(*this).option_type == instruments::OptionType::Call
                 ? CalibrationKind::FxCall
                 : CalibrationKind::FxPut;
    case 11: return CalibrationKind::CapFloor;
    case 12: return CalibrationKind::CapletFloorlet;
    // Only alternative 13, the swaption, is left for this branch.
    default: return CalibrationKind::EuropeanSwaption;
  }
}

std::string CalibrationInstrumentType::debug() const {
  return fmt::format("CalibrationInstrumentType::{}", name(kind()));
}

utils::Result<time::Date> CalibrationInstrumentType::pillar_date() const {
  // The type tests are resolved at compile time, so each alternative gets exactly one branch. A
  // type not named in the chain falls through to later_leg_end.
  return std::visit(
      [](const auto& held) -> utils::Result<time::Date> {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, instruments::FixedRateDeposit<double>>) {
          return held.leg.last_date;
        } else if constexpr (std::is_same_v<T, BondCalibration>) {
          return held.bond.leg.last_date;
        } else if constexpr (std::is_same_v<T, instruments::RateFutures>) {
          return held.end_date;
        } else if constexpr (std::is_same_v<T, FxForwardCalibration>) {
          return held.forward.delivery_date;
        } else if constexpr (std::is_same_v<T, instruments::EquityEuropeanOption> ||
                             std::is_same_v<T, instruments::FxEuropeanOption> ||
                             std::is_same_v<T, instruments::EuropeanSwaption<double>>) {
          return held.expiry_date;
        } else if constexpr (std::is_same_v<T, instruments::CapletFloorlet>) {
          return held.fixing_date;
        } else if constexpr (std::is_same_v<T, instruments::CapFloor>) {
          // Checked before front() is read, so an empty cap yields an error rather than a date.
          if (held.caplets.empty()) {
            return std::unexpected(
                utils::KXError::value_not_set("cap/floor has no caplet/floorlets"));
          }
          // Seeding with the first fixing keeps the maximum among the caplets' own dates.
          time::Date latest = held.caplets.front().fixing_date;
          for (const auto& caplet : held.caplets) latest = std::max(latest, caplet.fixing_date);
          return latest;
        } else {
          // Reached by OvernightIndexSwap, Swap, BasisSwap and both cross-currency swaps.
          return later_leg_end(held);
        }
      },
      static_cast<const CalibrationVariant&>(*this));
}

utils::Result<time::Date> calibration_pillar_date(const Quote& quote,
                                                  const CalibrationInstrumentType& instrument) {
  KX_TRY(base, instrument.pillar_date());
  const auto* ois = std::get_if<instruments::OvernightIndexSwap>(&instrument);
  // Any other instrument, or an overnight-index swap that is not quoted as OIS, keeps its kind's
  // pillar.
  if (ois == nullptr || quote.details.instrument != QuoteInstrument::OIS) return base;

  // The starting values let the walk move `effective` only earlier and `last_relevant` only later
  // than the later leg end. `maturity` starts at the minimum date, so the first coupon end
  // replaces it. With no fixed or floating coupon, `maturity` stays at the minimum date.
  time::Date effective = base;
  time::Date maturity = time::Date::min();
  time::Date last_relevant = base;
  // Both legs are scanned, and cashflows that are neither fixed nor floating coupons are skipped.
  for (std::size_t l = 0; l < 2; ++l) {
    for (const auto& cashflow : ois->legs[l].cashflows) {
      if (const auto* fixed = std::get_if<instruments::FixedRateCoupon<double>>(&cashflow)) {
        effective = std::min(effective, fixed->accrual_start_date);
        maturity = std::max(maturity, fixed->accrual_end_date);
      } else if (const auto* floating =
                     std::get_if<instruments::FloatingRateCoupon<double>>(&cashflow)) {
        effective = std::min(effective, floating->accrual_start_date);
        maturity = std::max(maturity, floating->accrual_end_date);
        KX_TRY(details, floating->index.rate_index_details());
        const time::Calendar& calendar = details.calendar();
        // The last observation date is the accrual end rolled forward to a business day and then
        // moved back by the lookback. For example, an accrual end on a Saturday with lookback 2
        // becomes Monday and then, with no holidays, the Thursday before.
        const time::Date adjusted =
            calendar.adjust(floating->accrual_end_date, time::BusinessDayConvention::Following);
        const std::int32_t lookback = floating->overnight_conventions()
                                          ? floating->overnight_conventions()->lookback_days
                                          : 0;
        KX_TRY(observed, calendar.advance(adjusted, -lookback, time::TimeUnit::Days,
                                          time::BusinessDayConvention::Following, false));
        // The payment date also counts, so the result is the latest of the observation, the
        // payment and the earlier value.
        last_relevant = std::max({last_relevant, observed, floating->payment_date});
      }
    }
  }
  // The OIS conventions are read only after the walk, so a quote without them fails here even
  // though its dates were already computed.
  KX_TRY(conventions, quote.details.ois_conventions());
  switch (conventions.pillar.kind) {
    case instruments::OisPillar::Kind::LastRelevantDate: return last_relevant;
    case instruments::OisPillar::Kind::MaturityDate: return maturity;
    case instruments::OisPillar::Kind::CustomDate: {
      const time::Date d = conventions.pillar.date;
      // The bounds are inclusive, so a custom date equal to the effective date or to the last
      // relevant date is accepted.
      if (effective <= d && d <= last_relevant) return d;
      return std::unexpected(utils::KXError::invalid_value(
          "Custom OIS pillar must lie between effective and last relevant dates"));
    }
  }
  // Reached only if the pillar kind matches none of the three cases above.
  return base;
}

}  // namespace kestrix::quotes
