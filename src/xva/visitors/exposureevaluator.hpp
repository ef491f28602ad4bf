// What the exposure evaluation applies per path: the variation-margin simulation of a netting
// set whose NPVs are adjusted for collateral.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <span>
#include <vector>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"
#include "xva/aggregator.hpp"
#include "xva/contigentclaim.hpp"
#include "xva/csa.hpp"
#include "xva/visitors/marketmodel.hpp"

namespace kestrix::xva {

// What the margin of one path reads of the model's answers, date by date: the remuneration
// discount observed at each date (the next date's growth) and the collateral FX rate there.
struct MarginReads {
  std::vector<std::optional<ad::Dual>> discounts;
  std::vector<std::optional<ad::Dual>> fx;
};

struct VariationMarginSimulation {
  // Position of the collateral currency's FX request; none for the base currency.
  std::optional<std::size_t> fx_request;
  // For each exposure date after the first, the position of the collateral-index discount
  // request maturing there.
  std::vector<std::size_t> discount_requests;
  CsaTerms csa;

  // The exposures net of collateral, one per NPV, on one path; every path starts from a zero
  // balance.
  [[nodiscard]] utils::Result<std::vector<ad::Dual>> adjust_path(
      std::span<const ad::Dual> npvs, const PathResponses<ad::Dual>& responses) const;
  // adjust_path from the reads of the path's dates, for a caller that sees one date at a time.
  [[nodiscard]] utils::Result<std::vector<ad::Dual>> adjust_reads(std::span<const ad::Dual> npvs,
                                                                  const MarginReads& reads) const;
  // Keeps what the margin needs of the answers of exposure date `date`; `reads` has room for
  // every date.
  void read_date(std::size_t date, std::span<const SimulationResponse<ad::Dual>> answers,
                 MarginReads& reads) const;
};

// Builds one simulation model per worker on that worker's tape, its market inputs as labelled
// leaves, and hands it to the body once.
class XvaModelSetup {
 public:
  using Body = std::function<utils::Result<void>(MarketModel<ad::Dual>& model,
                                                 const LabelledInputs& inputs)>;
  virtual ~XvaModelSetup() = default;
  [[nodiscard]] virtual std::size_t n_paths() const = 0;
  [[nodiscard]] virtual utils::Result<void> with_model(std::span<const time::Date> dates,
                                                       const Body& body) const = 0;
};

struct NpvCube {
  std::string netting_set;
  std::vector<time::Date> dates;
  // One row per path, in path order; one NPV per exposure date, before variation margin.
  std::vector<std::vector<double>> npvs;

  // (EPE, ENE, EE): the path means of max(v, 0), min(v, 0) and v per date.
  [[nodiscard]] std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>
  exposure_profiles() const;
  [[nodiscard]] std::vector<double> epe() const { return std::get<0>(exposure_profiles()); }
  [[nodiscard]] std::vector<double> ene() const { return std::get<1>(exposure_profiles()); }
  [[nodiscard]] std::vector<double> ee() const { return std::get<2>(exposure_profiles()); }
};

struct XvaValue {
  std::string netting_set;
  std::string measure;
  double value = 0.0;
};

struct ExposureResult {
  std::vector<NpvCube> npv_cubes;
  std::optional<std::vector<XvaValue>> xva_values;
  // One entry per distinct label, in label order.
  std::optional<std::vector<std::pair<std::string, double>>> sensitivities;

  // An exposure, a value or a sensitivity that is not a finite number is refused, "Nonfinite XVA
  // result" in a context naming the first cause (exposures by netting set and date, then values,
  // then sensitivities): a run whose paths overflowed gives no NaN as a figure.
  [[nodiscard]] utils::Result<void> check_finite() const;
};

using ClaimsByNettingSet = std::map<std::string, std::vector<ContingentClaim>>;
using FactoriesByNettingSet =
    std::map<std::string, std::vector<std::shared_ptr<const XvaAggregatorFactory>>>;
using MarginByNettingSet = std::map<std::string, VariationMarginSimulation>;

// The processors the calling thread may run on.
[[nodiscard]] std::size_t default_worker_count() noexcept;

// The paths of one block; the blocks' size depends on the number of paths alone, so results do
// not depend on the number of workers.
[[nodiscard]] std::size_t path_block_size(std::size_t n_paths) noexcept;
// The blocks of that size the paths make, counted without overflow at the largest counts.
[[nodiscard]] std::size_t path_block_count(std::size_t n_paths) noexcept;

// Values every netting set's claims on every path and date, margins them, aggregates CVA and FVA
// and sweeps each path once. Dedicated worker threads take blocks of paths in turn, each with a
// model of its own; the calling thread's tape is not touched. Blocks merge in block order; the
// first failing block's error is the result.
[[nodiscard]] utils::Result<ExposureResult> evaluate_with_margin(
    std::span<const time::Date> dates, const ClaimsByNettingSet& claims,
    const FactoriesByNettingSet& factories, const MarginByNettingSet& margins,
    const XvaModelSetup& setup, std::size_t workers = default_worker_count());

}  // namespace kestrix::xva
