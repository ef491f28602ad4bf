// The uniform step grid of the callable-bond engines.
#include "pricers/fixedincome/bondevents.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ad/scalar.hpp"

namespace kestrix::pricers {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Negative and not-a-number values give 0, values beyond the range the largest integer.
std::uint64_t saturate(double x) {
  // Written as a negated comparison so that NaN, for which every comparison is false, takes this
  // branch together with zero and negatives.
  if (!(x > 0.0)) return 0;
  // The literal is 2^64, the first double past the range; converting a value at or above it to
  // uint64_t is undefined, so it is caught before the cast.
  if (x >= 18446744073709551616.0) return kMaxU64;
  return static_cast<std::uint64_t>(x);
}

// The step nearest to the year fraction t, halves rounded away from zero.
std::uint64_t step_of(double t, double horizon, std::uint64_t n) {
  // Example: t = 0.25, horizon = 10, n = 40 gives 0.025 × 40 = 1 and step 1; a product of 2.5
  // rounds to step 3.
  return saturate(std::round((t / horizon) * static_cast<double>(n)));
}

// Assumes lo ≤ hi; if lo exceeds hi the result is hi. Callers keep this by passing 1..n with n ≥
// 1, or 1..n − 1 only when n ≥ 2.
std::uint64_t clamp_step(std::uint64_t k, std::uint64_t lo, std::uint64_t hi) {
  return std::min(std::max(k, lo), hi);
}

}  // namespace

// Only Redemption cashflows count; the leg's other cashflow kinds are skipped. A redemption paid
// on the date itself is excluded.
double call_principal(const instruments::Leg<ad::Dual>& leg, time::Date date) {
  double principal = 0.0;
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* r = std::get_if<instruments::Redemption>(&cashflow);
        r && r->payment_date > date) {
      principal += r->amount;
    }
  }
  return principal;
}

template <class Num>
utils::Result<BondEventGrid<Num>> bond_event_grid(
    const instruments::Leg<ad::Dual>& leg,
    const std::vector<instruments::CallScheduleEntry>& call_schedule,
    const std::vector<ResolvedCashflow<Num>>& cashflows, double units, time::Date settlement_date,
    const core::TimeGridConfiguration& time_grid) {
  // Required before cashflows.back() below, which would be undefined on an empty vector.
  if (cashflows.empty())
    return std::unexpected(utils::KXError::invalid_value("Bond has no remaining cashflows"));
  const time::DayCounter day_counter = time_grid.day_counter;
  auto year_fraction = [&](time::Date date) {
    return day_counter.year_fraction(settlement_date, date);
  };

  // The last resolved cashflow's date sets T, so each step time is measured against it.
  const double horizon = year_fraction(cashflows.back().payment_date);
  if (horizon <= 0.0) {
    return std::unexpected(
        utils::KXError::invalid_value("Callable bond maturity must follow settlement"));
  }
  // A configured maximum of 0 is read as 1, so the clamp range below is never empty.
  const std::uint64_t max_steps = std::max<std::uint64_t>(time_grid.max_steps, 1);
  // Example: 12 steps per year over 2.4 years gives ceil(28.8) = 29 steps, then lowered to
  // max_steps if that is smaller.
  const std::uint64_t n = clamp_step(
      saturate(std::ceil(static_cast<double>(time_grid.steps_per_year) * horizon)), 1, max_steps);

  // The engines step with 32-bit indexes; refusing here also keeps n + 1 from wrapping and a
  // configured grid from claiming more memory than the machine has.
  if (n >= (std::uint64_t{1} << 32)) {
    return std::unexpected(utils::KXError::invalid_value("Bond event grid step count exceeds u32"));
  }

  BondEventGrid<Num> grid;
  grid.horizon = horizon;
  grid.steps = n;
  // Payments are clamped to steps 1..n, so one due on the settlement date lands on step 1 and step
  // 0 stays zero.
  grid.amounts.assign(n + 1, Num(0.0));
  for (const auto& cashflow : cashflows) {
    // Payments that round to the same step are summed into one amount.
    const std::uint64_t k =
        clamp_step(step_of(year_fraction(cashflow.payment_date), horizon, n), 1, n);
    grid.amounts[k] += cashflow.amount;
  }

  grid.call_prices.assign(n + 1, std::nullopt);
  // The step of each redemption, for the principal still owed after a window step.
  std::vector<std::pair<std::uint64_t, double>> redemption_steps;
  // Uses the leg's own redemptions rather than the resolved cashflows, so principal at a window
  // step follows grid steps, not dates.
  for (const auto& cashflow : leg.cashflows) {
    if (const auto* r = std::get_if<instruments::Redemption>(&cashflow)) {
      redemption_steps.emplace_back(
          clamp_step(step_of(year_fraction(r->payment_date), horizon, n), 1, n), r->amount);
    }
  }
  auto apply = [&](std::uint64_t step, double principal, double strike) -> utils::Result<void> {
    if (principal <= 0.0) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("No principal remains at bond exercise step {}", step)));
    }
    // Example: principal 1000, strike 1.01, units 10 gives a call price of 101.
    const double price = principal * strike / units;
    auto& slot = grid.call_prices[step];
    if (!slot || price < *slot) slot = price;  // the lower price binds; a NaN never replaces one
    return {};
  };

  for (const auto& entry : call_schedule) {
    // A window ending exactly on settlement is still applied.
    if (entry.window_end() < settlement_date) continue;
    if (entry.is_single_date()) {
      // A call on the settlement date alone takes step 0; with n = 1 a later single-date call has
      // no usable step and is dropped.
      if (entry.start_date == settlement_date) {
        KX_CHECK(apply(0, call_principal(leg, settlement_date), entry.strike));
      } else if (n >= 2) {
        // Never at the last step: a call there would coincide with the final payment.
        const std::uint64_t k =
            clamp_step(step_of(year_fraction(entry.start_date), horizon, n), 1, n - 1);
        KX_CHECK(apply(k, call_principal(leg, entry.start_date), entry.strike));
      }
      continue;
    }
    const double t_start = year_fraction(entry.start_date);
    const double t_end = year_fraction(*entry.end_date);
    // j stops below n, so window calls also never reach the last step; the 1e-12 tolerances keep
    // both window edges inclusive despite rounding in t.
    for (std::uint64_t j = 0; j < n; ++j) {
      const double t = (static_cast<double>(j) * horizon) / static_cast<double>(n);
      if (t > t_end + 1e-12) break;  // step times only grow
      if (t_start > t + 1e-12) continue;
      // Sums redemptions placed strictly after step j; at j = 0 this is every redemption of the
      // leg.
      double principal = 0.0;
      for (const auto& [k, amount] : redemption_steps) {
        if (k > j) principal += amount;
      }
      KX_CHECK(apply(j, principal, entry.strike));
    }
  }
  return grid;
}

// Explicit instantiations for the two number types declared extern in the header.
template utils::Result<BondEventGrid<double>> bond_event_grid(
    const instruments::Leg<ad::Dual>&, const std::vector<instruments::CallScheduleEntry>&,
    const std::vector<ResolvedCashflow<double>>&, double, time::Date,
    const core::TimeGridConfiguration&);
template utils::Result<BondEventGrid<ad::Dual>> bond_event_grid(
    const instruments::Leg<ad::Dual>&, const std::vector<instruments::CallScheduleEntry>&,
    const std::vector<ResolvedCashflow<ad::Dual>>&, double, time::Date,
    const core::TimeGridConfiguration&);

template <class Num>
utils::Result<CallableSteps<Num>> callable_steps(const CallableBondModel<Num>& model,
                                                 const BondValuationInputs<Num>& inputs,
                                                 const core::FourierGridConfiguration* fourier_grid,
                                                 std::string_view too_many_steps) {
  CallableSteps<Num> out;
  KX_ASSIGN(out.grid, bond_event_grid<Num>(*inputs.leg, inputs.call_schedule, inputs.cashflows,
                                           inputs.units, inputs.settlement_date, model.time_grid));
  // Checked only after the event grid, so grid errors are reported first.
  if (fourier_grid != nullptr) KX_CHECK(fourier_grid->validate());
  const std::uint64_t n = out.grid.steps;
  if (n >= (std::uint64_t{1} << 32))
    return std::unexpected(utils::KXError::invalid_value(std::string(too_many_steps)));
  const double a = model.hull_white.mean_reversion;
  // Example: T = 2.4 years and n = 29 give dt ≈ 0.0828.
  out.dt = out.grid.horizon / static_cast<double>(n);
  // Example: a = 0.05 and dt = 0.1 give exp(−0.005) ≈ 0.995.
  out.decay = std::exp(-a * out.dt);
  // One variance per step, built from the piecewise sigma schedule over n steps of length dt.
  KX_ASSIGN(
      out.variances,
      models::transition_variances<Num>(
          std::span<const std::pair<double, Num>>(model.hull_white.sigma_schedule), n, a, out.dt));
  return out;
}

template utils::Result<CallableSteps<double>> callable_steps(const CallableBondModel<double>&,
                                                             const BondValuationInputs<double>&,
                                                             const core::FourierGridConfiguration*,
                                                             std::string_view);
template utils::Result<CallableSteps<ad::Dual>> callable_steps(
    const CallableBondModel<ad::Dual>&, const BondValuationInputs<ad::Dual>&,
    const core::FourierGridConfiguration*, std::string_view);

}  // namespace kestrix::pricers
