// The uniform step grid of the callable-bond engines, from settlement to the last remaining
// payment, with the amount paid and the issuer's call price at each step.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "core/pricerconfiguration.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/callschedule.hpp"
#include "pricers/fixedincome/callablebond.hpp"
#include "pricers/fixedincome/bondanalytics.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// n steps of length T / n; step j lies at time (j × T) / n.
template <class Num>
struct BondEventGrid {
  std::vector<Num> amounts;  // n + 1 totals paid per step; step 0 pays nothing
  std::vector<std::optional<double>> call_prices;  // n + 1; none where no call applies, always at n
  double horizon = 0.0;                            // T, in years of the grid's day counter
  std::uint64_t steps = 0;                         // n ≥ 1
};

// The principal outstanding just after the date: the leg's redemptions paid strictly after it.
[[nodiscard]] double call_principal(const instruments::Leg<ad::Dual>& leg, time::Date date);

// Places the payments and the calls on the grid. Fails with "Bond has no remaining cashflows",
// "Callable bond maturity must follow settlement", "Bond event grid step count exceeds u32" or
// "No principal remains at bond exercise step {}".
template <class Num>
[[nodiscard]] utils::Result<BondEventGrid<Num>> bond_event_grid(
    const instruments::Leg<ad::Dual>& leg,
    const std::vector<instruments::CallScheduleEntry>& call_schedule,
    const std::vector<ResolvedCashflow<Num>>& cashflows, double units, time::Date settlement_date,
    const core::TimeGridConfiguration& time_grid);

extern template utils::Result<BondEventGrid<double>> bond_event_grid(
    const instruments::Leg<ad::Dual>&, const std::vector<instruments::CallScheduleEntry>&,
    const std::vector<ResolvedCashflow<double>>&, double, time::Date,
    const core::TimeGridConfiguration&);
extern template utils::Result<BondEventGrid<ad::Dual>> bond_event_grid(
    const instruments::Leg<ad::Dual>&, const std::vector<instruments::CallScheduleEntry>&,
    const std::vector<ResolvedCashflow<ad::Dual>>&, double, time::Date,
    const core::TimeGridConfiguration&);

// The stepping both callable engines share: the event grid, the step length, the one-step decay
// exp(-a dt) and the Hull-White transition variance of each step.
template <class Num>
struct CallableSteps {
  BondEventGrid<Num> grid;
  double dt = 0.0;
  double decay = 0.0;
  std::vector<Num> variances;
};

// `fourier_grid`, when given, is validated after the event grid is built; `too_many_steps` is the
// engine's refusal of a step count its 32-bit indexes cannot hold.
template <class Num>
[[nodiscard]] utils::Result<CallableSteps<Num>> callable_steps(
    const CallableBondModel<Num>& model, const BondValuationInputs<Num>& inputs,
    const core::FourierGridConfiguration* fourier_grid, std::string_view too_many_steps);

extern template utils::Result<CallableSteps<double>> callable_steps(
    const CallableBondModel<double>&, const BondValuationInputs<double>&,
    const core::FourierGridConfiguration*, std::string_view);
extern template utils::Result<CallableSteps<ad::Dual>> callable_steps(
    const CallableBondModel<ad::Dual>&, const BondValuationInputs<ad::Dual>&,
    const core::FourierGridConfiguration*, std::string_view);

}  // namespace kestrix::pricers
