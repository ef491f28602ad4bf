// The cross-currency LGM market model: scrambled Sobol normals per path, the factor and request
// layouts, and each date's answers to the claims' requests.
#include "models/lgm/lgmmarketmodel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "indices/rateindex.hpp"
#include "math/linalg.hpp"
#include "math/sobol.hpp"

namespace kestrix::models {

namespace {

using utils::KXError;

// Steps and accruals shorter than this are treated as zero.
constexpr double kShortStep = 1e-14;
// The value both saturating helpers return when the exact result does not fit in 64 bits.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Returns a * b, or kMax64 when the product overflows. An out-of-range dimension index therefore
// pins to the top value instead of wrapping round to a small one that another normal already uses.
// For example, a normal_index of 2^63 doubled gives kMax64, not 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kMax64 : out;
}
// Returns a + b, or kMax64 on overflow. Once a value is saturated it stays saturated: kMax64 + 1
// is still kMax64.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? kMax64 : out;
}

}  // namespace

namespace {

// The scramble seed of a block of points and a group of 256 dimensions.
std::uint32_t scramble_seed(std::uint64_t dimension, std::uint64_t point_block,
                            std::uint64_t seed) noexcept {
  // Caps the block and the group before the cast to 32 bits, so values above 2^32 - 1 saturate
  // there rather than keeping only their low bits.
  constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
  // XORs the high and low halves of the 64-bit seed together, so both halves change the 32-bit
  // scramble.
  const auto folded = static_cast<std::uint32_t>((seed >> 32) ^ seed);
  const auto block = static_cast<std::uint32_t>(std::min(point_block, kMax32));
  const auto group = static_cast<std::uint32_t>(std::min(dimension / 256, kMax32));
  // Unsigned 32-bit arithmetic wraps, so the sum is taken modulo 2^32. Dimensions 0 to 255 share
  // group 0 and dimension 256 starts group 1. Each point block and each group of dimensions thus
  // gets its own scramble from one user seed.
  return folded + block * 0x85EBCA6Bu + group * 0x9E3779B9u;
}

// Draws the generator dimension dimension % 256 within its group. The result is clamped into
// [1e-12, 0.999999999999], so a uniform never reaches 0 or 1 and the logarithm in the Box-Muller
// step stays finite.
double clamped_uniform(std::uint32_t point_index, std::uint64_t dimension,
                       std::uint32_t scramble) noexcept {
  const double v =
      math::owen_sobol(point_index, static_cast<std::uint32_t>(dimension % 256), scramble);
  return std::min(0.999999999999, std::max(1e-12, v));
}

}  // namespace

// One scrambled uniform for a point of a point block at any 64-bit dimension; the group of 256
// that the dimension falls in picks the scramble.
double sobol_uniform(std::uint32_t point_index, std::uint64_t dimension, std::uint64_t point_block,
                     std::uint64_t seed) noexcept {
  return clamped_uniform(point_index, dimension, scramble_seed(dimension, point_block, seed));
}

// Builds normal number normal_index from the uniforms at dimensions 2n and 2n + 1 by Box-Muller,
// keeping only the cosine branch, so every normal uses two dimensions of its own. The result is
// multiplied by sign.
double sobol_normal(std::uint32_t point_index, std::uint64_t normal_index,
                    std::uint64_t point_block, std::uint64_t seed, double sign) noexcept {
  constexpr double kTwoPi = 6.283185307179586;
  const std::uint64_t d1 = saturating_mul(normal_index, 2);
  const std::uint64_t d2 = saturating_add(d1, 1);
  // d1 is even or saturated, so both dimensions fall in one group of 256 and share the seed.
  const std::uint32_t scramble = scramble_seed(d1, point_block, seed);
  double u1 = 0.0;
  double u2 = 0.0;
  // d1 equals d2 only when doubling saturated to kMax64 and adding 1 saturated as well. The pair
  // draw is then skipped, and both uniforms come from single draws of that one dimension.
  if (d1 != d2) {
    // Dimensions 2n and 2n + 1 are one even-odd pair of the generator.
    const auto [v1, v2] =
        math::owen_sobol_pair(point_index, static_cast<std::uint32_t>(d1 % 256), scramble);
    u1 = std::min(0.999999999999, std::max(1e-12, v1));
    u2 = std::min(0.999999999999, std::max(1e-12, v2));
  } else {
    u1 = clamped_uniform(point_index, d1, scramble);
    u2 = clamped_uniform(point_index, d2, scramble);
  }
  // With u1 clamped at 1e-12 the magnitude is at most sqrt(-2 ln 1e-12), about 7.43, so no normal
  // is infinite.
  return sign * (std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2));
}

// Builds the Box-Muller normal from the same dimension pair 2n and 2n + 1. It caches the
// generator's reversed bits for the current point and one seed per dimension for the current block
// and seed, so the many normals of one path do not recompute them. Normals with normal_index of
// 32768 or more, where d1 reaches 2^16, go through the uncached sobol_normal.
double PathNormals::normal(std::uint64_t normal_index, const PathDraws& draws, std::uint64_t seed) {
  // Beyond this many dimensions a path takes its normals uncached.
  constexpr std::uint64_t kCachedDimensions = std::uint64_t{1} << 16;
  const std::uint64_t d1 = saturating_mul(normal_index, 2);
  if (d1 >= kCachedDimensions) {
    return sobol_normal(draws.point_index, normal_index, draws.point_block, seed, draws.sign);
  }
  // Reversed bits depend only on the point, so a new point discards them; the dimension seeds are
  // kept.
  if (point_ != draws.point_index) {
    point_ = draws.point_index;
    reversed_.clear();
  }
  // Dimension seeds depend on the block and the seed but not on the point, so they survive a
  // change of point within one block.
  if (block_and_seed_ != std::pair{draws.point_block, seed}) {
    block_and_seed_ = std::pair{draws.point_block, seed};
    dimension_seeds_.clear();
  }
  // d1 is even: d1 and d1 + 1 are one pair of generator dimensions in one group of 256.
  const auto g1 = static_cast<std::uint32_t>(d1 % math::kSobolMaxDimension);
  while (reversed_.size() <= g1 + 1) {
    reversed_.push_back(
        math::sobol_reversed_bits(*point_, static_cast<std::uint32_t>(reversed_.size())));
  }
  // dimension_seeds_ is indexed by absolute dimension below 2^16. Each entry combines the scramble
  // seed of that dimension's group of 256 with its generator dimension.
  while (dimension_seeds_.size() <= d1 + 1) {
    const std::uint64_t d = dimension_seeds_.size();
    dimension_seeds_.push_back(math::sobol_dimension_seed(
        scramble_seed(d, draws.point_block, seed),
        static_cast<std::uint32_t>(d % math::kSobolMaxDimension)));
  }
  const double v1 = math::owen_sobol_from_reversed(reversed_[g1], dimension_seeds_[d1]);
  const double v2 = math::owen_sobol_from_reversed(reversed_[g1 + 1], dimension_seeds_[d1 + 1]);
  // The same clamp as clamped_uniform, keeping log(u1) finite.
  const double u1 = std::min(0.999999999999, std::max(1e-12, v1));
  const double u2 = std::min(0.999999999999, std::max(1e-12, v2));
  constexpr double kTwoPi = 6.283185307179586;
  return draws.sign * (std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2));
}

// ---- the model ----

LgmMarketModel::LgmMarketModel(currencies::Currency domestic_currency,
                               indices::MarketIndex domestic_index, time::Date reference_date,
                               time::DayCounter day_counter)
    : domestic_currency_(domestic_currency),
      domestic_index_(std::move(domestic_index)),
      reference_date_(reference_date),
      day_counter_(day_counter),
      cholesky_rows_(std::vector<std::vector<double>>{}) {}

// A rate index that carries rate details also becomes the rate index of its currency, replacing
// any earlier one for that currency. Every call rebuilds the path and request layouts and drops
// the cached plan and coefficients.
void LgmMarketModel::add_curve_model(indices::MarketIndex index, RateModel component) {
  if (auto details = index.rate_index_details())
    currency_rate_indices_.insert_or_assign(details->currency(), index);
  rate_models_.insert_or_assign(std::move(index), std::move(component));
  rebuild_path_layout();
}

// Drops the cached plan and coefficients and forgets the response lists last filled or streamed,
// so the next path reshapes them. times_ gets 0 followed by one time per evaluation date, m + 1
// entries in all, which check_layout expects.
void LgmMarketModel::rebuild_path_layout() {
  plan_.reset();
  coefficients_.reset();
  filled_ = nullptr;
  streamed_ = nullptr;
  times_.assign(1, 0.0);
  times_.reserve(evaluation_dates_.size() + 1);
  for (const time::Date date : evaluation_dates_) times_.push_back(time_of(date));

  // Sets the factor order: the domestic rate index at position 0, then the rate index of each FX
  // currency in sorted currency order. Currencies without a rate index and indices already listed
  // are skipped. The walk lays out its increments as rates, then FX at n_rates + j, then equities.
  std::vector<indices::MarketIndex> rates{domestic_index_};
  std::vector<currencies::Currency> fx;
  fx.reserve(fx_models_.size());
  for (const auto& [currency, component] : fx_models_) fx.push_back(currency);
  // Sorting by currency code fixes the FX factor order by the codes alone, whatever order
  // fx_models_ iterates in.
  std::ranges::sort(
      fx, [](currencies::Currency a, currencies::Currency b) { return a.as_str() < b.as_str(); });
  for (const currencies::Currency currency : fx) {
    auto it = currency_rate_indices_.find(currency);
    if (it != currency_rate_indices_.end() && std::ranges::find(rates, it->second) == rates.end()) {
      rates.push_back(it->second);
    }
  }
  std::vector<std::string> names;
  names.reserve(equity_models_.size());
  for (const auto& [name, component] : equity_models_)
    names.push_back(name);  // std::map: ascending bytes

  rate_indices_ = std::move(rates);
  fx_currencies_ = std::move(fx);
  equity_names_ = std::move(names);
  n_factors_ = fx_currencies_.size() + rate_indices_.size() + equity_names_.size();
  // cholesky_rows_ holds a Result. A failed factorisation is kept and surfaces as the plan's
  // refusal. Without a correlation the identity rows make every factor independent.
  if (correlation_) {
    cholesky_rows_ = math::cholesky(*correlation_);
  } else {
    std::vector<std::vector<double>> identity(n_factors_, std::vector<double>(n_factors_, 0.0));
    for (std::size_t f = 0; f < n_factors_; ++f) identity[f][f] = 1.0;
    cholesky_rows_ = std::move(identity);
  }
  rebuild_request_layout();
}

// Builds, for each evaluation date, the (position, request) pairs answered there and the length of
// that date's response list. It also drops every cache that depends on them.
void LgmMarketModel::rebuild_request_layout() {
  plan_.reset();
  coefficients_.reset();
  filled_ = nullptr;
  streamed_ = nullptr;
  const std::size_t m = evaluation_dates_.size();
  answers_by_date_.assign(m, {});
  list_sizes_.assign(m, requests_.size());
  // In the compact layout, a date's list holds only the requests listed on it, numbered in request
  // order. Only those answered on the date get an Answer. For example, if requests 1 and 3 are
  // listed and only 3 is answered, the list size is 2 and the answer is {position 1, request 3}.
  if (compact_dated_requests_) {
    for (std::size_t i = 0; i < m; ++i) {
      std::size_t position = 0;
      for (std::size_t q = 0; q < requests_.size(); ++q) {
        if (!listed_on(q, evaluation_dates_[i])) continue;
        if (requests_[q].answered_on(evaluation_dates_[i]))
          answers_by_date_[i].push_back({position, q});
        ++position;
      }
      list_sizes_[i] = position;
    }
  } else {
    // Every date lists every request at its own position; a request is answered on the dates
    // of its window [first date, expiry), found by two searches over the dates in order.
    std::vector<std::size_t> order(m);
    // The dates need not be sorted, so the searches run over date indices stably sorted by date.
    // Equal dates keep their input order, and partition_point gets the sorted range it needs.
    for (std::size_t i = 0; i < m; ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
      return evaluation_dates_[a] < evaluation_dates_[b];
    });
    // Returns the rank, in sorted date order, of the first date on or after d; m when every date
    // is before d.
    auto first_on_or_after = [&](time::Date d) {
      return static_cast<std::size_t>(
          std::ranges::partition_point(order,
                                       [&](std::size_t i) { return evaluation_dates_[i] < d; }) -
          order.begin());
    };
    for (std::size_t q = 0; q < requests_.size(); ++q) {
      const xva::SimulationRequest& r = requests_[q];
      // A request without a first date is answered from the earliest date, and one without an
      // expiry up to the last. For example, with dates [5, 1, 3] and window [2, 5), order is [1,
      // 2, 0], lo = 1 and hi = 2, so only date index 2 (date 3) answers.
      const std::size_t lo = r.first_date ? first_on_or_after(*r.first_date) : 0;
      const std::size_t hi = r.expiry ? first_on_or_after(*r.expiry) : m;
      // Here a request's position is its own index, so list_sizes_ keeps requests_.size() for
      // every date.
      for (std::size_t k = lo; k < hi; ++k) answers_by_date_[order[k]].push_back({q, q});
    }
  }
  // Builds the coefficients now, so the first path does not pay for them.
  prepare();
}

// Request indices listed on each date, recomputed from listed_on on every call rather than taken
// from the cached layout.
std::vector<std::vector<std::size_t>> LgmMarketModel::requests_by_date() const {
  std::vector<std::vector<std::size_t>> out(evaluation_dates_.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t q = 0; q < requests_.size(); ++q) {
      if (listed_on(q, evaluation_dates_[i])) out[i].push_back(q);
    }
  }
  return out;
}

void LgmMarketModel::prepare() {
  // With no dates, or with a refused plan, no coefficients are built; otherwise the cached
  // reference is discarded.
  if (evaluation_dates_.empty() || plan().refusal) return;
  (void)path_coefficients();
}

// Aliased indices read the states stored under their driver. Returns nothing when the index or the
// date has no stored state.
std::optional<double> LgmMarketModel::state_z(const indices::MarketIndex& index,
                                              time::Date date) const {
  auto alias = index_aliases_.find(index);
  const indices::MarketIndex& key = alias == index_aliases_.end() ? index : alias->second;
  auto by_index = state_.rate_states.find(key);
  if (by_index == state_.rate_states.end()) return std::nullopt;
  auto value = by_index->second.find(date);
  if (value == by_index->second.end()) return std::nullopt;
  return value->second;
}

// The same lookup as state_z but keyed by currency and without aliasing.
std::optional<double> LgmMarketModel::state_fx(currencies::Currency currency,
                                               time::Date date) const {
  auto by_currency = state_.fx_states.find(currency);
  if (by_currency == state_.fx_states.end()) return std::nullopt;
  auto value = by_currency->second.find(date);
  if (value == by_currency->second.end()) return std::nullopt;
  return value->second;
}

void LgmMarketModel::set_evaluation_dates(std::vector<time::Date> dates) {
  evaluation_dates_ = std::move(dates);
  rebuild_path_layout();
}

// New requests go back to the full layout with no request dates, until set_request_dates is called
// again.
void LgmMarketModel::set_requests(std::vector<xva::SimulationRequest> requests) {
  request_dates_.assign(requests.size(), std::nullopt);
  compact_dated_requests_ = false;
  requests_ = std::move(requests);
  rebuild_request_layout();
}

void LgmMarketModel::set_request_dates(std::vector<time::Date> dates) {
  // A list whose length differs from the request count is ignored, leaving the layout unchanged.
  // It must therefore follow set_requests.
  if (dates.size() != requests_.size()) return;
  request_dates_.assign(dates.begin(), dates.end());
  compact_dated_requests_ = true;
  rebuild_request_layout();
}

// Position of the index's driver among the rate factors. An index that is not a factor maps to 0,
// the domestic factor.
std::size_t LgmMarketModel::factor_of(const indices::MarketIndex& index) const {
  auto alias = index_aliases_.find(index);
  const indices::MarketIndex& driver = alias == index_aliases_.end() ? index : alias->second;
  auto it = std::ranges::find(rate_indices_, driver);
  return it == rate_indices_.end() ? 0 : static_cast<std::size_t>(it - rate_indices_.begin());
}

// Looks the index up directly, with no alias resolution; null when no component was added for it.
const LgmMarketModel::RateModel* LgmMarketModel::curve_model(
    const indices::MarketIndex& index) const {
  auto it = rate_models_.find(index);
  return it == rate_models_.end() ? nullptr : &it->second;
}

// Gathers the layout checks and the per-request lookups that every path reuses. refuse keeps only
// the first error, but later checks still run, so the plan is filled in even when it is refused.
LgmMarketModel::Plan LgmMarketModel::make_plan() const {
  Plan plan;
  auto refuse = [&plan](KXError error) {
    if (!plan.refusal) plan.refusal = std::move(error);
  };
  if (!cholesky_rows_) {
    refuse(cholesky_rows_.error().clone());
  } else if (correlation_ && (correlation_->size() != n_factors_ ||
                              std::ranges::any_of(*correlation_, [&](const auto& row) {
                                return row.size() != n_factors_;
                              }))) {
    refuse(KXError::invalid_value(fmt::format(
        "Correlation matrix must be {0}x{0}, one row and column per model factor", n_factors_)));
  } else if (cholesky_rows_->size() != n_factors_) {
    refuse(KXError::unexpected("the correlation factor has a row per model factor"));
  }
  // A rate factor advanced once per FX currency would be moved twice per step, or moved off the
  // domestic measure: such layouts are refused rather than guessed at.
  for (std::size_t j = 0; j < fx_currencies_.size(); ++j) {
    auto it = currency_rate_indices_.find(fx_currencies_[j]);
    if (it == currency_rate_indices_.end()) continue;
    bool shared = it->second == domestic_index_;
    for (std::size_t k = 0; k < j && !shared; ++k) {
      auto other = currency_rate_indices_.find(fx_currencies_[k]);
      shared = other != currency_rate_indices_.end() && other->second == it->second;
    }
    if (shared) {
      refuse(KXError::invalid_value(fmt::format(
          "FX currency {} shares the rate factor of {} with {}", fx_currencies_[j].as_str(),
          it->second.to_string(),
          it->second == domestic_index_ ? "the domestic side" : "another FX currency")));
    }
  }
  // rate_indices_ starts with the domestic index once a layout is built; before that it falls back
  // to domestic_index_ itself.
  plan.domestic = curve_model(rate_indices_.empty() ? domestic_index_ : rate_indices_.front());
  if (plan.domestic == nullptr) {
    refuse(KXError::unexpected(
        fmt::format("no rate component for the domestic index {}", domestic_index_.to_string())));
  }
  for (const currencies::Currency currency : fx_currencies_) {
    // The fields are the currency, its FX component, and then, when the currency has a rate index,
    // that index, its component and its factor position.
    FxPlan fx{currency, &fx_models_.at(currency), std::nullopt, nullptr, std::nullopt};
    if (auto it = currency_rate_indices_.find(currency); it != currency_rate_indices_.end()) {
      fx.foreign_index = it->second;
      auto position = std::ranges::find(rate_indices_, it->second);
      if (position != rate_indices_.end())
        fx.position = static_cast<std::size_t>(position - rate_indices_.begin());
      fx.foreign = curve_model(it->second);
      if (fx.foreign == nullptr) {
        refuse(
            KXError::unexpected(fmt::format("no rate component for {}", it->second.to_string())));
      }
    }
    plan.fx.push_back(std::move(fx));
  }
  // Equity components follow equity_names_, in ascending name order, matching their factor order.
  for (const std::string& name : equity_names_) plan.equities.push_back(&equity_models_.at(name));
  plan.requests.reserve(requests_.size());
  // Claims paying on one date often ask for the same discount: it is made once per date.
  std::map<std::tuple<const RateModel*, std::size_t, double>, std::size_t> discounts;
  // Any spot request makes the walk record per-date FX and equity histories for spot_answer.
  plan.spot_requests =
      std::ranges::any_of(requests_, [](const auto& r) { return r.spot.has_value(); });
  for (const xva::SimulationRequest& request : requests_) {
    RequestPlan r;
    if (request.forward) {
      r.forward_model = curve_model(request.forward->market_index);
      r.forward_factor = factor_of(request.forward->market_index);
      const time::Date fixing = request.forward->fixing_date;
      // Without an observation window both ends fall on the fixing date, so tau is zero and the
      // forward is treated as instantaneous.
      r.forward_start = time_of(request.forward->observation_start.value_or(fixing));
      r.forward_end = time_of(request.forward->observation_end.value_or(fixing));
    }
    if (request.discount) {
      r.discount_model = curve_model(request.discount->market_index);
      r.discount_factor = factor_of(request.discount->market_index);
      r.discount_time = time_of(request.discount->date);
      if (r.discount_model != nullptr) {
        auto [it, fresh] = discounts.try_emplace(
            {r.discount_model, r.discount_factor, r.discount_time}, plan.requests.size());
        if (!fresh) r.discount_twin = it->second;
      }
    }
    if (request.fx) {
      const currencies::Currency currency = request.fx->currency;
      // The domestic currency gets slot -1, answered as 1. A simulated FX currency gets its index
      // in fx_currencies_. Any other currency keeps the default slot.
      if (currency == domestic_currency_) {
        r.fx_slot = -1;
      } else if (auto it = std::ranges::find(fx_currencies_, currency);
                 it != fx_currencies_.end()) {
        r.fx_slot = it - fx_currencies_.begin();
      }
    }
    plan.requests.push_back(r);
  }
  return plan;
}

const LgmMarketModel::Plan& LgmMarketModel::plan() const {
  // Built on first use and cached until a layout rebuild resets plan_.
  if (!plan_) plan_.emplace(make_plan());
  return *plan_;
}

// For each date, works out the parts of every answer that do not depend on the path's state:
// coefficient pairs for bonds, forwards and the numeraire, plus the step's drift and volatility
// terms. The walk then only combines them with the state.
LgmMarketModel::PathCoefficients LgmMarketModel::make_coefficients(const Plan& plan) const {
  PathCoefficients out;
  const std::size_t m = evaluation_dates_.size();
  // A curve's discount factor, H and zeta at one time serve every bond that starts or ends
  // there, at every date: each is made once.
  struct TimeParts {
    utils::Result<ad::Dual> discount;
    ad::Dual h;
    std::optional<ad::Dual> zeta;
  };
  std::map<std::pair<const RateModel*, double>, TimeParts> parts;
  // Shared across all dates: the discount factor and H of a curve at a time are computed on first
  // use. zeta is left empty until that time is used as a date's observation time.
  auto parts_at = [&](const RateModel& model, double time) -> TimeParts& {
    auto it = parts.find({&model, time});
    if (it == parts.end()) {
      it = parts
               .emplace(std::pair{&model, time},
                        TimeParts{model.curve().discount_factor_from_time(time), model.H(time),
                                  std::nullopt})
               .first;
    }
    return it->second;
  };
  const std::size_t n_rates = rate_indices_.size();
  out.dates.resize(m);
  // Date i covers the step from times_[i] to times_[i + 1], with its coefficients taken at the
  // step's start t0. The second bound keeps a stale times_ from being read past its end.
  for (std::size_t i = 0; i < m && i + 1 < times_.size(); ++i) {
    DateCoefficients& date = out.dates[i];
    const double t0 = times_[i];
    const double t = times_[i + 1];
    // A step shorter than 1e-14 gets no step coefficients. advance does not move the state on such
    // a step, so the empty fx and equities vectors are never read.
    if (t - t0 > kShortStep) {
      date.domestic_alpha = plan.domestic->alpha(t0);
      date.fx.resize(plan.fx.size());
      for (std::size_t j = 0; j < plan.fx.size(); ++j) {
        const FxPlan& fx = plan.fx[j];
        // FX entries without a foreign model or factor position keep default coefficients. advance
        // returns an error for them before reading any.
        if (fx.foreign == nullptr || !fx.position) continue;
        const std::size_t p = *fx.position;
        const std::size_t f = n_rates + j;
        // Column f = n_rates + j is the FX factor and row p the foreign rate, with column 0 the
        // domestic rate. Without a correlation both correlations are 0.
        const double rho_fx = correlation_ ? (*correlation_)[p][f] : 0.0;
        const double rho_d = correlation_ ? (*correlation_)[p][0] : 0.0;
        FxCoefficients& c = date.fx[j];
        c.alpha = fx.foreign->alpha(t0);
        c.gamma = fx.foreign->gamma_under_domestic_measure(
            *plan.domestic, t0, fx.component->sigma.value(), rho_fx, rho_d);
        if (auto drift = fx.component->drift_coefficients(t0)) {
          c.drift = std::move(*drift);
        } else {
          c.error = std::move(drift.error());
        }
      }
      date.equities.resize(plan.equities.size());
      for (std::size_t k = 0; k < plan.equities.size(); ++k) {
        if (auto drift = plan.equities[k]->drift_coefficients(t0)) {
          date.equities[k].drift = std::move(*drift);
        } else {
          date.equities[k].error = std::move(drift.error());
        }
      }
    }
    // Answer coefficients are made on every date, short steps included.
    const auto& answers = answers_by_date_[i];
    date.slots.reserve(answers.size());
    // Many requests of a date read the bond to one maturity on one curve: it is made once, and
    // their slots name its position.
    std::map<std::pair<const RateModel*, double>, std::uint32_t> bonds;
    auto bond = [&](const RateModel& model, double big_t) -> utils::Result<std::uint32_t> {
      const std::pair<const RateModel*, double> key{&model, big_t};
      if (auto it = bonds.find(key); it != bonds.end()) return it->second;
      TimeParts& at_t = parts_at(model, t);
      // A failed curve lookup is not cached as a bond, so each request that needs it gets its own
      // clone of the error.
      if (!at_t.discount) return std::unexpected(at_t.discount.error().clone());
      const TimeParts& at_big_t = parts_at(model, big_t);
      if (!at_big_t.discount) return std::unexpected(at_big_t.discount.error().clone());
      if (!at_t.zeta) at_t.zeta = model.zeta(t);
      const auto position = static_cast<std::uint32_t>(date.bonds.size());
      date.bonds.push_back(RateModel::discount_coefficients(
          *at_t.discount, *at_big_t.discount, at_t.h, at_big_t.h, *at_t.zeta));
      bonds.emplace(key, position);
      return position;
    };
    // Errors are stored once per date and the slot records their index. The walk returns one only
    // when that request is answered on that path.
    auto fail_forward = [&date](SlotCoefficients& c, KXError error) {
      c.forward_error = static_cast<std::uint32_t>(date.forward_errors.size());
      date.forward_errors.push_back(std::move(error));
    };
    for (const Answer& answer : answers) {
      const xva::SimulationRequest& request = requests_[answer.request];
      const RequestPlan& r = plan.requests[answer.request];
      SlotCoefficients& c = date.slots.emplace_back();
      if (request.forward && r.forward_model != nullptr) {
        const double tau = r.forward_end - r.forward_start;
        // An observation window shorter than 1e-14 in either direction asks for the instantaneous
        // forward at forward_start.
        c.instantaneous = std::fabs(tau) < kShortStep;
        if (c.instantaneous) {
          if (auto k = r.forward_model->forward_coefficients(t, r.forward_start)) {
            c.forward = static_cast<std::uint32_t>(date.forwards.size());
            date.forwards.push_back(std::move(*k));
          } else {
            fail_forward(c, std::move(k.error()));
          }
        } else {
          // P(t, ts)/P(t, te) = (a0/b0) exp(-(a1 - b1) x).
          auto start = bond(*r.forward_model, r.forward_start);
          // The end bond is built only when the start succeeded; otherwise end carries the start's
          // error, which is reported first.
          auto end = start ? bond(*r.forward_model, r.forward_end) : std::move(start);
          if (!start) {
            fail_forward(c, std::move(start.error()));
          } else if (!end) {
            fail_forward(c, std::move(end.error()));
          } else {
            // (a0, a1) and (b0, b1) are the start and end bonds' pairs. Their ratio becomes f0 =
            // a0/b0 and f1 = a1 - b1, which the walk turns into (f0 exp(-f1 x) - 1) / tau.
            const auto& [a0, a1] = date.bonds[*start];
            const auto& [b0, b1] = date.bonds[*end];
            // Made in this order, so that the tape is the same on every compiler.
            ad::Dual f0(a0 / b0);
            ad::Dual f1(a1 - b1);
            c.forward = static_cast<std::uint32_t>(date.forwards.size());
            date.forwards.emplace_back(std::move(f0), std::move(f1));
          }
        }
      }
      if (request.discount && r.discount_model != nullptr) {
        // A discount date after the observation time uses a bond on this date; a date at or before
        // it discounts by exactly 1.
        if (r.discount_time > t) {
          if (auto k = bond(*r.discount_model, r.discount_time)) {
            c.discount = SlotCoefficients::Discount::Bond;
            c.bond = *k;
          }
        } else {
          c.discount = SlotCoefficients::Discount::One;
        }
      }
    }
    // The numeraire is scale * exp(h x0) at time t. It is only made for dates that have answers,
    // which are the only dates where the walk reads it.
    if (!answers.empty()) {
      if (auto k = plan.domestic->numeraire_coefficients(t)) {
        date.numeraire = std::move(*k);
      } else {
        date.numeraire_error = std::move(k.error());
      }
    }
  }
  return out;
}

// Returns the cached coefficients except while a forward tape is recording. In that case they are
// rebuilt unless they were made during recording and their sentinel leaf is still on the tape,
// which means the tape holding them is still in use.
const LgmMarketModel::PathCoefficients& LgmMarketModel::path_coefficients() const {
  const bool recording = ad::Tape::is_recording_fwd();
  if (coefficients_ &&
      (!recording || (coefficients_->recorded && coefficients_->sentinel.on_tape()))) {
    return *coefficients_;
  }
  coefficients_.emplace(make_coefficients(plan()));
  coefficients_->recorded = recording;
  coefficients_->sentinel = ad::Dual::new_leaf(0.0);
  return *coefficients_;
}

utils::Result<xva::PathResponses<ad::Dual>> LgmMarketModel::generate_path(std::size_t path) {
  // Each call makes a fresh path context over this model and maps the path number to its draws.
  return LgmPathContext(*this).generate_path(PathDraws::of_path(path));
}

utils::Result<void> LgmMarketModel::generate_path_into(std::size_t path,
                                                       xva::PathResponses<ad::Dual>& out) {
  // A list other than the one filled last is cleared, so generate_path_into reshapes it; the same
  // list keeps its storage.
  if (filled_ != &out) out.clear();
  filled_ = &out;
  return LgmPathContext(*this).generate_path_into(PathDraws::of_path(path), out);
}

utils::Result<void> LgmMarketModel::generate_path_by_date(
    std::size_t path, std::vector<xva::SimulationResponse<ad::Dual>>& answers,
    const DateSink& on_date) {
  // A new list has no held date, so StreamedList does not clear positions that belong to another
  // list.
  if (streamed_ != &answers) {
    answers.clear();
    workspace_.streamed_date.reset();
  }
  streamed_ = &answers;
  return LgmPathContext(*this).stream_path(PathDraws::of_path(path), answers, on_date);
}

// ---- single resolves ----

ad::Dual LgmMarketModel::factor_value(const indices::MarketIndex& index, time::Date date) const {
  // A fresh AD leaf from the stored rate state, 0 when none is stored.
  return ad::Dual::new_leaf(state_z(index, date).value_or(0.0));
}

// Answers from the stored states rather than a simulated path: P(t, T) at the stored state of the
// index on date.
utils::Result<ad::Dual> LgmMarketModel::resolve_discount_request(
    time::Date date, const core::DiscountRequest& request) {
  const indices::MarketIndex index = request.market_index;
  const RateModel* component = curve_model(index);
  if (component == nullptr)
    return std::unexpected(
        KXError::not_found(fmt::format("Curve model for {}", index.to_string())));
  const double t = time_of(date);
  const double big_t = time_of(request.date);
  const ad::Dual x = factor_value(index, date);
  return component->P_discount(x, t, big_t);
}

utils::Result<ad::Dual> LgmMarketModel::resolve_forward_rate_request(
    time::Date date, const core::ForwardRateRequest& request) {
  const indices::MarketIndex index = request.market_index;
  const RateModel* component = curve_model(index);
  if (component == nullptr)
    return std::unexpected(
        KXError::not_found(fmt::format("Curve model for {}", index.to_string())));
  const double t = time_of(date);
  const ad::Dual x = factor_value(index, date);
  const double ts = time_of(request.observation_start.value_or(request.fixing_date));
  const double te = time_of(request.observation_end.value_or(request.fixing_date));
  const double tau = te - ts;
  // A zero window gives the instantaneous forward. Otherwise the simple rate is (P(t, ts)/P(t, te)
  // - 1)/tau; a ratio of 1.01 over tau 0.5 gives 0.02.
  if (std::fabs(tau) < kShortStep) return component->instantaneous_forward_rate(x, t, ts);
  KX_TRY(p1, component->P_discount(x, t, ts));
  KX_TRY(p2, component->P_discount(x, t, te));
  ad::Dual rate = p1 / p2;
  rate -= ad::Dual(1.0);
  rate /= ad::Dual(tau);
  return rate;
}

utils::Result<ad::Dual> LgmMarketModel::fx_level(currencies::Currency currency,
                                                 time::Date date) const {
  // Every call makes a new leaf from the stored FX state.
  if (auto level = state_fx(currency, date)) return ad::Dual::new_leaf(*level);
  return std::unexpected(KXError::not_found(
      fmt::format("FX state for {} at {}", currency.as_str(), date.to_string())));
}

utils::Result<ad::Dual> LgmMarketModel::resolve_fx_request(time::Date date,
                                                           const core::FxRequest& request) {
  // The domestic currency answers the constant 1, not a leaf.
  if (request.currency == domestic_currency_) return ad::Dual(1.0);
  return fx_level(request.currency, date);
}

utils::Result<ad::Dual> LgmMarketModel::resolve_spot_request(time::Date date,
                                                             const core::SpotRequest& request) {
  // Only spot indices mapped to a currency are answered, with that currency's FX level.
  auto it = spot_index_currencies_.find(request.market_index);
  if (it == spot_index_currencies_.end()) {
    return std::unexpected(
        KXError::not_implemented("Spot request not supported in LGM rate model"));
  }
  return fx_level(it->second, date);
}

utils::Result<ad::Dual> LgmMarketModel::resolve_path_dependent_request(
    time::Date, const xva::PathDependentRequest&) {
  return std::unexpected(
      KXError::not_implemented("Path-dependent request not supported in LGM rate model"));
}

// Resolves the forward, FX and spot parts in that order, returning the first error. A
// path-dependent part is refused after the others.
utils::Result<xva::SimulationResponse<ad::Dual>> LgmMarketModel::resolve_request(
    time::Date date, const xva::SimulationRequest& request) {
  xva::SimulationResponse<ad::Dual> response;
  if (request.forward)
    KX_ASSIGN(response.forward, resolve_forward_rate_request(date, *request.forward));
  if (request.fx) KX_ASSIGN(response.fx, resolve_fx_request(date, *request.fx));
  if (request.spot) KX_ASSIGN(response.spot, resolve_spot_request(date, *request.spot));
  if (request.path_dependent) {
    return std::unexpected(
        KXError::not_implemented("Path-dependent request not supported in LGM rate model"));
  }
  return response;
}

// ---- one path ----

void LgmPathContext::correlated_increments(std::size_t step, const PathDraws& draws, double sqrt_dt,
                                           std::span<double> z, std::span<double> out) const {
  // Draws this step's n normals at normal indices step * n + f, so every step uses its own run and
  // factor f keeps the same offset. It then applies the lower-triangular rows: out[f] = sqrt(dt) *
  // sum over k ≤ f of L[f][k] z[k]. With rows [[1], [rho, sqrt(1 - rho^2)]], out[1] = sqrt(dt)
  // (rho z0 + sqrt(1 - rho^2) z1).
  const LgmMarketModel& model = *model_;
  const std::size_t n = model.n_factors_;
  const auto& rows = *model.cholesky_rows_;
  if (rows.size() < n || z.size() < n || out.size() < n)
    utils::fatal("the factor rows number the model's factors");
  const std::uint64_t first = saturating_mul(step, n);
  PathNormals& normals = model.workspace_.draws;
  for (std::size_t f = 0; f < n; ++f)
    z[f] = normals.normal(saturating_add(first, f), draws, model.seed_);
  for (std::size_t f = 0; f < n; ++f) {
    const auto& row = rows[f];
    // Reads only the lower triangle, and never past a row's own length.
    const std::size_t k_end = std::min({row.size(), n, f + 1});
    double sum = 0.0;
    for (std::size_t k = 0; k < k_end; ++k) sum += row[k] * z[k];
    out[f] = sum * sqrt_dt;
  }
}

// An allocating form of the same draw, returning only the increments.
std::vector<double> LgmPathContext::correlated_increments(std::size_t step, const PathDraws& draws,
                                                          double sqrt_dt) const {
  const std::size_t n = model_->n_factors_;
  std::vector<double> z(n);
  std::vector<double> out(n);
  correlated_increments(step, draws, sqrt_dt, z, out);
  return out;
}

utils::Result<xva::PathResponses<ad::Dual>> LgmPathContext::generate_path(
    const PathDraws& draws) const {
  // Starts empty, so generate_path_into shapes the list.
  xva::PathResponses<ad::Dual> answers;
  KX_CHECK(generate_path_into(draws, answers));
  return answers;
}

namespace {

using Responses = std::vector<xva::SimulationResponse<ad::Dual>>;

// Every date's list kept, shaped once per layout and rewritten in place.
struct KeptLists {
  // Every date keeps its own list in the caller's PathResponses; close has nothing to hand on.
  xva::PathResponses<ad::Dual>& answers;
  Responses& open(std::size_t i) { return answers[i]; }
  utils::Result<void> close(std::size_t) { return {}; }
};

// One date's list at a time: the positions the previous date answered are cleared before the
// next date is written, so a list of every request costs per date only the answers it holds.
// A position the next date answers for the same request is left as it is: the walk writes every
// member such a response holds. Both dates' answers ascend by position.
struct StreamedList {
  Responses& list;
  std::optional<std::size_t>& held;
  const std::vector<std::vector<LgmMarketModel::Answer>>& answers;
  const std::vector<std::size_t>& sizes;
  const xva::MarketModel<ad::Dual>::DateSink& on_date;

  // The merge walks both dates' answers, which ascend by position. It clears each previously
  // answered position unless the new date answers the same request at that same position.
  Responses& open(std::size_t i) {
    // The caller may have changed the list between paths: only positions it still has.
    if (held && *held < answers.size()) {
      const auto& next = answers[i];
      auto kept = next.begin();
      for (const auto& a : answers[*held]) {
        while (kept != next.end() && kept->position < a.position) ++kept;
        if (kept != next.end() && kept->position == a.position && kept->request == a.request)
          continue;
        if (a.position < list.size()) list[a.position] = {};
      }
    }
    // Taken before any answer is written, so that a failure part-way still clears them.
    held = i;
    // Positions added by growing the list start as default responses.
    list.resize(sizes[i]);
    return list;
  }
  // The sink's error stops the walk at this date.
  utils::Result<void> close(std::size_t i) { return on_date(i); }
};

// Whether a path can be made on the model's layout, and the refusal when not.
utils::Result<void> check_layout(const LgmMarketModel& model, std::size_t m) {
  // The refusal is cloned on every call, so the cached plan keeps it.
  const LgmMarketModel::Plan& plan = model.plan();
  if (plan.refusal) return std::unexpected(plan.refusal->clone());
  if (model.times().size() != m + 1 || model.answers_by_date().size() != m)
    return std::unexpected(KXError::unexpected("the path layout is out of date"));
  return {};
}

}  // namespace

// Resets the path state and walks the dates. Rates start at 0 and spots at their components' spot
// values. With states_first, every date is advanced and its rates recorded before any date is
// answered; otherwise each date is answered straight after its advance. Both runs use advance and
// answer below.
template <class Lists>
utils::Result<void> LgmPathContext::walk(const PathDraws& draws, Lists& lists,
                                         bool states_first) const {
  const LgmMarketModel& model = *model_;
  const std::size_t m = model.evaluation_dates_.size();
  const LgmMarketModel::Plan& plan = model.plan();
  const LgmMarketModel::PathCoefficients& coefficients = model.path_coefficients();
  const std::size_t n_rates = model.rate_indices_.size();
  const std::size_t n_fx = model.fx_currencies_.size();
  const std::size_t n_factors = model.n_factors_;

  LgmPathWorkspace& ws = model.workspace_;
  std::vector<ad::Dual>& x = ws.rates;
  // Every rate factor starts at zero at time 0.
  x.assign(n_rates, ad::Dual(0.0));
  std::vector<ad::Dual>& fx_spots = ws.fx_spots;
  fx_spots.clear();
  for (const auto& fx : plan.fx) fx_spots.push_back(fx.component->spot);
  std::vector<ad::Dual>& equity_spots = ws.equity_spots;
  equity_spots.clear();
  for (const LgmEquityModel* equity : plan.equities) equity_spots.push_back(equity->spot);
  // Histories hold one row per date, fx_history as date * n_fx + j and equity_history likewise,
  // and are only recorded when spot requests exist.
  const bool spot_pass = plan.spot_requests;
  std::vector<ad::Dual>& fx_history = ws.fx_history;
  std::vector<ad::Dual>& equity_history = ws.equity_history;
  std::vector<ad::Dual>& rate_history = ws.rate_history;
  fx_history.clear();
  equity_history.clear();
  rate_history.clear();
  if (spot_pass) {
    fx_history.reserve(m * n_fx);
    equity_history.reserve(m * equity_spots.size());
  }
  if (states_first) rate_history.reserve(m * n_rates);
  std::vector<double>& z = ws.normals;
  std::vector<double>& dw = ws.increments;
  z.resize(n_factors);
  dw.resize(n_factors);
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::pair<std::size_t, std::size_t>>& made = ws.discounts_made;
  // made[q] is the (date, position) where request q's discount was last computed, or kNone. It is
  // reset for every path.
  made.assign(model.requests_.size(), {kNone, 0});

  // Moves the state from the previous date to date i.
  auto advance = [&](std::size_t i) -> utils::Result<void> {
    const double t0 = model.times_[i];
    const double t1 = model.times_[i + 1];
    const double dt = t1 - t0;
    const LgmMarketModel::DateCoefficients& date_coefficients = coefficients.dates[i];
    // On a short step the state stays where it is, but the histories still get this date's row, so
    // the offset i * count remains valid.
    if (dt > kShortStep) {
      correlated_increments(i, draws, std::sqrt(dt), z, dw);
      // The domestic factor has no drift under its own measure.
      x[0] = ad::Dual(x[0] + date_coefficients.domestic_alpha * dw[0]);
      for (std::size_t j = 0; j < n_fx; ++j) {
        const auto& fx = plan.fx[j];
        if (!fx.foreign_index) {
          return std::unexpected(
              KXError::not_found(fmt::format("Rate index for currency {}", fx.currency.as_str())));
        }
        if (!fx.position) {
          return std::unexpected(KXError::not_found(
              fmt::format("Rate position for {}", fx.foreign_index->to_string())));
        }
        const std::size_t p = *fx.position;
        const LgmMarketModel::FxCoefficients& c = date_coefficients.fx[j];
        // The foreign rate moves by its drift under the domestic measure, gamma * dt, plus alpha
        // dW at its own factor.
        x[p] = ad::Dual(x[p] + c.gamma * dt + c.alpha * dw[p]);
        if (c.error) return std::unexpected(c.error->clone());
        // The spot evolves with the domestic and the already-moved foreign rate states and the
        // increment of FX factor n_rates + j.
        fx_spots[j] = fx.component->evolve(c.drift, fx_spots[j], x[0], x[p], dt, dw[n_rates + j]);
      }
      for (std::size_t k = 0; k < plan.equities.size(); ++k) {
        const LgmMarketModel::EquityCoefficients& c = date_coefficients.equities[k];
        if (c.error) return std::unexpected(c.error->clone());
        // Equity k uses the domestic rate state and the increment at n_rates + n_fx + k.
        equity_spots[k] =
            plan.equities[k]->evolve(c.drift, equity_spots[k], x[0], dt, dw[n_rates + n_fx + k]);
      }
    }
    if (spot_pass) {
      fx_history.insert(fx_history.end(), fx_spots.begin(), fx_spots.end());
      equity_history.insert(equity_history.end(), equity_spots.begin(), equity_spots.end());
    }
    if (states_first) rate_history.insert(rate_history.end(), x.begin(), x.end());
    return {};
  };

  // Writes date i's answers from its rate factors and FX spots and hands the list on.
  auto answer = [&](std::size_t i, std::span<const ad::Dual> rates,
                    std::span<const ad::Dual> fx_at) -> utils::Result<void> {
    const LgmMarketModel::DateCoefficients& date_coefficients = coefficients.dates[i];
    const auto& answers = model.answers_by_date_[i];
    // More answers than slots means the coefficients were built for another layout.
    if (answers.size() > date_coefficients.slots.size())
      return std::unexpected(KXError::unexpected("the path coefficients are out of date"));
    Responses& responses = lists.open(i);
    std::optional<ad::Dual> numeraire;
    for (std::size_t k = 0; k < answers.size(); ++k) {
      // s is the response's position in the date's list and q the request it answers.
      const auto [s, q] = answers[k];
      const xva::SimulationRequest& request = model.requests_[q];
      const LgmMarketModel::RequestPlan& r = plan.requests[q];
      const LgmMarketModel::SlotCoefficients& c = date_coefficients.slots[k];
      auto& response = responses[s];
      if (request.forward && r.forward_model != nullptr) {
        if (c.forward_error)
          return std::unexpected(date_coefficients.forward_errors[*c.forward_error].clone());
        // factor_of mapped an unknown index to factor 0, so such a forward reads the domestic
        // state.
        const ad::Dual& xf = rates[r.forward_factor];
        const auto& [forward0, forward1] = date_coefficients.forwards[c.forward];
        if (c.instantaneous) {
          response.forward = ad::Dual(forward0 + forward1 * xf);
        } else {
          response.forward = ad::Dual((forward0 * ad::exp(-forward1 * xf) - 1.0) /
                                      (r.forward_end - r.forward_start));
        }
      }
      if (request.fx) {
        if (r.fx_slot == -1) {
          response.fx = ad::Dual(1.0);
        } else if (r.fx_slot >= 0) {
          response.fx = fx_at[static_cast<std::size_t>(r.fx_slot)];
        }
      }
      switch (c.discount) {
        case LgmMarketModel::SlotCoefficients::Discount::Absent:
          response.discount.reset();
          break;
        case LgmMarketModel::SlotCoefficients::Discount::One:
          response.discount = ad::Dual(1.0);
          break;
        case LgmMarketModel::SlotCoefficients::Discount::Bond:
          // Reused only when the twin's discount was made on this same date and its response still
          // holds one. For example, if requests 2 and 5 share a key, 5 has twin 2 and copies 2's
          // discount on each date where 2 was answered first.
          if (r.discount_twin && made[*r.discount_twin].first == i &&
              responses[made[*r.discount_twin].second].discount) {
            response.discount = responses[made[*r.discount_twin].second].discount;
            break;
          }
          {
            const auto& [discount0, discount1] = date_coefficients.bonds[c.bond];
            response.discount =
                ad::Dual(discount0 * ad::exp(-discount1 * rates[r.discount_factor]));
          }
          // Recorded so that later requests naming q as their twin can copy this value on date i.
          made[q] = {i, s};
          break;
      }
      // With every state made, a spot is answered with the rest of its date.
      if (states_first && request.spot) response.spot = spot_answer(i, *request.spot);
      // One numeraire per date, shared by every response of the date.
      if (!numeraire) {
        if (date_coefficients.numeraire_error)
          return std::unexpected(date_coefficients.numeraire_error->clone());
        const auto& [scale, h] = *date_coefficients.numeraire;
        numeraire = ad::Dual(scale * ad::exp(h * rates[0]));
      }
      response.numeraire = numeraire;
    }
    return lists.close(i);
  };

  // Interleaved: each date is answered from the live rate states and FX spots.
  if (!states_first) {
    for (std::size_t i = 0; i < m; ++i) {
      KX_CHECK(advance(i));
      KX_CHECK(answer(i, x, fx_spots));
    }
    return {};
  }
  for (std::size_t i = 0; i < m; ++i) KX_CHECK(advance(i));
  // states_first is passed only when spot requests exist, so fx_history also holds a row for every
  // date.
  const std::span<const ad::Dual> all_rates(rate_history);
  const std::span<const ad::Dual> all_fx(fx_history);
  for (std::size_t i = 0; i < m; ++i)
    KX_CHECK(answer(i, all_rates.subspan(i * n_rates, n_rates), all_fx.subspan(i * n_fx, n_fx)));
  return {};
}

// Scanning from the end finds the last date index whose date is on or before the observation. With
// dates [1, 4, 2] and an observation at 3, index 2 (date 2) is found first.
std::optional<ad::Dual> LgmPathContext::spot_answer(std::size_t date,
                                                    const core::SpotRequest& request) const {
  const LgmMarketModel& model = *model_;
  const LgmPathWorkspace& ws = model.workspace_;
  const std::size_t m = model.evaluation_dates_.size();
  // The largest position whose date is on or before the observation (the dates need not be
  // sorted, so it is searched from the end); the answered date when there is none.
  std::size_t a = date;
  for (std::size_t k = m; k-- > 0;) {
    if (model.evaluation_dates_[k] <= request.date) {
      a = k;
      break;
    }
  }
  const indices::MarketIndex& index = request.market_index;
  if (auto c = model.spot_index_currencies_.find(index); c != model.spot_index_currencies_.end()) {
    auto it = std::ranges::find(model.fx_currencies_, c->second);
    // A currency that is mapped but not simulated has no history to read.
    if (it == model.fx_currencies_.end()) return std::nullopt;
    return ws.fx_history[a * model.fx_currencies_.size() +
                         static_cast<std::size_t>(it - model.fx_currencies_.begin())];
  }
  if (index.kind() == indices::MarketIndex::Equity) {
    // Equities are found by the index's text among the sorted equity names.
    auto it = std::ranges::find(model.equity_names_, index.text());
    if (it == model.equity_names_.end()) return std::nullopt;
    return ws.equity_history[a * model.equity_names_.size() +
                             static_cast<std::size_t>(it - model.equity_names_.begin())];
  }
  return std::nullopt;
}

utils::Result<void> LgmPathContext::generate_path_into(
    const PathDraws& draws, xva::PathResponses<ad::Dual>& answers) const {
  const LgmMarketModel& model = *model_;
  const std::size_t m = model.evaluation_dates_.size();
  // With no dates the caller's list is emptied and nothing is walked.
  if (m == 0) {
    answers.clear();
    return {};
  }
  KX_CHECK(check_layout(model, m));
  // Which members a response holds depends on its request and date alone, so a list shaped by
  // an earlier path of this layout keeps its storage and only the present members are written.
  bool shaped = answers.size() == m;
  // The list counts as shaped only if it has m lists, each of that date's size; any mismatch
  // rebuilds every list.
  for (std::size_t i = 0; i < m && shaped; ++i) shaped = answers[i].size() == model.list_sizes_[i];
  if (!shaped) {
    answers.assign(m, {});
    for (std::size_t i = 0; i < m; ++i) answers[i].resize(model.list_sizes_[i]);
  }
  KeptLists lists{answers};
  KX_CHECK(walk(draws, lists, false));
  if (!model.plan().spot_requests) return {};
  // Spot answers may look past their date, so they are completed after the last date.
  for (std::size_t i = 0; i < m; ++i) {
    for (const auto& [s, q] : model.answers_by_date_[i]) {
      const xva::SimulationRequest& request = model.requests_[q];
      if (!request.spot) continue;
      if (auto spot = spot_answer(i, *request.spot)) answers[i][s].spot = std::move(spot);
    }
  }
  return {};
}

utils::Result<void> LgmPathContext::stream_path(
    const PathDraws& draws, Responses& list,
    const xva::MarketModel<ad::Dual>::DateSink& on_date) const {
  const LgmMarketModel& model = *model_;
  const std::size_t m = model.evaluation_dates_.size();
  // With no dates the sink is never called.
  if (m == 0) return {};
  KX_CHECK(check_layout(model, m));
  LgmPathWorkspace& ws = model.workspace_;
  // The held date lives in the workspace, so the next path on the same list clears the last date's
  // positions first.
  StreamedList lists{list, ws.streamed_date, model.answers_by_date_, model.list_sizes_, on_date};
  // Spot answers may look past their date: the states of every date are made before the first
  // date is answered, so a path holds its states, not every date's answers.
  return walk(draws, lists, model.plan().spot_requests);
}

}  // namespace kestrix::models
