// Hull-White pricer parameters: fixed or calibrated sigmas, their AD form and the exact step
// variances of the lattice engines.
#include "models/hullwhite/parameters.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "core/marketdatahandling/calibrationcache.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "quotes/quote.hpp"
#include "rates/yieldtermstructure/primalcurve.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::models {

namespace {

using utils::KXError;

// Below this |a| the weight switches to its a -> 0 limit instead of dividing by a number close to
// zero.
constexpr double kZeroReversion = 1e-12;
// The largest index a u32 can hold. transition_variances accepts n up to this plus one, so every
// step index 0..n-1 fits in 32 bits.
constexpr std::uint64_t kMaxStepIndex = std::numeric_limits<std::uint32_t>::max();

// exp(-2a (t - v)) (1 - exp(-2a (v - u))) / (2a): what sigma^2 over [u, v] adds to the variance at
// t.
double variance_weight(double a, double t, double u, double v) {
  // The a -> 0 limit of the formula below, because exp(...) tends to 1 and -expm1(-2a(v - u))/(2a)
  // tends to v - u. For example, a = 0, u = 1, v = 3 gives 2.
  if (std::fabs(a) < kZeroReversion) return v - u;
  // expm1 keeps precision when 2a(v - u) is small. For example, a = 0.05, u = 1, v = t = 2 gives
  // (1 - e^-0.1)/0.1 = 0.9516, a little under v - u = 1. The first factor shrinks any piece that
  // ends before t.
  return std::exp(-2.0 * a * (t - v)) * -std::expm1(-2.0 * a * (v - u)) / (2.0 * a);
}

// The variance over [s, t] from the nodes' start times and their squared sigmas.
template <class Num, class Square>
Num piecewise_variance(std::span<const std::pair<double, Num>> schedule, double a, double s,
                       double t, const Square& square) {
  // An empty schedule skips the loop and returns this value-initialized total.
  Num total{};
  const std::size_t n = schedule.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The first sigma also covers any time before the first start; fmin/fmax skip a NaN side.
    const double u = k == 0 ? s : std::fmax(s, schedule[k].first);
    const double v = k + 1 < n ? std::fmin(t, schedule[k + 1].first) : t;
    // Skips pieces outside [s, t], empty pieces and NaN bounds. For example, with starts 0, 1, 2
    // and [s, t] = [1.5, 1.8], node 0 gives [1.5, 1] and node 2 gives [2, 1], so both are skipped,
    // and only node 1 adds over [1.5, 1.8].
    if (!(u < v)) continue;
    // The weight is a plain number: it carries no sensitivity anyone reads.
    total = Num(total + square(k) * Num(variance_weight(a, t, u, v)));
  }
  return total;
}

// The quote identifier's own strike rule and the key its node is read at.
struct RecordKey {
  // Parsed from the record identifier with "_" as separator. It also supplies the tenor that cube
  // lookups need.
  quotes::QuoteDetails details;
  // The smile coordinate passed to volatility_from_period for this record.
  double key = 0.0;
};

// Parse failures are returned as errors. The basket's strike rule, when set, replaces the
// identifier's own. calibration_smile_key then maps both rules, the record's forward and its
// effective strike to one key.
utils::Result<RecordKey> record_key(const HullWhiteCalibrationRecord& record,
                                    const volatility::ModelCalibrationConfiguration& config) {
  KX_TRY(details, quotes::QuoteDetails::parse(record.identifier, "_"));
  const auto applied =
      config.calibration_basket.strike ? config.calibration_basket.strike : details.strike;
  const double key =
      calibration_smile_key(details.strike, applied, record.forward_rate, record.effective_strike);
  return RecordKey{std::move(details), key};
}

}  // namespace

// The BrownianMotion check comes first so that it gets its own message. Every other definition
// without a HullWhite part is refused by the second check.
template <class Num>
utils::Result<HullWhiteParameters<Num>> HullWhiteParameters<Num>::make(
    ModelConfiguration definition) requires std::same_as<Num, double> {
  const HullWhiteConfiguration* hw = definition.hull_white();
  if (definition.brownian_motion() != nullptr) {
    return std::unexpected(
        KXError::invalid_value("BrownianMotion is not a short-rate callable-bond model"));
  }
  if (hw == nullptr) {
    return std::unexpected(KXError::invalid_value(
        "Callable-bond lattices currently support HullWhite; Lgm support is not yet implemented"));
  }
  HullWhiteParameters parameters;
  parameters.mean_reversion = hw->alpha;
  // A calibrated source has no fixed parameters, so the schedule stays empty until
  // resolve_calibration fills it.
  if (const auto* fixed = hw->parameter_source.fixed_parameters()) {
    // An invalid fixed sigma returns before any node is added.
    KX_CHECK(fixed->validate());
    parameters.sigma_schedule.emplace_back(0.0, fixed->sigma);
  }
  parameters.model = std::move(definition);
  return parameters;
}

template <class Num>
utils::Result<void> HullWhiteParameters<Num>::resolve_calibration(
    const core::MarketData& market_data,
    const indices::MarketIndex& curve_index) requires std::same_as<Num, double> {
  const auto configuration = calibration_request();
  // A fixed sigma succeeds here without touching the schedule or the day counter.
  if (!configuration) return {};
  if (!market_data.calibration_quotes) {
    return std::unexpected(KXError::not_found(
        "Hull-White calibration quote details were not supplied by the market-data provider"));
  }
  const quotes::QuoteStore& quotes = *market_data.calibration_quotes;
  const core::DiscountCurveElement* element = market_data.elements.discount_curve(curve_index);
  if (element == nullptr) {
    return std::unexpected(KXError::not_found(
        fmt::format("Calibration curve not found for {}", curve_index.to_string())));
  }
  const auto curve = element->curve();
  // Schedule start times are year fractions from the curve's reference date, so quotes on another
  // date would place nodes at the wrong times.
  if (curve->reference_date() != quotes.reference_date()) {
    return std::unexpected(KXError::invalid_value(
        "Calibrated Hull-White model and quotes must share the curve reference date"));
  }
  const auto curve_day_counter = curve->day_counter();
  if (!curve_day_counter)
    return std::unexpected(KXError::value_not_set("Calibration curve day counter"));
  // Set before the cache lookup, so a cache hit and a fresh calibration both keep the curve's day
  // counter.
  day_counter = curve_day_counter;

  // A calibration made on the same market before is taken as it is.
  core::CalibrationCache::Key key{*configuration, mean_reversion, curve_index,
                                  market_data.quote_level};
  if (market_data.calibrations) {
    if (const auto cached = market_data.calibrations->find(key)) {
      // A hit restores the schedule, report and Jacobian without recalibrating and without running
      // the checks below.
      sigma_schedule = cached->sigma_schedule;
      calibration = HullWhiteCalibrationResult{cached->quality, cached->jacobian};
      return {};
    }
  }

  // The calibration runs on a PrimalCurve view of the curve, so the schedule and the Jacobian are
  // plain doubles.
  const rates::PrimalCurve view(*curve);
  HullWhite hull_white(view, mean_reversion);
  KX_CHECK(hull_white.calibrate_with_configuration(*configuration, market_data.elements, quotes,
                                                   view, market_data.quote_level));
  // A calibration a stop cut short may rest on meaningless day counts: it is neither judged nor
  // kept.
  KX_CHECK(utils::check_interrupt());
  if (!hull_white.vol_func) {
    return std::unexpected(
        KXError::unexpected("Hull-White calibration produced no sigma schedule"));
  }
  // Copied before the checks below. A later failure therefore leaves the schedule overwritten
  // while calibration keeps its earlier value.
  sigma_schedule = hull_white.vol_func->schedule;
  // Equal starts fail as well as decreasing ones. For example, starts 0, 1, 1 fail at i = 2, which
  // is what two quotes with one expiry would give.
  bool ordered = !sigma_schedule.empty();
  for (std::size_t i = 1; ordered && i < sigma_schedule.size(); ++i) {
    ordered = sigma_schedule[i].first > sigma_schedule[i - 1].first;
  }
  if (!ordered) {
    return std::unexpected(
        KXError::invalid_value("Calibrated Hull-White sigma schedule must be nonempty and strictly "
                               "ordered; select one tenor per expiry"));
  }
  // ad_parameters needs both the report's records and the Jacobian to rebuild the sigmas'
  // sensitivities, and the cache entry stores both.
  if (!hull_white.calibration_quality) {
    return std::unexpected(KXError::unexpected("Missing Hull-White calibration quality"));
  }
  if (!hull_white.vol_func->volatility_jacobian) {
    return std::unexpected(
        KXError::unexpected("Missing Hull-White calibration volatility sensitivities"));
  }
  calibration = HullWhiteCalibrationResult{*hull_white.calibration_quality,
                                           *hull_white.vol_func->volatility_jacobian};
  // A result is stored only after every check has passed. The key is moved because it is not used
  // again.
  if (market_data.calibrations) {
    market_data.calibrations->insert(std::move(key), core::CalibrationCache::Result{
                                                         sigma_schedule, calibration->first,
                                                         calibration->second});
  }
  return {};
}

template <class Num>
utils::Result<HullWhiteParameters<ad::Dual>> HullWhiteParameters<Num>::ad_parameters(
    const core::MarketData& market_data) const requires std::same_as<Num, double> {
  HullWhiteSigmaSchedule<ad::Dual> sigmas;
  sigmas.reserve(sigma_schedule.size());
  // Every sigma becomes its own AD leaf. For a fixed sigma these leaves are the whole result.
  for (const auto& [start, sigma] : sigma_schedule)
    sigmas.emplace_back(start, ad::new_leaf<ad::Dual>(sigma));

  if (calibration) {
    const auto configuration = calibration_request();
    if (!configuration)
      return std::unexpected(KXError::unexpected("Missing calibrated Hull-White configuration"));
    const auto& [quality, jacobian] = *calibration;
    const auto& source = configuration->source;
    // A cube is read by expiry, tenor and key, and a surface by expiry and key only.
    const bool cube = source.kind == volatility::CalibrationSource::Kind::Cube;
    std::vector<ad::Dual> moves;
    moves.reserve(quality.records.size());
    // One move per record, in the report's order. This order must match the Jacobian's column
    // order.
    for (const HullWhiteCalibrationRecord& record : quality.records) {
      KX_TRY(keyed, record_key(record, *configuration));
      ad::Dual vol;
      if (cube) {
        if (!keyed.details.tenor) {
          return std::unexpected(KXError::not_found(
              fmt::format("Calibration tenor not found for {}", record.identifier)));
        }
        const auto* element = market_data.elements.volatility_cube(source.market_index);
        if (element == nullptr) {
          return std::unexpected(KXError::not_found(
              fmt::format("Calibration cube not found for {}", source.market_index.to_string())));
        }
        KX_ASSIGN(vol, element->cube()->volatility_from_period(record.expiry, *keyed.details.tenor,
                                                               keyed.key));
      } else {
        const auto* element = market_data.elements.volatility_surface(source.market_index);
        if (element == nullptr) {
          return std::unexpected(KXError::not_found(fmt::format(
              "Calibration surface not found for {}", source.market_index.to_string())));
        }
        KX_ASSIGN(vol, element->surface()->volatility_from_period(record.expiry, keyed.key));
      }
      // v_j minus a leaf at the recorded market vol. When the source reproduces market_vol this is
      // zero in value and carries only dv_j/d(pillar).
      moves.push_back(ad::Dual(vol - ad::new_leaf<ad::Dual>(record.market_vol)));
    }
    // `square` here means the Jacobian has one row per sigma and one column per record. The two
    // counts need not be equal.
    bool square = jacobian.size() == sigmas.size();
    for (const auto& row : jacobian) square = square && row.size() == moves.size();
    if (!square) {
      return std::unexpected(
          KXError::unexpected("Invalid calibrated Hull-White volatility Jacobian dimensions"));
    }
    // Each sigma gains sum_j J[i][j] moves[j]. For example, 2 sigmas and 3 records add 3 terms to
    // each sigma. The J entries enter as fresh leaves.
    for (std::size_t i = 0; i < sigmas.size(); ++i) {
      for (std::size_t j = 0; j < moves.size(); ++j) {
        sigmas[i].second =
            ad::Dual(sigmas[i].second + ad::new_leaf<ad::Dual>(jacobian[i][j]) * moves[j]);
      }
    }
  }
  // Start times, model, calibration, mean reversion and day counter are carried over unchanged.
  // Only the sigmas become AD numbers.
  return HullWhiteParameters<ad::Dual>{model, std::move(sigmas), calibration, mean_reversion,
                                       day_counter};
}

template <class Num>
Num hull_white_piecewise_variance(std::span<const std::pair<double, Num>> schedule, double a,
                                  double s, double t) {
  // Squares each sigma on every call. transition_variances squares them once for all steps
  // instead.
  return piecewise_variance(schedule, a, s, t, [&](std::size_t k) -> Num {
    return Num(schedule[k].second * schedule[k].second);
  });
}

template <class Num>
utils::Result<std::vector<Num>> transition_variances(
    std::span<const std::pair<double, Num>> schedule, std::uint64_t n, double alpha, double dt) {
  // Refused here, whereas piecewise_variance on an empty schedule would silently return the
  // value-initialized total.
  if (schedule.empty())
    return std::unexpected(KXError::value_not_set("Resolved Hull-White sigma schedule"));
  // Indices are checked before anything is allocated: the variances themselves cannot fail.
  if (n > kMaxStepIndex + 1)
    return std::unexpected(KXError::invalid_value("Hull-White time index exceeds u32"));
  // Each sigma is squared once for all steps; the squares are the ones every step would make.
  std::vector<Num> squares;
  squares.reserve(schedule.size());
  // The lambda below returns references into this vector, which outlives the loop.
  for (const auto& [start, sigma] : schedule) squares.push_back(Num(sigma * sigma));
  std::vector<Num> variances;
  variances.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Computed from i rather than summed step by step, so rounding does not build up across steps.
    const double s = static_cast<double>(i) * dt;
    // Ending the step at s + dt means each piece is discounted to the step's end. For example,
    // with a = 0, a flat sigma of 0.01 and dt = 0.5, every step's variance is 5e-5.
    variances.push_back(piecewise_variance(
        schedule, alpha, s, s + dt, [&](std::size_t k) -> const Num& { return squares[k]; }));
  }
  return variances;
}

// These explicit instantiations back the extern declarations in the header.
template struct HullWhiteParameters<double>;
template double hull_white_piecewise_variance<double>(std::span<const std::pair<double, double>>,
                                                      double, double, double);
template ad::Dual hull_white_piecewise_variance<ad::Dual>(
    std::span<const std::pair<double, ad::Dual>>, double, double, double);
template utils::Result<std::vector<double>> transition_variances<double>(
    std::span<const std::pair<double, double>>, std::uint64_t, double, double);
template utils::Result<std::vector<ad::Dual>> transition_variances<ad::Dual>(
    std::span<const std::pair<double, ad::Dual>>, std::uint64_t, double, double);

}  // namespace kestrix::models
