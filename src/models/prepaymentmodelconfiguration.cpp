// Prepayment probabilities per interval and the configuration's record form.
#include "models/prepaymentmodelconfiguration.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <type_traits>

namespace kestrix::models {

namespace {

using utils::KXError;
using utils::Result;

bool unit_rate(double x) { return std::isfinite(x) && x >= 0.0 && x <= 1.0; }

struct ParametersValid {
  bool operator()(const PrepaymentModelConfiguration::None&) const { return true; }
  bool operator()(const PrepaymentModelConfiguration::Cpr& c) const { return unit_rate(c.cpr); }
  bool operator()(const PrepaymentModelConfiguration::CprCurve& c) const {
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      if (!unit_rate(c.points[i].second)) return false;
      if (i > 0 && !(c.points[i - 1].first < c.points[i].first)) return false;
    }
    return true;
  }
  bool operator()(const PrepaymentModelConfiguration::Refinancing& c) const {
    return unit_rate(c.base_cpr) && unit_rate(c.maximum_cpr) && c.maximum_cpr >= c.base_cpr &&
           std::isfinite(c.incentive_multiplier) && c.incentive_multiplier >= 0.0;
  }
};

// The annual CPR of the interval when it is a constant; none for the refinancing CPR, the only
// one that carries sensitivities.
struct ConstantCpr {
  const PrepaymentInterval& interval;

  std::optional<double> operator()(const PrepaymentModelConfiguration::None&) const { return 0.0; }
  std::optional<double> operator()(const PrepaymentModelConfiguration::Cpr& c) const {
    return c.cpr;
  }
  std::optional<double> operator()(const PrepaymentModelConfiguration::CprCurve& c) const {
    // A step function of the start date: the last point on or before it.
    for (auto it = c.points.rbegin(); it != c.points.rend(); ++it) {
      if (it->first <= interval.start_date) return it->second;
    }
    return 0.0;
  }
  std::optional<double> operator()(const PrepaymentModelConfiguration::Refinancing&) const {
    return std::nullopt;
  }
};

ad::Dual refinancing_cpr(const PrepaymentModelConfiguration::Refinancing& c,
                         const PrepaymentInterval& interval) {
  ad::Dual incentive = interval.coupon_rate - interval.benchmark_rate;
  // A negative or undefined incentive adds nothing, and then carries no sensitivity.
  const double inc = ad::value(incentive);
  if (!(inc >= 0.0)) incentive = 0.0;
  ad::Dual cpr = c.base_cpr + c.incentive_multiplier * incentive;
  if (c.maximum_cpr < ad::value(cpr)) cpr = c.maximum_cpr;
  return cpr;
}

// 1 − (1 − cpr)^t. A constant CPR takes it on doubles, the power as exp(t·ln x) like the AD
// number's, so that both give the same probability.
template <class Num>
Num probability_over(const Num& cpr, double t) {
  if (t == 0.0) return Num(0.0);
  if (ad::value(cpr) >= 1.0) return Num(1.0);
  const Num survival = 1.0 - cpr;
  if constexpr (std::is_same_v<Num, double>) {
    // No prepayment at all is exactly 0 without the library's functions: exp(t ln 1) = 1.
    if (cpr == 0.0) return 0.0;
    return 1.0 - std::exp(t * std::log(survival));
  } else {
    return 1.0 - survival.powf(t);
  }
}

}  // namespace

Result<void> PrepaymentModelConfiguration::validate_parameters() const {
  if (!std::visit(ParametersValid{}, v_)) {
    return std::unexpected(KXError::invalid_value("Invalid CPR parameters or curve dates"));
  }
  return {};
}

Result<ad::Dual> PrepaymentModelConfiguration::conditional_prepayment_probability(
    const PrepaymentInterval& interval) const {
  KX_CHECK(validate_parameters());
  const double t = interval.year_fraction;
  if (!std::isfinite(t) || t < 0.0 || !(interval.start_date < interval.end_date)) {
    return std::unexpected(KXError::invalid_value("Invalid prepayment interval"));
  }
  const std::optional<double> constant = std::visit(ConstantCpr{interval}, v_);
  const ad::Dual probability =
      constant ? ad::Dual(probability_over(*constant, t))
               : probability_over(refinancing_cpr(std::get<Refinancing>(v_), interval), t);
  if (!std::isfinite(ad::value(probability))) {
    return std::unexpected(KXError::invalid_value("Nonfinite prepayment probability"));
  }
  return probability;
}

}  // namespace kestrix::models

namespace kestrix::utils::record {

namespace {
using Config = models::PrepaymentModelConfiguration;
constexpr std::array<VariantInfo, 4> kPrepaymentVariants{
    VariantInfo{"None", VariantKind::Unit}, VariantInfo{"Cpr", VariantKind::Newtype},
    VariantInfo{"CprCurve", VariantKind::Newtype}, VariantInfo{"Refinancing", VariantKind::Struct}};
}  // namespace

// Ranges are left to the loan build; a non-finite rate is refused here, as its written form (null)
// would not read back.
bool Codec<Config>::read(Reader& r, const Value& v, Config& out) {
  auto tag = read_variant(r, v, kPrepaymentVariants);
  if (!tag) return false;
  if (tag->index == 0) {
    out = Config::None{};
    return true;
  }
  PathScope scope(r, kPrepaymentVariants[tag->index].name);
  switch (tag->index) {
    case 1: {
      Config::Cpr c;
      if (!read_double(r, *tag->data, c.cpr) || !require_finite(r, c.cpr)) return false;
      out = c;
      return true;
    }
    case 2: {
      Config::CprCurve c;
      if (!detail::read_member(r, *tag->data, c.points)) return false;
      for (std::size_t i = 0; i < c.points.size(); ++i) {
        PathScope point(r, i);
        PathScope rate(r, std::size_t{1});
        if (!require_finite(r, c.points[i].second)) return false;
      }
      out = std::move(c);
      return true;
    }
    default: {
      Config::Refinancing c;
      if (!read_struct_variant(r, *tag->data, c)) return false;
      out = c;
      return true;
    }
  }
}

Value Codec<Config>::write(const Config& x) {
  struct Writer {
    Value operator()(const Config::None&) const { return Value::of(std::string("None")); }
    Value operator()(const Config::Cpr& c) const {
      Value out = Value::object();
      out.add("Cpr", Value::of(c.cpr));
      return out;
    }
    Value operator()(const Config::CprCurve& c) const {
      Value out = Value::object();
      out.add("CprCurve", Codec<decltype(c.points)>::write(c.points));
      return out;
    }
    Value operator()(const Config::Refinancing& c) const {
      Value out = Value::object();
      out.add("Refinancing", Codec<Config::Refinancing>::write(c));
      return out;
    }
  };
  return std::visit(Writer{}, x.variant());
}

}  // namespace kestrix::utils::record
