// Record and message forms of calibration definitions.
#include "volatility/modelcalibration.hpp"

#include <array>

#include "utils/format.hpp"

namespace kestrix::volatility {

namespace {

// An absent list is printed by debug_option. A present one is printed as [p1, p2] from each
// period's debug string, and an empty one as [].
std::string debug_periods(const std::optional<std::vector<time::Period>>& periods) {
  return utils::debug_option(periods, [](const std::vector<time::Period>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      out += list[i].debug_string();
    }
    return out + "]";
  });
}

}  // namespace

// The variant name takes the place of a struct name, so the kind is visible first.
std::string CalibrationSource::debug() const {
  return utils::DebugStruct(kind == Kind::Surface ? "Surface" : "Cube")
      .field("market_index", market_index.debug())
      .finish();
}

std::string CalibrationBasket::debug() const {
  return utils::DebugStruct("CalibrationBasket")
      .field("expiries", debug_periods(expiries))
      .field("tenors", debug_periods(tenors))
      .field("strike", to_string(strike))
      .finish();
}

std::string ModelCalibrationConfiguration::debug() const {
  return utils::DebugStruct("ModelCalibrationConfiguration")
      .field("source", source.debug())
      .field("calibration_basket", calibration_basket.debug())
      .finish();
}

}  // namespace kestrix::volatility

namespace kestrix::utils::record {

namespace {

// The body of a source variant: one required key.
struct SourceBody {
  indices::MarketIndex market_index;
};

// Order matters here: read() maps tag index 0 to Surface and every other index to Cube, and the
// names must match what write() emits.
constexpr std::array<VariantInfo, 2> kSourceVariants{VariantInfo{"Surface", VariantKind::Struct},
                                                     VariantInfo{"Cube", VariantKind::Struct}};

}  // namespace

// Lets the generic record reader parse a variant body, with market_index required and any other
// key refused.
template <>
struct RecordTraits<SourceBody> {
  static constexpr std::string_view name = "SourceBody";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("market_index", &SourceBody::market_index)};
};

// Reads the tagged form, checks that its body is a map, parses the body into SourceBody, and
// builds the source from the tag index.
bool Codec<volatility::CalibrationSource>::read(Reader& r, const Value& v,
                                                volatility::CalibrationSource& out) {
  auto tag = read_variant(r, v, kSourceVariants);
  if (!tag) return false;
  // Errors from the body are reported under the variant's name in the reader's path.
  PathScope scope(r, kSourceVariants[tag->index].name);
  const Value& body = *tag->data;
  // A struct variant's body is a map; the positional form is not accepted here.
  if (body.kind != Kind::Object || (r.python() && body.from_dataclass)) {
    // Python input reports that it expected a Mapping; other input reports that it expected a
    // struct variant.
    return r.python() ? r.unexpected_type(body, "Mapping") : r.invalid_type(body, "struct variant");
  }
  SourceBody fields;
  if (!Codec<SourceBody>::read(r, body, fields)) return false;
  // out is assigned only after the body has parsed, so any failed read leaves it unchanged.
  out = {tag->index == 0 ? volatility::CalibrationSource::Kind::Surface
                         : volatility::CalibrationSource::Kind::Cube,
         std::move(fields.market_index)};
  return true;
}

// Writes the single-key form that read() accepts: the kind's name, mapping to an object with
// market_index.
Value Codec<volatility::CalibrationSource>::write(const volatility::CalibrationSource& s) {
  Value body = Value::object();
  body.add("market_index", Codec<indices::MarketIndex>::write(s.market_index));
  Value out = Value::object();
  out.add(s.kind == volatility::CalibrationSource::Kind::Surface ? "Surface" : "Cube",
          std::move(body));
  return out;
}

}  // namespace kestrix::utils::record
