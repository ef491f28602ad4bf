// Hull-White calibration to quoted caplets and swaptions: instrument parameters, model and market
// prices, the per-instrument bisection and the volatility Jacobian.
#include "models/hullwhite/hullwhitecalibration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/elements/volatilityelements.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "math/solvers/bisection.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "models/utils.hpp"
#include "quotes/buildinstrument.hpp"

namespace kestrix::models {

namespace {

using quotes::CalibrationKind;
using utils::KXError;
using volatility::Strike;
using volatility::VolatilityType;

// The sigma bracket searched for every instrument. An instrument whose objective has the same sign
// at both ends fails in the bisection, because there is no sign change.
constexpr double kLowerSigma = 1e-8;
constexpr double kUpperSigma = 2.0;
// Tolerance on model price minus market price, in price units and not on sigma. The window test in
// WindowedObjective also works in multiples of it.
constexpr double kPriceTolerance = 1e-12;
constexpr std::int64_t kMaxIterations = 200;
// Market volatility bump for the finite-difference Jacobian: each instrument is solved again at
// its quote plus this amount.
constexpr double kVolBump = 1e-6;

// K of a strike rule at forward F; no rule is at the money.
double apply_strike(std::optional<Strike> rule, double forward) {
  // Example: a forward of 3% with a Relative rule of +0.005 gives K = 3.5%. An absent rule and an
  // Atm rule both give K = F.
  if (!rule) return forward;
  switch (rule->kind()) {
    case Strike::Kind::Absolute: return rule->value();
    case Strike::Kind::Atm: return forward;
    case Strike::Kind::Relative: return forward + rule->value();
  }
  // A value outside the three listed kinds falls back to the forward.
  return forward;
}

VolatilityType volatility_type_of(const quotes::CalibrationInstrument& instrument) {
  return instrument.quote.details.vol_type.value_or(VolatilityType::Black);
}

// Normal quotes go through the Bachelier formula and every other type through Black. Callers scale
// the result by accrual and discount factor, or by the annuity.
utils::Result<double> call_price(VolatilityType type, double forward, double strike, double vol,
                                 double t) {
  return type == VolatilityType::Normal ? bachelier_call(forward, strike, vol, t)
                                        : black_call(forward, strike, vol, t);
}

utils::Result<time::Date> advance(time::Date date, time::Period period) {
  return date.advance(period.length, period.units);
}

// The annual fixed periods from the expiry to the swap end, (T_i, tau_i); the last one short when
// the tenor is not whole years. No calendar and no business-day rule.
utils::Result<std::vector<std::pair<double, double>>> annual_schedule(
    time::Date reference_date, time::Date expiry, time::Date end, time::DayCounter day_counter) {
  // Each period runs from the previous stop to twelve months later, clipped at the end. For an
  // 18-month tenor the periods are [expiry, expiry + 12M] and [expiry + 12M, end], the second with
  // tau near one half. An expiry not before the end gives an empty schedule.
  std::vector<std::pair<double, double>> schedule;
  time::Date start = expiry;
  while (start < end) {
    KX_TRY(next, start.advance(12, time::TimeUnit::Months));
    const time::Date stop = std::min(next, end);
    schedule.emplace_back(day_counter.year_fraction(reference_date, stop),
                          day_counter.year_fraction(start, stop));
    // Once a period reaches the end, the schedule is complete.
    if (next >= end) break;
    start = stop;
  }
  return schedule;
}

struct SwaptionDates {
  time::Date expiry;
  time::Date end;
};

utils::Result<SwaptionDates> swaption_dates(const quotes::QuoteDetails& details,
                                            time::Date reference_date) {
  // Both periods are required. The swap end is counted from the expiry, not from the reference
  // date.
  if (!details.option_expiry)
    return std::unexpected(KXError::invalid_value("EuropeanSwaption: missing option_expiry"));
  if (!details.tenor)
    return std::unexpected(KXError::invalid_value("EuropeanSwaption: missing swap tenor"));
  KX_TRY(expiry, advance(reference_date, *details.option_expiry));
  KX_TRY(end, advance(expiry, *details.tenor));
  return SwaptionDates{expiry, end};
}

// Parameters and, for a swaption, its payment schedule, read together.
utils::Result<HullWhiteCalibrationParams> extract(
    const quotes::CalibrationInstrument& instrument, time::Date reference_date,
    time::DayCounter day_counter, const CalibrationCurve& curve,
    std::vector<std::pair<double, double>>* schedule_out) {
  const auto& details = instrument.quote.details;
  // Only caplets and swaptions are read here. Caps are priced caplet by caplet through
  // sum_over_caplets, so any other kind, a cap included, is an error.
  switch (instrument.instrument.kind()) {
    case CalibrationKind::CapletFloorlet: {
      const auto& caplet = std::get<instruments::CapletFloorlet>(instrument.instrument);
      HullWhiteCalibrationParams p;
      p.t = day_counter.year_fraction(reference_date, caplet.start_accrual_date);
      p.big_t = day_counter.year_fraction(reference_date, caplet.end_accrual_date);
      KX_TRY(p_t, curve.discount_factor_from_time(p.t));
      KX_TRY(p_big_t, curve.discount_factor_from_time(p.big_t));
      // Simple forward over the accrual. Example: P(t) = 0.99, P(T) = 0.975 and T - t = 0.5 give
      // (1.015385 - 1) / 0.5 ≈ 3.08%.
      p.forward_rate = (p_t / p_big_t - 1.0) / (p.big_t - p.t);
      p.effective_strike = apply_strike(details.strike, p.forward_rate);
      return p;
    }
    case CalibrationKind::EuropeanSwaption: {
      KX_TRY(dates, swaption_dates(details, reference_date));
      HullWhiteCalibrationParams p;
      p.t = day_counter.year_fraction(reference_date, dates.expiry);
      p.big_t = day_counter.year_fraction(reference_date, dates.end);
      KX_TRY(schedule, annual_schedule(reference_date, dates.expiry, dates.end, day_counter));
      for (const auto& [big_t, tau] : schedule) {
        KX_TRY(df, curve.discount_factor_from_time(big_t));
        // The annuity is the sum of tau_i P(T_i) over the annual fixed periods.
        p.annuity += tau * df;
      }
      KX_TRY(p_t, curve.discount_factor_from_time(p.t));
      KX_TRY(p_big_t, curve.discount_factor_from_time(p.big_t));
      // Forward swap rate. Example: P(t) = 0.97, P(T) = 0.88 and an annuity of 2.7 give 0.09 / 2.7
      // ≈ 3.33%.
      p.forward_rate = (p_t - p_big_t) / p.annuity;
      p.effective_strike = apply_strike(details.strike, p.forward_rate);
      // The schedule is handed out only for a swaption read in full. A caplet or an error leaves
      // the caller's vector untouched.
      if (schedule_out != nullptr) *schedule_out = std::move(schedule);
      return p;
    }
    default:
      return std::unexpected(KXError::invalid_value(
          fmt::format("extract_calibration_params: unsupported instrument type {}",
                      instrument.instrument.debug())));
  }
}

// G P-put on the zero bond over [t, T] struck at 1/G, G = 1 + (T - t) K: a caplet in the model.
utils::Result<double> caplet_model_price(const HullWhite& model, const CalibrationCurve& curve,
                                         double t, double big_t, double strike, double sigma) {
  // Example: with K = 4% over half a year, G = 1.02, the bond strike is 1 / 1.02 ≈ 0.98039, and
  // the caplet is 1.02 times that put.
  const double g = 1.0 + (big_t - t) * strike;
  KX_TRY(put, model.bond_put_price(curve, t, big_t, 1.0 / g, sigma));
  return g * put;
}

// A cap's caplets still to fix: (t, T, F, K), read in caplet order.
template <class Visit>
utils::Result<double> sum_over_caplets(const instruments::CapFloor& cap, time::Date reference_date,
                                       time::DayCounter day_counter, const CalibrationCurve& curve,
                                       Visit&& visit) {
  double sum = 0.0;
  for (const auto& caplet : cap.caplets) {
    const double t = day_counter.year_fraction(reference_date, caplet.start_accrual_date);
    // Caplets starting on or before the reference date have fixed already, so they add nothing.
    if (t <= 0.0) continue;
    const double big_t = day_counter.year_fraction(reference_date, caplet.end_accrual_date);
    KX_TRY(p_t, curve.discount_factor_from_time(t));
    KX_TRY(p_big_t, curve.discount_factor_from_time(big_t));
    // Each caplet gets its own forward, so an Atm or Relative cap strike is set per caplet, not
    // once for the whole cap.
    const double forward = (p_t / p_big_t - 1.0) / (big_t - t);
    const double strike = apply_strike(cap.strike, forward);
    // visit receives (t, T, P(T), F, K). A failure from it stops the sum.
    KX_TRY(term, visit(t, big_t, p_big_t, forward, strike));
    sum += term;
  }
  return sum;
}

// The objective seen by the bisection. Model prices rise with sigma, so once a root of the
// objective is located and the values just either side of it are verified to be clear of the
// tolerance by far more than rounding, every sigma left of that window has a negative value above
// the tolerance in size and every sigma right of it a positive one: those are answered by their
// sign without pricing, and the bisection takes exactly the steps it takes on the priced objective.
class WindowedObjective {
 public:
  WindowedObjective(const HwCalibrationObjective& objective, double f_lower, double f_upper)
      : objective_(&objective), f_lower_(f_lower), f_upper_(f_upper) {}

  // Illinois steps inside the bracket, then the check either side of the root they reach.
  [[nodiscard]] utils::Result<void> locate_root() {
    // The window is tried only when the low end prices below market and the high end above market,
    // each by more than twice the tolerance. Otherwise every sigma is priced and the bisection
    // sees the plain objective.
    if (!(f_lower_ < -2 * kPriceTolerance && f_upper_ > 2 * kPriceTolerance)) return {};
    // A negative strike can give a caplet a negative bond amount or a swaption negative coupons,
    // and the model price is then not sure to rise with sigma.
    if (!(objective_->params().effective_strike >= 0.0)) return {};
    double a = kLowerSigma;
    double fa = f_lower_;
    double b = kUpperSigma;
    double fb = f_upper_;
    int side = 0;
    double x = b;
    double slope = 0.0;
    // These are Illinois steps: regula falsi in which an end kept twice running has its value
    // halved, so that it stops pinning the secant.
    for (int i = 0; i < 100; ++i) {
      x = b - fb * (b - a) / (fb - fa);
      // A secant point not strictly inside (a, b), for example from rounding or from fa == fb,
      // abandons the window.
      if (!(x > a && x < b)) return {};
      KX_TRY(fx, objective_->call(x));
      if (!std::isfinite(fx)) return {};
      if (fx < 0) {
        // The secant slope from the new point to the opposite end that was kept. It sizes the
        // window below.
        slope = (fb - fx) / (b - x);
        a = x;
        fa = fx;
        if (side == -1) fb /= 2;
        side = -1;
      } else {
        slope = (fx - fa) / (x - a);
        b = x;
        fb = fx;
        if (side == 1) fa /= 2;
        side = 1;
      }
      // The loop stops well inside the tolerance. After 100 steps without that, the last x is
      // still tried, because the check below decides whether any window is kept.
      if (std::fabs(fx) < kPriceTolerance / 64) break;
    }
    if (!(slope > 0.0) || !std::isfinite(slope)) return {};
    // The half width moves the price by about 8 tolerances on each side. A slope of 0.01 per unit
    // sigma gives 8e-10, and the clamp keeps the half width between 1e-15 and 1e-6.
    const double half_width = std::clamp(8 * kPriceTolerance / slope, 1e-15, 1e-6);
    const double lo = x - half_width;
    const double hi = x + half_width;
    // Both window ends must lie strictly inside the bracket, so that the cached end values in call
    // stay the only answers at the ends.
    if (!(lo > kLowerSigma && hi < kUpperSigma)) return {};
    KX_TRY(f_lo, objective_->call(lo));
    KX_TRY(f_hi, objective_->call(hi));
    // Only a verified window is stored. A failed check keeps the infinite default, and then no
    // sigma is answered by its sign.
    if (f_lo < -2 * kPriceTolerance && f_hi > 2 * kPriceTolerance) window_ = {lo, hi};
    return {};
  }

  [[nodiscard]] utils::Result<double> call(double sigma) const {
    // The bisection's first two calls are at the bracket ends, which solve priced already, so they
    // are answered from the cache.
    if (sigma == kLowerSigma) return f_lower_;
    if (sigma == kUpperSigma) return f_upper_;
    // Outside the window only the sign matters. ±1 exceeds the tolerance, so the bisection never
    // stops there and takes the same branch as it would on the priced value. Its caller reads only
    // x, so a ±1 value returned once the budget is spent goes unused.
    if (sigma < window_.first) return -1.0;
    if (sigma > window_.second) return 1.0;
    return objective_->call(sigma);
  }

 private:
  // A raw pointer to the objective given at construction, which must outlive this object. In
  // calibrate_to_instruments both are locals of the same solve.
  const HwCalibrationObjective* objective_;
  double f_lower_;
  double f_upper_;
  // Until a root is located, a window no sigma lies outside.
  std::pair<double, double> window_{-std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::infinity()};
};

std::string optional_period_debug(const std::optional<time::Period>& p) {
  return p ? fmt::format("Some({})", p->debug_string()) : std::string("None");
}

}  // namespace

utils::Result<HullWhiteCalibrationParams> extract_calibration_params(
    const quotes::CalibrationInstrument& instrument, time::Date reference_date,
    time::DayCounter day_counter, const CalibrationCurve& curve) {
  return extract(instrument, reference_date, day_counter, curve, nullptr);
}

double calibration_smile_key(std::optional<Strike> own, std::optional<Strike> applied,
                             double forward, double effective_strike) {
  // A node with an absolute strike of its own is keyed by the strike itself.
  if (own && own->kind() == Strike::Kind::Absolute) return effective_strike;
  // The offset from the forward, taken from the applied rule itself where it has one, so that a
  // node's own key is met exactly rather than through (F + x) - F.
  const Strike rule = applied.value_or(own.value_or(Strike::atm()));
  switch (rule.kind()) {
    case Strike::Kind::Atm: return 0.0;
    case Strike::Kind::Relative: return rule.value();
    case Strike::Kind::Absolute: return effective_strike - forward;
  }
  return effective_strike - forward;
}

utils::Result<double> HullWhiteCalibration::price(
    const quotes::CalibrationInstrument& instrument) const {
  // Caps are handled first because extract refuses them. Each unfixed caplet is priced at this
  // pricer's sigma_, and the discount factor and forward passed to the visitor go unused.
  if (instrument.instrument.kind() == CalibrationKind::CapFloor) {
    const auto& cap = std::get<instruments::CapFloor>(instrument.instrument);
    return sum_over_caplets(cap, reference_date_, day_counter_, *curve_,
                            [&](double t, double big_t, double, double, double strike) {
                              return caplet_model_price(*model_, *curve_, t, big_t, strike, sigma_);
                            });
  }
  // extract fills the schedule only for a swaption. For a caplet it stays empty and is not read.
  std::vector<std::pair<double, double>> schedule;
  KX_TRY(p, extract(instrument, reference_date_, day_counter_, *curve_, &schedule));
  if (instrument.instrument.kind() == CalibrationKind::CapletFloorlet) {
    return caplet_model_price(*model_, *curve_, p.t, p.big_t, p.effective_strike, sigma_);
  }
  // Every other kind that extract accepts is a swaption.
  return model_->swaption_price(schedule, *curve_, p.effective_strike, p.t, sigma_);
}

utils::Result<double> HullWhiteCalibration::sensitivity(
    const quotes::CalibrationInstrument&) const {
  // This fails for every instrument; no sensitivity is computed.
  return std::unexpected(KXError::not_implemented("Hull-White calibration instrument sensitivity"));
}

utils::Result<double> HullWhiteCalibration::market_price(
    const quotes::CalibrationInstrument& instrument, double vol) const {
  const VolatilityType type = volatility_type_of(instrument);
  if (instrument.instrument.kind() == CalibrationKind::CapFloor) {
    const auto& cap = std::get<instruments::CapFloor>(instrument.instrument);
    return sum_over_caplets(cap, reference_date_, day_counter_, *curve_,
                            [&](double t, double big_t, double p_big_t, double forward,
                                double strike) -> utils::Result<double> {
                              // The market value of each caplet is accrual times P(T) times the
                              // call value at the quoted volatility. The cap's value is the sum
                              // over its unfixed caplets.
                              KX_TRY(call, call_price(type, forward, strike, vol, t));
                              return (big_t - t) * p_big_t * call;
                            });
  }
  KX_TRY(p, extract(instrument, reference_date_, day_counter_, *curve_, nullptr));
  if (instrument.instrument.kind() == CalibrationKind::CapletFloorlet) {
    KX_TRY(p_big_t, curve_->discount_factor_from_time(p.big_t));
    KX_TRY(call, call_price(type, p.forward_rate, p.effective_strike, vol, p.t));
    return (p.big_t - p.t) * p_big_t * call;
  }
  KX_TRY(call, call_price(type, p.forward_rate, p.effective_strike, vol, p.t));
  // The swaption's market value is the annuity times the call on the forward swap rate.
  return p.annuity * call;
}

utils::Result<HwCalibrationObjective> HwCalibrationObjective::make(
    const HullWhite& model, const quotes::CalibrationInstrument& instrument,
    const CalibrationCurve& curve, double market_vol, time::Date reference_date,
    time::DayCounter day_counter) {
  HwCalibrationObjective objective(model, instrument, curve, market_vol, reference_date,
                                   day_counter);
  // params_ and schedule_ come from a single extract call, so a cap instrument fails here.
  KX_ASSIGN(objective.params_,
            extract(instrument, reference_date, day_counter, curve, &objective.schedule_));
  // The pricer's sigma of 0 plays no part, since market_price reads only the quoted volatility.
  // The market price is fixed once, so each later call prices only the model side.
  const HullWhiteCalibration pricer(model, curve, 0.0, reference_date, day_counter);
  KX_ASSIGN(objective.market_price_, pricer.market_price(instrument, market_vol));
  return objective;
}

utils::Result<double> HwCalibrationObjective::call(double sigma) const {
  const HullWhiteCalibrationParams& p = params_;
  double model_price = 0.0;
  if (instrument_->instrument.kind() == CalibrationKind::CapletFloorlet) {
    KX_ASSIGN(model_price,
              caplet_model_price(*model_, *curve_, p.t, p.big_t, p.effective_strike, sigma));
  } else {
    KX_ASSIGN(model_price,
              model_->swaption_price(schedule_, *curve_, p.effective_strike, p.t, sigma));
  }
  // Positive when the model price at sigma is above market. make has already refused caps, so
  // every instrument that is not a caplet is a swaption priced on schedule_.
  return model_price - market_price_;
}

utils::Result<std::vector<quotes::CalibrationInstrument>> build_calibration_instruments(
    std::span<const std::string> identifiers, const quotes::QuoteSelector& quotes,
    quotes::Level level, std::optional<Strike> basket_strike, time::Date reference_date) {
  std::vector<quotes::CalibrationInstrument> instruments;
  instruments.reserve(identifiers.size());
  std::vector<std::pair<std::optional<time::Period>, std::optional<time::Period>>> pillars;
  for (const std::string& identifier : identifiers) {
    auto quote = quotes.select(identifier);
    // One missing quote stops the whole build.
    if (!quote)
      return std::unexpected(
          KXError::not_found(fmt::format("Calibration quote not found: {}", identifier)));
    // The basket strike replaces each quote's own rule before the pillar check.
    if (basket_strike) quote->details.strike = basket_strike;
    std::pair key{quote->details.option_expiry, quote->details.tenor};
    // Pillars are (expiry, tenor) pairs. With a basket strike, a repeated pillar keeps its first
    // quote and skips the later ones; without one, any repeat is an error.
    if (std::ranges::find(pillars, key) != pillars.end()) {
      if (basket_strike) continue;
      return std::unexpected(KXError::invalid_value(
          fmt::format("Calibration selected multiple smile nodes for expiry {} and tenor {}. Set "
                      "calibration_basket.strike to "
                      "choose one strike rule per pillar",
                      optional_period_debug(key.first), optional_period_debug(key.second))));
    }
    pillars.push_back(std::move(key));
    KX_TRY(value, quote->levels.value(level));
    KX_TRY(built, quotes::build_instrument(*quote, reference_date, level, nullptr));
    KX_TRY(pillar, built.pillar_date());
    instruments.push_back(
        quotes::CalibrationInstrument{std::move(*quote), std::move(built), value, pillar, level});
  }
  // Stable sort by pillar date, so quotes on the same date keep the order of their identifiers.
  std::ranges::stable_sort(instruments, {}, &quotes::CalibrationInstrument::pillar_date);
  return instruments;
}

utils::Result<void> HullWhite::calibrate_to_instruments(
    std::span<const quotes::CalibrationInstrument> instruments, time::Date reference_date,
    const Curve& curve) {
  const auto day_counter = curve.day_counter();
  if (!day_counter) return std::unexpected(KXError::invalid_value("Curve has no day counter"));
  if (instruments.empty()) {
    return std::unexpected(
        KXError::invalid_value("Hull-White calibration needs at least one instrument"));
  }
  const math::Bisection bisection{kLowerSigma, kUpperSigma, kPriceTolerance, kMaxIterations};
  // Solves one instrument at a given market volatility. It serves both the calibration and the
  // bumped solve for the Jacobian.
  auto solve =
      [&](const quotes::CalibrationInstrument& instrument,
          double market_vol) -> utils::Result<std::pair<double, HullWhiteCalibrationParams>> {
    KX_TRY(objective, HwCalibrationObjective::make(*this, instrument, curve, market_vol,
                                                   reference_date, *day_counter));
    // The bracket's ends are priced first, as the solver would, so their failures come first.
    KX_TRY(f_lower, objective.call(kLowerSigma));
    KX_TRY(f_upper, objective.call(kUpperSigma));
    WindowedObjective windowed(objective, f_lower, f_upper);
    // Pricing failures inside locate_root stop the solve. When locate_root finds no window, the
    // bisection prices every midpoint.
    KX_CHECK(windowed.locate_root());
    KX_TRY(solution, bisection.solve(windowed));
    // Only x is read from the bisection's solution, together with the instrument's parameters.
    return std::pair{solution.x, objective.params()};
  };

  const std::size_t n = instruments.size();
  HullWhiteCalibrationQuality quality;
  quality.records.reserve(n);
  std::vector<std::pair<double, double>> schedule;
  schedule.reserve(n);
  std::vector<std::string> ids;
  ids.reserve(n);
  // Each instrument is solved on its own, so no sigma depends on another instrument.
  for (const quotes::CalibrationInstrument& instrument : instruments) {
    const double market_vol = instrument.value;
    const std::string& identifier = instrument.quote.details.identifier;
    KX_TRY(solved, solve(instrument, market_vol));
    const auto& [sigma, params] = solved;
    const HullWhiteCalibration pricer(*this, curve, sigma, reference_date, *day_counter);
    KX_TRY(model_price, pricer.price(instrument));
    KX_TRY(market_price, pricer.market_price(instrument, market_vol));
    quality.records.push_back(HullWhiteCalibrationRecord{
        identifier,
        instrument.quote.details.option_expiry.value_or(time::Period{0, time::TimeUnit::Days}),
        params.t, params.big_t, market_vol, market_price, model_price, sigma, params.forward_rate,
        params.effective_strike});
    // The volatility is keyed by each instrument's expiry time t, together with that instrument's
    // own sigma.
    schedule.emplace_back(params.t, sigma);
    ids.push_back(identifier);
  }

  // Each sigma depends only on its own quote, so the Jacobian of sigmas with respect to market
  // volatilities is diagonal. Each entry is a forward difference: a sigma of 0.0100000 that moves
  // to 0.0100123 under the 1e-6 bump gives 12.3.
  std::vector<std::vector<double>> jacobian(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    KX_TRY(bumped, solve(instruments[i], instruments[i].value + kVolBump));
    jacobian[i][i] = (bumped.first - schedule[i].second) / kVolBump;
  }

  // vol_func and calibration_quality are assigned only after every solve and every bumped solve
  // has succeeded. A failure earlier returns without touching them.
  vol_func =
      HullWhiteTimeDependentVolatility(std::move(schedule), std::move(ids), std::move(jacobian));
  calibration_quality = std::move(quality);
  return {};
}

utils::Result<void> HullWhite::calibrate_with_configuration(
    const volatility::ModelCalibrationConfiguration& config,
    const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes,
    const Curve& curve, quotes::Level level) {
  const time::Date reference_date = quotes.reference_date();
  const auto day_counter = curve.day_counter();
  if (!day_counter) return std::unexpected(KXError::invalid_value("Curve has no day counter"));
  const core::StoreVolatilityLookup lookup(store);
  KX_TRY(ids, config.resolve_instrument_ids(lookup));
  const auto& basket_strike = config.calibration_basket.strike;
  KX_TRY(instruments,
         build_calibration_instruments(ids, quotes, level, basket_strike, reference_date));

  const auto& source = config.source;
  const bool cube = source.kind == volatility::CalibrationSource::Kind::Cube;
  // Each built instrument's quoted value is replaced by a volatility read at its smile key from
  // the cube or the surface.
  for (quotes::CalibrationInstrument& instrument : instruments) {
    const auto& details = instrument.quote.details;
    const VolatilityType type = volatility_type_of(instrument);
    // extract refuses caps, so only caplets and swaptions get through this loop.
    KX_TRY(params, extract_calibration_params(instrument, reference_date, *day_counter, curve));
    if (!details.option_expiry) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("Calibration instrument {} has no option expiry", details.identifier)));
    }
    if (cube && !details.tenor) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("Calibration instrument {} has no tenor (required for cube lookup)",
                      details.identifier)));
    }
    // The quote's own strike rule decides how its node is keyed; with a basket strike the details
    // carry the basket's rule, so the own one is read back from the identifier.
    std::optional<Strike> own = details.strike;
    if (basket_strike) {
      // With a basket strike, the quote's own strike rule is recovered by parsing the identifier
      // on "_".
      KX_TRY(parsed, quotes::QuoteDetails::parse(details.identifier, "_"));
      own = parsed.strike;
    }
    const double key =
        calibration_smile_key(own, details.strike, params.forward_rate, params.effective_strike);
    auto mismatch = [&](VolatilityType source_type) {
      return KXError::invalid_value(
          fmt::format("Volatility convention mismatch for {}: quote is {} but the calibration "
                      "source is {}",
                      details.identifier, volatility::name(type), volatility::name(source_type)));
    };
    double vol = 0.0;
    // A cube is read by expiry, tenor and key; a surface by expiry and key alone.
    if (cube) {
      const auto* element = store.volatility_cube(source.market_index);
      if (element == nullptr) {
        return std::unexpected(KXError::not_found(fmt::format(
            "Volatility cube not found for index {}", source.market_index.to_string())));
      }
      const auto read = element->cube();
      // The quote's volatility convention must equal the source's; no conversion is made.
      if (read->volatility_type() != type)
        return std::unexpected(mismatch(read->volatility_type()));
      KX_TRY(v, read->volatility_from_period(*details.option_expiry, *details.tenor, key));
      vol = v.value();
    } else {
      const auto* element = store.volatility_surface(source.market_index);
      if (element == nullptr) {
        return std::unexpected(KXError::not_found(fmt::format(
            "Volatility surface not found for index {}", source.market_index.to_string())));
      }
      const auto read = element->surface();
      if (read->volatility_type() != type)
        return std::unexpected(mismatch(read->volatility_type()));
      KX_TRY(v, read->volatility_from_period(*details.option_expiry, key));
      vol = v.value();
    }
    // calibrate_to_instruments reads this overwritten value as the market volatility.
    instrument.value = vol;
  }
  return calibrate_to_instruments(instruments, reference_date, curve);
}

}  // namespace kestrix::models
