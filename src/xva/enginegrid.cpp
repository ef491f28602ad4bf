// The XVA engine's exposure grid and the memory estimate of a run on it.
#include "xva/enginegrid.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "models/lgm/lgmmarketmodel.hpp"
#include "time/schedule.hpp"
#include "utils/memory.hpp"
#include "xva/visitors/exposureevaluator.hpp"

namespace kestrix::xva {

namespace {

using utils::KXError;

// The grid dates in [from, to): none bound on that side when absent. The grid ascends.
std::size_t dates_within(std::span<const time::Date> grid, std::optional<time::Date> from,
                         std::optional<time::Date> to) {
  const auto lo = from ? std::ranges::lower_bound(grid, *from) : grid.begin();
  const auto hi = to ? std::ranges::lower_bound(grid, *to) : grid.end();
  return hi > lo ? static_cast<std::size_t>(hi - lo) : 0;
}

// Tape nodes a worker keeps per answer of a request at a date: about three for the closed
// forms' coefficients below its mark and two for a path's answer and its share of the claims'
// values above it, with room to spare.
constexpr double kNodesPerAnswer = 8.0;
// A stored NPV row: its numbers plus the list that holds them.
constexpr double kRowOverhead = 48.0;

// The memory a run holds at its peak, from its sizes alone: the NPV cubes of the result, the
// claims' terms per date, and per worker its model (the closed forms' coefficients per answer
// and date, on its tape), one path's tape and one date's answers. Kept in floating point: the
// sizes of a run that cannot be made overflow any integer.
double run_bytes(std::span<const time::Date> grid, const std::vector<SimulationRequest>& requests,
                 const std::map<std::string, NettingSet>& sets, std::size_t n_paths,
                 std::size_t workers) {
  const auto n_dates = static_cast<double>(grid.size());
  const auto n_sets = static_cast<double>(sets.size());
  double answers = 0.0;
  for (const SimulationRequest& r : requests)
    answers += static_cast<double>(dates_within(grid, r.first_date, r.expiry));
  double claim_dates = 0.0;
  for (const auto& [name, set] : sets) {
    for (const ContingentClaim& c : set.claims)
      claim_dates += static_cast<double>(dates_within(grid, std::nullopt, c.payment_date));
  }
  const std::size_t blocks = path_block_count(n_paths);
  const auto active = static_cast<double>(std::min(std::max<std::size_t>(workers, 1), blocks));
  // Besides its slot, an answer's forward pair and a bond pair: the bonds of a date are shared
  // by the answers reading one maturity, a forward's start and end among them.
  const double per_answer = sizeof(models::LgmMarketModel::SlotCoefficients) +
                            2.0 * sizeof(std::pair<ad::Dual, ad::Dual>) +
                            sizeof(models::LgmMarketModel::Answer) +
                            kNodesPerAnswer * sizeof(ad::TapeNode);
  const double per_worker =
      answers * per_answer +
      static_cast<double>(requests.size()) * sizeof(SimulationResponse<ad::Dual>) +
      n_sets * n_dates * (2.0 * sizeof(ad::Dual) + sizeof(double) + sizeof(std::optional<ad::Dual>));
  const double cubes = n_sets * static_cast<double>(n_paths) *
                       (n_dates * sizeof(double) + kRowOverhead);
  return cubes + claim_dates * kRowOverhead + active * per_worker;
}

}  // namespace

namespace detail {

utils::Result<std::vector<time::Date>> exposure_grid(
    time::Date evaluation_date, time::Frequency frequency,
    const std::map<std::string, NettingSet>& sets) {
  std::optional<time::Date> horizon;
  for (const auto& [name, set] : sets) {
    for (const ContingentClaim& c : set.claims) {
      if (!horizon || c.payment_date > *horizon) horizon = c.payment_date;
    }
  }
  // Claims all paid by the evaluation date leave nothing to expose: a one-year grid.
  if (!horizon || !(*horizon > evaluation_date)) {
    KX_ASSIGN(horizon, evaluation_date.advance(1, time::TimeUnit::Years));
  }
  KX_TRY(schedule, time::MakeSchedule(evaluation_date, *horizon).with_frequency(frequency).build());
  return std::move(schedule.dates);
}

utils::Result<void> check_run_memory(std::span<const time::Date> grid, time::Frequency frequency,
                                     const std::vector<SimulationRequest>& requests,
                                     const std::map<std::string, NettingSet>& sets,
                                     std::size_t n_paths, std::size_t workers) {
  const std::size_t physical = utils::physical_memory();
  if (physical == 0 || grid.empty()) return {};
  const double bytes = run_bytes(grid, requests, sets, n_paths, workers);
  if (bytes <= 0.5 * static_cast<double>(physical)) return {};
  constexpr double kMb = 1024.0 * 1024.0;
  return std::unexpected(KXError::invalid_value(fmt::format(
      "XVA run refused: {} paths on a {} grid of {} exposure dates ({} to {}) for {} netting "
      "set{} would need about {:.0f} MB, more than half of the machine's {:.0f} MB of physical "
      "memory; use fewer paths, a coarser frequency or fewer netting sets",
      n_paths, time::name(frequency), grid.size(), grid.front().to_string(),
      grid.back().to_string(), sets.size(), sets.size() == 1 ? "" : "s", bytes / kMb,
      static_cast<double>(physical) / kMb)));
}

}  // namespace detail

}  // namespace kestrix::xva
