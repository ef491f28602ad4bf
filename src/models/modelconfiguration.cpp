// Record and message forms of model and simulation definitions.
#include "models/modelconfiguration.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "utils/format.hpp"

namespace kestrix::models {

// The record reader only requires sigma to be finite, so a negative value such as -0.01 reads
// without error and is refused only here, with a message built from the displayed value.
utils::Result<void> GaussianRateModelParameters::validate() const {
  // +0 and -0 pass (a negative zero is not a negative volatility); NaN fails every comparison.
  if (std::isfinite(sigma) && (sigma > 0.0 || sigma == 0.0)) return {};
  return std::unexpected(utils::KXError::invalid_value(fmt::format(
      "Gaussian short-rate sigma must be finite and non-negative, got {}", utils::display(sigma))));
}

std::string GaussianRateModelParameters::debug() const {
  return utils::DebugStruct("GaussianRateModelParameters")
      .field("sigma", utils::debug(sigma))
      .finish();
}

std::string LognormalModelParameters::debug() const {
  return utils::DebugStruct("LognormalModelParameters")
      .field("volatility", utils::debug(volatility))
      .finish();
}

template <class P>
std::string ParameterSource<P>::debug() const {
  // The source variant has two alternatives, so when no fixed parameters are held, the calibration
  // alternative is the one printed.
  if (const P* p = fixed_parameters()) return "Fixed(" + p->debug() + ")";
  return "Calibrated(" + calibration()->debug() + ")";
}

// These explicit instantiations match the extern declarations in the header, so the template's
// debug body is compiled here for both parameter types.
template struct ParameterSource<GaussianRateModelParameters>;
template struct ParameterSource<LognormalModelParameters>;

// Checks HullWhite, then BrownianMotion, and treats anything else as Lgm, the remaining
// alternative of the model variant.
std::string ModelConfiguration::debug() const {
  if (const auto* hw = hull_white()) {
    return utils::DebugStruct("HullWhite")
        .field("alpha", utils::debug(hw->alpha))
        .field("parameter_source", hw->parameter_source.debug())
        .finish();
  }
  if (const auto* bm = brownian_motion()) {
    return utils::DebugStruct("BrownianMotion")
        .field("parameter_source", bm->parameter_source.debug())
        .field("dividend_rate",
               utils::debug_option(bm->dividend_rate, [](double x) { return utils::debug(x); }))
        .finish();
  }
  const auto* lgm_model = lgm();
  return utils::DebugStruct("Lgm")
      .field("lambda", utils::debug(lgm_model->lambda))
      .field("parameter_source", lgm_model->parameter_source.debug())
      .finish();
}

}  // namespace kestrix::models

namespace kestrix::utils::record {

namespace {

// The index order is relied on by the reader: index 0 ("Fixed") reads the parameter type and any
// other index reads a calibration definition.
constexpr std::array<VariantInfo, 2> kSourceVariants{
    VariantInfo{"Fixed", VariantKind::Newtype}, VariantInfo{"Calibrated", VariantKind::Newtype}};
// This order must match both the switch in the ModelConfiguration reader and the alternative order
// of ModelConfiguration::model.
constexpr std::array<VariantInfo, 3> kModelVariants{
    VariantInfo{"HullWhite", VariantKind::Struct},
    VariantInfo{"BrownianMotion", VariantKind::Struct}, VariantInfo{"Lgm", VariantKind::Struct}};

}  // namespace

template <>
struct RecordTraits<models::HullWhiteConfiguration> {
  using M = models::HullWhiteConfiguration;
  static constexpr std::string_view name = "HullWhite";
  // Any key other than the two listed fields makes the read fail.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("alpha", &M::alpha), field("parameter_source", &M::parameter_source)};
  // Runs after the fields are read and checks only that alpha is finite; any range check is left
  // to later code.
  static bool validate(Reader& r, const M& m) { return require_finite(r, "alpha", m.alpha); }
};

template <>
struct RecordTraits<models::BrownianMotionConfiguration> {
  using M = models::BrownianMotionConfiguration;
  static constexpr std::string_view name = "BrownianMotion";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("parameter_source", &M::parameter_source),
                                            field("dividend_rate", &M::dividend_rate)};
  static bool validate(Reader& r, const M& m) {
    // An absent dividend rate passes; a present one must be finite.
    return !m.dividend_rate || require_finite(r, "dividend_rate", *m.dividend_rate);
  }
};

template <>
struct RecordTraits<models::LgmConfiguration> {
  using M = models::LgmConfiguration;
  static constexpr std::string_view name = "Lgm";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::tuple{field("lambda", &M::lambda), field("parameter_source", &M::parameter_source)};
  static bool validate(Reader& r, const M& m) { return require_finite(r, "lambda", m.lambda); }
};

bool RecordTraits<models::GaussianRateModelParameters>::validate(Reader& r, const P& p) {
  return require_finite(r, "sigma", p.sigma);
}

bool RecordTraits<models::LognormalModelParameters>::validate(Reader& r, const P& p) {
  return require_finite(r, "volatility", p.volatility);
}

template <class P>
bool Codec<models::ParameterSource<P>>::read(Reader& r, const Value& v,
                                             models::ParameterSource<P>& out) {
  // On failure, read_variant has already reported through the reader, so this function only
  // propagates false.
  auto tag = read_variant(r, v, kSourceVariants);
  if (!tag) return false;
  // While this scope lives, errors from the nested read carry the variant name in their path, for
  // example Fixed then sigma.
  PathScope scope(r, kSourceVariants[tag->index].name);
  if (tag->index == 0) {
    // The parameters are value-initialised, so they start at 0.0 before the nested read fills
    // them.
    P parameters{};
    if (!Codec<P>::read(r, *tag->data, parameters)) return false;
    // The output is assigned only after a successful nested read, so a failed read leaves it as it
    // was.
    out = models::ParameterSource<P>::fixed(parameters);
    return true;
  }
  volatility::ModelCalibrationConfiguration calibration;
  if (!Codec<volatility::ModelCalibrationConfiguration>::read(r, *tag->data, calibration))
    return false;
  out = models::ParameterSource<P>::calibrated(std::move(calibration));
  return true;
}

template <class P>
Value Codec<models::ParameterSource<P>>::write(const models::ParameterSource<P>& s) {
  // The result is a one-key object mirroring the reader's tagged form, for example {"Fixed":
  // {"sigma": 0.01}}.
  Value out = Value::object();
  if (const P* p = s.fixed_parameters()) {
    out.add("Fixed", Codec<P>::write(*p));
  } else {
    out.add("Calibrated",
            Codec<volatility::ModelCalibrationConfiguration>::write(*s.calibration()));
  }
  return out;
}

template struct Codec<models::ParameterSource<models::GaussianRateModelParameters>>;
template struct Codec<models::ParameterSource<models::LognormalModelParameters>>;

namespace {

template <class M>
bool read_body(Reader& r, const Value& body, models::ModelConfiguration& out) {
  // A model's body is a map; the positional form is not accepted here.
  if (body.kind != Kind::Object || (r.python() && body.from_dataclass)) {
    return r.python() ? r.unexpected_type(body, "Mapping") : r.invalid_type(body, "struct variant");
  }
  M model{};
  if (!Codec<M>::read(r, body, model)) return false;
  // The model is moved into the output only after the whole body has read successfully.
  out.model = std::move(model);
  return true;
}

}  // namespace

bool Codec<models::ModelConfiguration>::read(Reader& r, const Value& v,
                                             models::ModelConfiguration& out) {
  auto tag = read_variant(r, v, kModelVariants);
  if (!tag) return false;
  PathScope scope(r, kModelVariants[tag->index].name);
  switch (tag->index) {
    case 0: return read_body<models::HullWhiteConfiguration>(r, *tag->data, out);
    case 1: return read_body<models::BrownianMotionConfiguration>(r, *tag->data, out);
    // The default branch handles index 2, which is the Lgm variant.
    default: return read_body<models::LgmConfiguration>(r, *tag->data, out);
  }
}

Value Codec<models::ModelConfiguration>::write(const models::ModelConfiguration& m) {
  Value out = Value::object();
  std::visit(
      [&](const auto& body) {
        using M = std::remove_cvref_t<decltype(body)>;
        // The key comes from RecordTraits<M>::name, which matches the corresponding kModelVariants
        // entry, so written output reads back into the same alternative.
        out.add(std::string(RecordTraits<M>::name), Codec<M>::write(body));
      },
      m.model);
  return out;
}

}  // namespace kestrix::utils::record
