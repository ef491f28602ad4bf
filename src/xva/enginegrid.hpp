// The XVA engine's exposure grid, and the memory a run on it would hold.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "time/date.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "xva/nettingset.hpp"
#include "xva/visitors/preprocessorexecutor.hpp"

namespace kestrix::xva::detail {

// The exposure dates from the evaluation date at `frequency` to the last payment of the claims,
// or over a year when none pays after the evaluation date.
[[nodiscard]] utils::Result<std::vector<time::Date>> exposure_grid(
    time::Date evaluation_date, time::Frequency frequency,
    const std::map<std::string, NettingSet>& sets);

// Refuses a run that would take more than half of the machine's memory before it allocates
// any of it: such a run would push everything else out, or end the process.
[[nodiscard]] utils::Result<void> check_run_memory(std::span<const time::Date> grid,
                                                   time::Frequency frequency,
                                                   const std::vector<SimulationRequest>& requests,
                                                   const std::map<std::string, NettingSet>& sets,
                                                   std::size_t n_paths, std::size_t workers);

}  // namespace kestrix::xva::detail
