// Text and record forms of the volatility vocabulary.
#include "volatility/volatilityindexing.hpp"

#include <array>

#include <fmt/format.h>

#include "utils/ascii.hpp"
#include "utils/format.hpp"

namespace kestrix::volatility {

namespace {

using utils::equals_ignoring_ascii_case;

}  // namespace

utils::Result<VolatilityType> parse_volatility_type(std::string_view text) {
  if (equals_ignoring_ascii_case(text, "black")) return VolatilityType::Black;
  if (equals_ignoring_ascii_case(text, "normal")) return VolatilityType::Normal;
  return std::unexpected(
      utils::KXError::invalid_value(fmt::format("Unknown volatility type: {}", text)));
}

std::string_view name(VolatilityType type) noexcept { return utils::record::variant_name(type); }

std::string_view name(SmileType type) noexcept { return utils::record::variant_name(type); }

utils::Result<Strike> Strike::from_str(std::string_view text) {
  if (equals_ignoring_ascii_case(text, "absolute")) return Strike::absolute(0.0);
  if (equals_ignoring_ascii_case(text, "atm")) return Strike::atm();
  if (equals_ignoring_ascii_case(text, "relative")) return Strike::relative(0.0);
  return std::unexpected(
      utils::KXError::invalid_value(fmt::format("Unknown strike type: {}", text)));
}

std::string Strike::to_string() const {
  switch (kind_) {
    case Kind::Atm: return "Atm";
    case Kind::Absolute: return "Absolute(" + utils::debug(value_) + ")";
    case Kind::Relative: return "Relative(" + utils::debug(value_) + ")";
  }
  // Reached only if kind_ holds none of the three enumerators; the default kind's text is returned
  // then.
  return "Atm";
}

std::string to_string(const std::optional<Strike>& strike) {
  return utils::debug_option(strike, [](const Strike& s) { return s.to_string(); });
}

}  // namespace kestrix::volatility

namespace kestrix::utils::record {

namespace {
// The entries' positions are the tag indices read relies on: 0 Absolute, 1 Atm, 2 Relative;
// reordering them would swap kinds on read.
constexpr std::array<VariantInfo, 3> kStrikeVariants{VariantInfo{"Absolute", VariantKind::Newtype},
                                                     VariantInfo{"Atm", VariantKind::Unit},
                                                     VariantInfo{"Relative", VariantKind::Newtype}};
}  // namespace

// out is assigned only after the tag and, for the two newtype variants, the number have been read,
// so on a false return it holds what it held before.
bool Codec<volatility::Strike>::read(Reader& r, const Value& v, volatility::Strike& out) {
  auto tag = read_variant(r, v, kStrikeVariants);
  if (!tag) return false;
  if (tag->index == 1) {
    out = volatility::Strike::atm();
    return true;
  }
  // The variant's name is scoped onto the reader's path while its number is read.
  PathScope scope(r, kStrikeVariants[tag->index].name);
  double x = 0;
  if (!read_double(r, *tag->data, x)) return false;
  // Index 0 is Absolute and the remaining newtype index, 2, is Relative: {"Relative": -0.5} gives
  // Strike::relative(-0.5).
  out = tag->index == 0 ? volatility::Strike::absolute(x) : volatility::Strike::relative(x);
  return true;
}

// The forms read accepts: Strike::absolute(100.0) becomes {"Absolute": 100.0}, and Atm is the bare
// string with no number, since its value is always 0.
Value Codec<volatility::Strike>::write(const volatility::Strike& s) {
  using K = volatility::Strike::Kind;
  if (s.kind() == K::Atm) return Value::of(std::string("Atm"));
  Value out = Value::object();
  out.add(s.kind() == K::Absolute ? "Absolute" : "Relative", Value::of(s.value()));
  return out;
}

}  // namespace kestrix::utils::record
