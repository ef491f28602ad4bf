// The record form of loan repayment structures.
#include "instruments/fixedincome/loanrepaymentstructure.hpp"

#include <array>
#include <tuple>

namespace kestrix::instruments::detail {
// The body of the Balloon variant, read through the generic struct reader.
struct BalloonFields {
  double residual_fraction = 0.0;
};
}  // namespace kestrix::instruments::detail

template <>
struct kestrix::utils::record::RecordTraits<kestrix::instruments::detail::BalloonFields> {
  using R = kestrix::instruments::detail::BalloonFields;
  static constexpr std::string_view name = "Balloon";
  // Unlike call-schedule entries, extra keys inside the Balloon object are ignored.
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("residual_fraction", &R::residual_fraction)};
};

namespace kestrix::utils::record {

using instruments::LoanRepaymentStructure;

bool Codec<LoanRepaymentStructure>::read(Reader& r, const Value& v, LoanRepaymentStructure& out) {
  // The order of the tags fixes the indices switched on below: 0 is Bullet, 1 is French, 2 is
  // Balloon.
  static constexpr std::array<VariantInfo, 3> kVariants{
      VariantInfo{"Bullet", VariantKind::Unit}, VariantInfo{"French", VariantKind::Unit},
      VariantInfo{"Balloon", VariantKind::Struct}};
  // On failure, read_variant's report stays on r and false is passed straight up.
  auto tag = read_variant(r, v, kVariants);
  if (!tag) return false;
  switch (tag->index) {
    case 0: out = LoanRepaymentStructure::bullet(); return true;
    case 1: out = LoanRepaymentStructure::french(); return true;
    // The default branch is index 2, Balloon, the only struct variant.
    default: {
      PathScope scope(r, kVariants[2].name);
      instruments::detail::BalloonFields fields;
      if (!read_struct_variant(r, *tag->data, fields)) return false;
      // The residual fraction is taken as read, with no range check here.
      out = LoanRepaymentStructure::balloon(fields.residual_fraction);
      return true;
    }
  }
}

// Unit variants are written as bare strings and Balloon as a one-key object, the same shapes that
// read() accepts.
Value Codec<LoanRepaymentStructure>::write(const LoanRepaymentStructure& x) {
  switch (x.kind) {
    case LoanRepaymentStructure::Kind::Bullet: return Value::of(std::string("Bullet"));
    case LoanRepaymentStructure::Kind::French: return Value::of(std::string("French"));
    // Balloon breaks out of the switch so its object is built after it.
    case LoanRepaymentStructure::Kind::Balloon: break;
  }
  Value inner = Value::object();
  inner.add("residual_fraction", Value::of(x.residual_fraction));
  Value out = Value::object();
  out.add("Balloon", std::move(inner));
  return out;
}

}  // namespace kestrix::utils::record
