// Prepayment probabilities per interval and the configuration's record form.
#include "models/prepaymentmodelconfiguration.hpp"

#include <array>
#include <cmath>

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

// The annual CPR of the interval; only the refinancing CPR carries sensitivities.
struct AnnualCpr {
  const PrepaymentInterval& interval;

  ad::Dual operator()(const PrepaymentModelConfiguration::None&) const { return 0.0; }
  ad::Dual operator()(const PrepaymentModelConfiguration::Cpr& c) const { return c.cpr; }
  ad::Dual operator()(const PrepaymentModelConfiguration::CprCurve& c) const {
    // A step function of the start date: the last point on or before it.
    for (auto it = c.points.rbegin(); it != c.points.rend(); ++it) {
      if (it->first <= interval.start_date) return it->second;
    }
    return 0.0;
  }
  ad::Dual operator()(const PrepaymentModelConfiguration::Refinancing& c) const {
    ad::Dual incentive = interval.coupon_rate - interval.benchmark_rate;
    // A negative or undefined incentive adds nothing, and then carries no sensitivity.
    const double inc = ad::value(incentive);
    if (!(inc >= 0.0)) incentive = 0.0;
    ad::Dual cpr = c.base_cpr + c.incentive_multiplier * incentive;
    if (c.maximum_cpr < ad::value(cpr)) cpr = c.maximum_cpr;
    return cpr;
  }
};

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
  const ad::Dual cpr = std::visit(AnnualCpr{interval}, v_);
  ad::Dual probability;
  if (t == 0.0) {
    probability = 0.0;
  } else if (ad::value(cpr) >= 1.0) {
    probability = 1.0;
  } else {
    const ad::Dual survival = 1.0 - cpr;
    probability = 1.0 - survival.powf(t);
  }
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
