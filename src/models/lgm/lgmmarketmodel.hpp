// The cross-currency LGM market model behind payoff scripts and exposure simulation: one rate
// factor per curve that needs one, one FX factor per foreign currency and one equity factor per
// name, driven by antithetic Owen-scrambled Sobol draws. Any path is generated from its index
// alone, so paths may be split into chunks and made in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "models/lgm/lgmcomponents.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "xva/visitors/marketmodel.hpp"
#include "xva/visitors/preprocessorexecutor.hpp"

namespace kestrix::models {

// One uniform of the scrambled sequence, kept inside [1e-12, 0.999999999999] for the logarithm.
// Dimensions from 256 on reuse the generator's dimensions under a seed moved by 0x9E3779B9 per
// group of 256; blocks of points move the seed by 0x85EBCA6B each.
[[nodiscard]] double sobol_uniform(std::uint32_t point_index, std::uint64_t dimension,
                                   std::uint64_t point_block, std::uint64_t seed) noexcept;
// sign·sqrt(-2 ln u1)·cos(2 pi u2), u1 and u2 the uniforms of dimensions 2n and 2n + 1.
[[nodiscard]] double sobol_normal(std::uint32_t point_index, std::uint64_t normal_index,
                                  std::uint64_t point_block, std::uint64_t seed,
                                  double sign) noexcept;

// Where path p takes its draws: point (p/2) mod 65536 of block p/131072, with the sign + for even
// and - for odd p, so paths 2k and 2k + 1 are antithetic.
struct PathDraws {
  std::uint32_t point_index;
  std::uint64_t point_block;
  double sign;

  [[nodiscard]] static PathDraws of_path(std::uint64_t path) noexcept {
    return {static_cast<std::uint32_t>((path / 2) % 65536), path >> 17,
            (path % 2 == 0) ? 1.0 : -1.0};
  }
};

// Factor values and FX levels by date, for the single resolves.
struct LgmMarketModelState {
  std::unordered_map<indices::MarketIndex, std::map<time::Date, double>> rate_states;
  std::map<currencies::Currency, std::map<time::Date, double>> fx_states;
};

// The normals of one path, as `sobol_normal` makes them, from two caches: the path's point in
// each generator dimension, unscrambled and bit-reversed (made as far as the path reaches), and
// the scramble seed of every dimension under the point block and the model's seed (kept while
// those repeat). A normal then costs two hashes besides its logarithm and cosine.
class PathNormals {
 public:
  [[nodiscard]] double normal(std::uint64_t normal_index, const PathDraws& draws,
                              std::uint64_t seed);

 private:
  std::optional<std::uint32_t> point_;
  std::vector<std::uint32_t> reversed_;  // by generator dimension
  std::optional<std::pair<std::uint64_t, std::uint64_t>> block_and_seed_;
  std::vector<std::uint32_t> dimension_seeds_;  // by dimension
};

// What a path needs besides its answers, made once per model and reused by each of its paths
// (a model belongs to one thread, so each worker has its own).
struct LgmPathWorkspace {
  std::vector<ad::Dual> rates;
  std::vector<ad::Dual> fx_spots;
  std::vector<ad::Dual> equity_spots;
  std::vector<ad::Dual> fx_history;      // date-major, one FX spot per currency
  std::vector<ad::Dual> equity_history;  // date-major, one spot per name
  std::vector<ad::Dual> rate_history;    // date-major, one factor per rate curve
  std::vector<double> normals;
  std::vector<double> increments;
  // Per request: the date and slot where its discount was made last, for its twins.
  std::vector<std::pair<std::size_t, std::size_t>> discounts_made;
  PathNormals draws;
  // The date whose answers the streamed list holds, so that the next date clears just those.
  std::optional<std::size_t> streamed_date;
};

class LgmMarketModel;

// One path of a model: borrows the model, its layout and its workspace for the length of one
// call.
class LgmPathContext {
 public:
  explicit LgmPathContext(const LgmMarketModel& model) noexcept : model_(&model) {}

  // The correlated Brownian increments of step `step`: L z sqrt_dt, z the normals of the normal
  // indices step·n_factors + f, written into `out` (n_factors long, with `z` as scratch).
  void correlated_increments(std::size_t step, const PathDraws& draws, double sqrt_dt,
                             std::span<double> z, std::span<double> out) const;
  [[nodiscard]] std::vector<double> correlated_increments(std::size_t step, const PathDraws& draws,
                                                          double sqrt_dt) const;

  [[nodiscard]] utils::Result<xva::PathResponses<ad::Dual>> generate_path(
      const PathDraws& draws) const;
  // The same into `out`: a list already shaped by an earlier path of the same model keeps its
  // storage, and only the answered responses are written.
  [[nodiscard]] utils::Result<void> generate_path_into(const PathDraws& draws,
                                                       xva::PathResponses<ad::Dual>& out) const;
  // One date's list at a time in `list`, handed to `on_date` when complete: the memory of a
  // path is one date's answers (and, with spot requests, each date's state), however many
  // dates and requests there are.
  [[nodiscard]] utils::Result<void> stream_path(
      const PathDraws& draws, std::vector<xva::SimulationResponse<ad::Dual>>& list,
      const xva::MarketModel<ad::Dual>::DateSink& on_date) const;

 private:
  // Simulates the path and writes each date's answers into the list that `lists` opens for it;
  // with `states_first`, every date's state is made (and kept) before the first date is
  // answered, and spot answers are written with their dates.
  template <class Lists>
  [[nodiscard]] utils::Result<void> walk(const PathDraws& draws, Lists& lists,
                                         bool states_first) const;
  // The spot a request observes, answered at date `date`, from the path's spot history.
  [[nodiscard]] std::optional<ad::Dual> spot_answer(std::size_t date,
                                                    const core::SpotRequest& request) const;

  const LgmMarketModel* model_;
};

class LgmMarketModel final : public xva::MarketModel<ad::Dual> {
 public:
  using RateModel = LgmRateModel<ad::Dual>;

  // 1000 paths from seed 42, no components, no layout yet.
  LgmMarketModel(currencies::Currency domestic_currency, indices::MarketIndex domestic_index,
                 time::Date reference_date, time::DayCounter day_counter);

  LgmMarketModel(const LgmMarketModel&) = delete;
  LgmMarketModel& operator=(const LgmMarketModel&) = delete;

  // Takes the component over, records it as its currency's rate curve when the index is a rate
  // index (a later curve of the same currency wins), and rebuilds the layout.
  void add_curve_model(indices::MarketIndex index, RateModel component);
  void rebuild_path_layout();
  void rebuild_request_layout();

  [[nodiscard]] std::optional<double> state_z(const indices::MarketIndex& index,
                                              time::Date date) const;
  [[nodiscard]] std::optional<double> state_fx(currencies::Currency currency,
                                               time::Date date) const;

  // Open to the model's builders; whoever changes components, aliases or evaluation dates calls
  // rebuild_path_layout afterwards.
  [[nodiscard]] std::unordered_map<indices::MarketIndex, RateModel>& rate_models() {
    return touch(rate_models_);
  }
  [[nodiscard]] std::map<currencies::Currency, LgmFxModel>& fx_models() {
    return touch(fx_models_);
  }
  [[nodiscard]] std::map<std::string, LgmEquityModel>& equity_models() {
    return touch(equity_models_);
  }
  [[nodiscard]] std::map<currencies::Currency, indices::MarketIndex>& currency_rate_indices() {
    return touch(currency_rate_indices_);
  }
  [[nodiscard]] std::unordered_map<indices::MarketIndex, currencies::Currency>&
  spot_index_currencies() {
    return touch(spot_index_currencies_);
  }
  [[nodiscard]] std::unordered_map<indices::MarketIndex, indices::MarketIndex>& index_aliases() {
    return touch(index_aliases_);
  }
  [[nodiscard]] std::optional<std::vector<std::vector<double>>>& correlation() {
    return touch(correlation_);
  }
  [[nodiscard]] std::vector<time::Date>& evaluation_dates() { return touch(evaluation_dates_); }
  [[nodiscard]] LgmMarketModelState& state() { return state_; }
  void set_n_paths(std::size_t n) noexcept { n_paths_ = n; }
  void set_seed(std::uint64_t seed) noexcept { seed_ = seed; }

  [[nodiscard]] const std::unordered_map<indices::MarketIndex, RateModel>& rate_models() const {
    return rate_models_;
  }
  [[nodiscard]] const std::vector<time::Date>& evaluation_dates() const {
    return evaluation_dates_;
  }
  [[nodiscard]] std::uint64_t seed() const noexcept { return seed_; }
  [[nodiscard]] currencies::Currency domestic_currency() const noexcept {
    return domestic_currency_;
  }
  [[nodiscard]] const indices::MarketIndex& domestic_index() const noexcept {
    return domestic_index_;
  }
  [[nodiscard]] time::Date reference_date() const noexcept { return reference_date_; }
  [[nodiscard]] time::DayCounter day_counter() const noexcept { return day_counter_; }
  [[nodiscard]] const std::vector<std::optional<time::Date>>& request_dates() const {
    return request_dates_;
  }

  // The layout.
  [[nodiscard]] const std::vector<double>& times() const noexcept { return times_; }
  [[nodiscard]] const std::vector<indices::MarketIndex>& rate_indices() const noexcept {
    return rate_indices_;
  }
  [[nodiscard]] const std::vector<currencies::Currency>& fx_currencies() const noexcept {
    return fx_currencies_;
  }
  [[nodiscard]] const std::vector<std::string>& equity_names() const noexcept {
    return equity_names_;
  }
  [[nodiscard]] std::size_t n_factors() const noexcept { return n_factors_; }
  // The lower-triangular factor of the correlation, the identity without one; the factorisation's
  // error when the correlation cannot be factorised.
  [[nodiscard]] const utils::Result<std::vector<std::vector<double>>>& cholesky_rows()
      const noexcept {
    return cholesky_rows_;
  }
  // Per date, the requests of its list in list order.
  [[nodiscard]] std::vector<std::vector<std::size_t>> requests_by_date() const;
  // A request answered at a date, and its position in that date's list.
  struct Answer {
    std::size_t position;
    std::size_t request;
  };
  // Per date, the requests answered there (the others of its list get empty responses).
  [[nodiscard]] const std::vector<std::vector<Answer>>& answers_by_date() const noexcept {
    return answers_by_date_;
  }

  // The market-model interface.
  [[nodiscard]] std::size_t n_paths() const override { return n_paths_; }
  [[nodiscard]] utils::Result<xva::PathResponses<ad::Dual>> generate_path(
      std::size_t path) override;
  [[nodiscard]] utils::Result<void> generate_path_into(std::size_t path,
                                                       xva::PathResponses<ad::Dual>& out) override;
  [[nodiscard]] utils::Result<void> generate_path_by_date(
      std::size_t path, std::vector<xva::SimulationResponse<ad::Dual>>& answers,
      const DateSink& on_date) override;
  void set_evaluation_dates(std::vector<time::Date> dates) override;
  void set_requests(std::vector<xva::SimulationRequest> requests) override;
  void set_request_dates(std::vector<time::Date> dates) override;
  [[nodiscard]] bool uses_compact_dated_requests() const override {
    return compact_dated_requests_;
  }
  [[nodiscard]] utils::Result<xva::SimulationResponse<ad::Dual>> resolve_request(
      time::Date date, const xva::SimulationRequest& request) override;
  [[nodiscard]] utils::Result<ad::Dual> resolve_discount_request(
      time::Date date, const core::DiscountRequest& request) override;
  [[nodiscard]] utils::Result<ad::Dual> resolve_forward_rate_request(
      time::Date date, const core::ForwardRateRequest& request) override;
  [[nodiscard]] utils::Result<ad::Dual> resolve_fx_request(time::Date date,
                                                           const core::FxRequest& request) override;
  [[nodiscard]] utils::Result<ad::Dual> resolve_spot_request(
      time::Date date, const core::SpotRequest& request) override;
  [[nodiscard]] utils::Result<ad::Dual> resolve_path_dependent_request(
      time::Date date, const xva::PathDependentRequest& request) override;

  // The plan of path generation: components, positions and request times resolved once per
  // change of the layout.
  struct FxPlan {
    currencies::Currency currency;
    const LgmFxModel* component = nullptr;
    std::optional<indices::MarketIndex> foreign_index;
    const RateModel* foreign = nullptr;
    std::optional<std::size_t> position;
  };
  struct RequestPlan {
    const RateModel* forward_model = nullptr;
    std::size_t forward_factor = 0;
    double forward_start = 0.0;
    double forward_end = 0.0;
    const RateModel* discount_model = nullptr;
    std::size_t discount_factor = 0;
    double discount_time = 0.0;
    // An earlier request with the very same discount (curve, factor and time): where both are
    // answered at a date, this one shares the earlier one's number.
    std::optional<std::size_t> discount_twin;
    // The FX slot of the FX part: -1 domestic (1.0), -2 unmodelled (absent), else the FX position.
    std::ptrdiff_t fx_slot = -2;
  };
  struct Plan {
    std::optional<utils::KXError> refusal;
    const RateModel* domestic = nullptr;
    std::vector<FxPlan> fx;
    std::vector<const LgmEquityModel*> equities;
    std::vector<RequestPlan> requests;
    bool spot_requests = false;  // spots are answered after the last date
  };
  [[nodiscard]] const Plan& plan() const;

  // What every path shares at each evaluation date: the closed forms' coefficients in the
  // factors (numbers on the caller's tape, so paths recorded above a mark reach the inputs
  // through them), with the error a path meets where a coefficient could not be made.
  // Every path reads every slot of a worker's model, so a slot names its coefficients by
  // position in its date's lists: slots reading one bond share it, and the rare error sits
  // beside them.
  struct SlotCoefficients {
    // In the date's forwards (or, when the forward could not be made, its forward_errors).
    std::uint32_t forward = 0;
    std::optional<std::uint32_t> forward_error;
    // In the date's bonds, for a Bond discount.
    std::uint32_t bond = 0;
    bool instantaneous = false;
    enum class Discount : std::uint8_t { Absent, One, Bond } discount = Discount::Absent;
  };
  struct FxCoefficients {
    ad::Dual alpha, gamma;
    LgmFxModel::Drift drift;
    std::optional<utils::KXError> error;
  };
  struct EquityCoefficients {
    LgmEquityModel::Drift drift;
    std::optional<utils::KXError> error;
  };
  struct DateCoefficients {
    ad::Dual domestic_alpha;
    std::vector<FxCoefficients> fx;
    std::vector<EquityCoefficients> equities;
    std::optional<std::pair<ad::Dual, ad::Dual>> numeraire;
    std::optional<utils::KXError> numeraire_error;
    // One per slot answered at the date, in slot order.
    std::vector<SlotCoefficients> slots;
    // The pairs of the forwards' closed forms, P(t, ts)/P(t, te) = f0 exp(-f1 x) or the
    // instantaneous f0 + f1 x, and of the bonds P(t, T) = d0 exp(-d1 x).
    std::vector<std::pair<ad::Dual, ad::Dual>> forwards;
    std::vector<std::pair<ad::Dual, ad::Dual>> bonds;
    std::vector<utils::KXError> forward_errors;
  };
  struct PathCoefficients {
    std::vector<DateCoefficients> dates;
    bool recorded = false;
    // Made last: while it lives on the tape, so does everything made before it.
    ad::Dual sentinel;
  };
  // Made when the layout changes and again when the tape they were recorded on has moved on.
  [[nodiscard]] const PathCoefficients& path_coefficients() const;

 private:
  template <class T>
  T& touch(T& field) {
    plan_.reset();
    coefficients_.reset();
    filled_ = nullptr;
    streamed_ = nullptr;
    return field;
  }
  // Whether request q has a place in the list of date `date`.
  [[nodiscard]] bool listed_on(std::size_t q, time::Date date) const {
    return !compact_dated_requests_ || !request_dates_[q] || *request_dates_[q] == date;
  }
  // Prepares plan and coefficients on the caller's tape, before any path is generated.
  void prepare();
  [[nodiscard]] double time_of(time::Date date) const {
    return day_counter_.year_fraction(reference_date_, date);
  }
  [[nodiscard]] std::size_t factor_of(const indices::MarketIndex& index) const;
  [[nodiscard]] ad::Dual factor_value(const indices::MarketIndex& index, time::Date date) const;
  [[nodiscard]] const RateModel* curve_model(const indices::MarketIndex& index) const;
  [[nodiscard]] utils::Result<ad::Dual> fx_level(currencies::Currency currency,
                                                 time::Date date) const;
  [[nodiscard]] Plan make_plan() const;
  [[nodiscard]] PathCoefficients make_coefficients(const Plan& plan) const;

  friend class LgmPathContext;

  currencies::Currency domestic_currency_;
  indices::MarketIndex domestic_index_;
  time::Date reference_date_;
  time::DayCounter day_counter_;
  std::size_t n_paths_ = 1000;
  std::uint64_t seed_ = 42;

  std::unordered_map<indices::MarketIndex, RateModel> rate_models_;
  std::map<currencies::Currency, LgmFxModel> fx_models_;
  std::map<std::string, LgmEquityModel> equity_models_;
  std::map<currencies::Currency, indices::MarketIndex> currency_rate_indices_;
  std::unordered_map<indices::MarketIndex, currencies::Currency> spot_index_currencies_;
  std::unordered_map<indices::MarketIndex, indices::MarketIndex> index_aliases_;
  std::optional<std::vector<std::vector<double>>> correlation_;

  std::vector<time::Date> evaluation_dates_;
  std::vector<xva::SimulationRequest> requests_;
  std::vector<std::optional<time::Date>> request_dates_;
  bool compact_dated_requests_ = false;

  std::vector<double> times_;
  std::vector<indices::MarketIndex> rate_indices_;
  std::vector<currencies::Currency> fx_currencies_;
  std::vector<std::string> equity_names_;
  std::size_t n_factors_ = 0;
  utils::Result<std::vector<std::vector<double>>> cholesky_rows_;
  // Per date, its answered requests in list order, and the length of its list. Requests outside
  // their windows (expired, or before their first date) take no room here, so the layout grows
  // with the answers a path makes rather than with dates times requests.
  std::vector<std::vector<Answer>> answers_by_date_;
  std::vector<std::size_t> list_sizes_;

  LgmMarketModelState state_;
  mutable std::optional<Plan> plan_;
  mutable std::optional<PathCoefficients> coefficients_;
  // The answer list this layout filled last: only that one is rewritten in place.
  const xva::PathResponses<ad::Dual>* filled_ = nullptr;
  // The one-date list this layout streamed into last: only that one is cleared date by date.
  const std::vector<xva::SimulationResponse<ad::Dual>>* streamed_ = nullptr;
  mutable LgmPathWorkspace workspace_;
};

}  // namespace kestrix::models
