// The bond pricing anchor: its checks and its record form.
#include "instruments/fixedincome/bondpricinganchor.hpp"

#include <cmath>

#include "utils/format.hpp"

namespace kestrix::instruments {

std::string_view name(BondPricingAnchor::Kind kind) noexcept {
  switch (kind) {
    case BondPricingAnchor::Kind::CleanPrice: return "CleanPrice";
    case BondPricingAnchor::Kind::DirtyPrice: return "DirtyPrice";
    case BondPricingAnchor::Kind::ZSpread: return "ZSpread";
    case BondPricingAnchor::Kind::OAS: return "OAS";
  }
  // Reached only by a Kind value outside the four enumerators, which then takes CleanPrice's name.
  return "CleanPrice";
}

// The finiteness check comes first, so a NaN price fails with the finite message rather than the
// sign one. Only prices must be positive: `clean_price(0.0)` fails, while `z_spread(-0.01)`
// passes.
utils::Result<void> BondPricingAnchor::validate() const {
  if (!std::isfinite(value))
    return std::unexpected(utils::KXError::invalid_value("Bond pricing anchor must be finite"));
  if (is_price() && !(value > 0.0)) {
    return std::unexpected(
        utils::KXError::invalid_value("Clean and dirty bond prices must be positive"));
  }
  return {};
}

std::string BondPricingAnchor::debug() const {
  return std::string(name(kind)) + "(" + utils::display(value) + ")";
}

}  // namespace kestrix::instruments

namespace kestrix::utils::record {

namespace {
// Listed in the order of the Kind enumerators, because `read` casts the matched index straight to
// a Kind.
constexpr std::array<VariantInfo, 4> kAnchorVariants{
    VariantInfo{"CleanPrice", VariantKind::Newtype},
    VariantInfo{"DirtyPrice", VariantKind::Newtype}, VariantInfo{"ZSpread", VariantKind::Newtype},
    VariantInfo{"OAS", VariantKind::Newtype}};
}  // namespace

bool Codec<instruments::BondPricingAnchor>::read(Reader& r, const Value& v,
                                                 instruments::BondPricingAnchor& out) {
  auto tag = read_variant(r, v, kAnchorVariants);
  if (!tag) return false;
  // Errors from reading the number are reported under the variant's name, such as "ZSpread".
  PathScope scope(r, kAnchorVariants[tag->index].name);
  double x = 0.0;
  if (!read_double(r, *tag->data, x)) return false;
  // `read` does not call `validate`, so any number that `read_double` accepts is stored.
  out = instruments::BondPricingAnchor{
      static_cast<instruments::BondPricingAnchor::Kind>(tag->index), x};
  return true;
}

// Writes the one-key form that `read` accepts, such as {"OAS": 0.012}.
Value Codec<instruments::BondPricingAnchor>::write(const instruments::BondPricingAnchor& anchor) {
  Value out = Value::object();
  out.add(std::string(instruments::name(anchor.kind)), Value::of(anchor.value));
  return out;
}

}  // namespace kestrix::utils::record
