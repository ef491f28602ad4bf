// How interest compounds over a period.
#include "rates/compounding.hpp"

#include <cmath>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "utils/ascii.hpp"

namespace kestrix::rates {
namespace {

// In declaration order, as the record table lists them.
constexpr auto kNames = utils::record::variant_names<Compounding>();
// name() indexes kNames by the enumerator's underlying value, so the table must hold one name per
// enumerator.
static_assert(kNames.size() == kCompoundingCount);

}  // namespace

std::string_view name(Compounding compounding) noexcept {
  return kNames[static_cast<std::size_t>(compounding)];
}

// Matching ignores ASCII case, so "SIMPLE" parses. compounding_from_name below needs an exact
// match and reports no error.
utils::Result<Compounding> parse_compounding(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (utils::equals_ignoring_ascii_case(text, kNames[i])) return static_cast<Compounding>(i);
  }
  return std::unexpected(
      utils::KXError::invalid_value(fmt::format("Invalid compounding: {}", text)));
}

std::optional<Compounding> compounding_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) return static_cast<Compounding>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Compounding compounding) {
  return out << name(compounding);
}

namespace {

// The rule that applies over t: a mixed compounding is simple up to one period (or beyond it)
// and compounded otherwise.
Compounding rule_over(Compounding compounding, double f, double t) noexcept {
  if (compounding != Compounding::SimpleThenCompounded &&
      compounding != Compounding::CompoundedThenSimple) {
    return compounding;
  }
  // With f = 2, one period is 0.5. SimpleThenCompounded is simple for t ≤ 0.5 and compounded at t
  // = 1; CompoundedThenSimple is simple only for t > 0.5. At exactly t = 0.5, the first is simple
  // and the second compounded.
  const double one_period = 1.0 / f;
  const bool simple =
      compounding == Compounding::SimpleThenCompounded ? t <= one_period : t > one_period;
  return simple ? Compounding::Simple : Compounding::Compounded;
}

}  // namespace

template <class Num>
Num compound_factor_of(const Num& rate, Compounding compounding, double f, double t) {
  // Mixed rules are resolved first, so each switch sees Simple, Compounded, or anything else,
  // which takes the exponential branch.
  compounding = rule_over(compounding, f, t);
  if constexpr (std::is_same_v<Num, double>) {
    switch (compounding) {
      case Compounding::Simple: return std::fma(rate, t, 1.0);  // rounded once: 1 + r·t
      // Example: r = 0.04, f = 2, t = 1 gives (1.02)^2 = 1.0404.
      case Compounding::Compounded: return std::pow(1.0 + rate / f, f * t);
      default: return std::exp(rate * t);
    }
  } else {
    switch (compounding) {
      case Compounding::Simple: return Num(1.0 + rate * t);
      case Compounding::Compounded:
        // The power is written as exp(log(1 + r/f)·f·t) so the derivative flows through ad::exp
        // and ad::log.
        return Num(ad::exp(Num(ad::log(Num(1.0 + rate / f)) * (f * t))));
      default: return Num(ad::exp(Num(rate * t)));
    }
  }
}

// Returns the factor and its derivative with respect to the rate. For Compounded, d/dr (1 +
// r/f)^(ft) = factor·ft/(base·f). With r = 0.04, f = 2, t = 1, this gives factor 1.0404 and slope
// 1.0404·2/(1.02·2) = 1.02.
CompoundFactor compound_factor_with_slope(double rate, Compounding compounding, double f,
                                          double t) {
  // The steps of the AD branch above, each rounded as its value component.
  switch (rule_over(compounding, f, t)) {
    case Compounding::Simple: return {1.0 + rate * t, t};
    case Compounding::Compounded: {
      const double base = 1.0 + rate / f;
      const double factor = std::exp(std::log(base) * (f * t));
      return {factor, factor * (f * t) / (base * f)};
    }
    default: {
      const double factor = std::exp(rate * t);
      return {factor, factor * t};
    }
  }
}

template <class Num>
utils::Result<Num> implied_rate_of(const Num& c, Compounding compounding, double f, double t) {
  using utils::KXError;
  const double value = ad::value(c);
  if (value <= 0.0)
    return std::unexpected(KXError::invalid_value("Positive compound factor required"));
  if constexpr (std::is_same_v<Num, double>) {
    // On doubles, a unit factor within 1e-12 gives rate 0 for any t ≥ 0 before the time check, so
    // t = 0 with c = 1 returns 0 instead of failing.
    if (std::fabs(value - 1.0) < 1e-12) {
      if (t >= 0.0) return 0.0;
      return std::unexpected(KXError::invalid_value("Non-negative time required"));
    }
  }
  if (t <= 0.0) {
    // Only reached with t < 0 on doubles; the AD number takes t = 0 here as well.
    if (std::fabs(value - 1.0) < 1e-12) return Num(0.0);
    return std::unexpected(KXError::invalid_value("Positive time required"));
  }
  compounding = rule_over(compounding, f, t);
  if constexpr (std::is_same_v<Num, double>) {
    switch (compounding) {
      case Compounding::Simple: return simple_rate(c, t);
      // Example: c = 1.0404, f = 2, t = 1 gives (√1.0404 − 1)·2 = (1.02 − 1)·2 = 0.04.
      case Compounding::Compounded: return (std::pow(c, 1.0 / (f * t)) - 1.0) * f;
      default: return std::log(c) / t;
    }
  } else {
    switch (compounding) {
      case Compounding::Simple: return Num(simple_rate(c, t));
      case Compounding::Compounded: return Num((ad::exp(Num(ad::log(c) / (f * t))) - 1.0) * f);
      default: return Num(ad::log(c) / t);
    }
  }
}

// Double-only variant. It has no unit-factor shortcut for t > 0, and it takes the compounded rate
// through exp of log, as the AD branch does, rather than through pow.
utils::Result<double> implied_rate_value_of(double c, Compounding compounding, double f, double t) {
  using utils::KXError;
  if (c <= 0.0) return std::unexpected(KXError::invalid_value("Positive compound factor required"));
  if (t <= 0.0) {
    if (std::fabs(c - 1.0) < 1e-12) return 0.0;
    return std::unexpected(KXError::invalid_value("Positive time required"));
  }
  switch (rule_over(compounding, f, t)) {
    case Compounding::Simple: return simple_rate(c, t);
    case Compounding::Compounded: return (std::exp(std::log(c) / (f * t)) - 1.0) * f;
    default: return std::log(c) / t;
  }
}

// Only double and ad::Dual versions of the templates are built here.
template double compound_factor_of<double>(const double&, Compounding, double, double);
template ad::Dual compound_factor_of<ad::Dual>(const ad::Dual&, Compounding, double, double);
template utils::Result<double> implied_rate_of<double>(const double&, Compounding, double, double);
template utils::Result<ad::Dual> implied_rate_of<ad::Dual>(const ad::Dual&, Compounding, double,
                                                           double);

}  // namespace kestrix::rates
