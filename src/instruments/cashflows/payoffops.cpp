// The rate of a non-linear coupon as an expression of one index fixing.
#include "instruments/cashflows/payoffops.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "utils/format.hpp"
#include "utils/siphash.hpp"

namespace kestrix::instruments {

PayoffOps PayoffOps::constant(double value) {
  PayoffOps out;
  out.kind_ = Kind::Const;
  out.value_ = value;
  return out;
}

PayoffOps PayoffOps::binary(Kind kind, PayoffOps left, PayoffOps right) {
  if (kind >= Kind::Const) utils::fatal("PayoffOps::binary needs a binary variant");
  const std::uint32_t depth = 1 + std::max(left.depth_, right.depth_);
  if (depth > kMaxDepth) utils::fatal("PayoffOps::binary beyond the nesting bound");
  PayoffOps out;
  out.kind_ = kind;
  out.depth_ = depth;
  out.left_ = std::make_unique<PayoffOps>(std::move(left));
  out.right_ = std::make_unique<PayoffOps>(std::move(right));
  return out;
}

utils::KXError PayoffOps::nesting_error() {
  return utils::KXError::invalid_value(
      fmt::format("Payoff expression nests deeper than {} levels", kMaxDepth));
}

PayoffOps::PayoffOps(const PayoffOps& other)
    : kind_(other.kind_), depth_(other.depth_), value_(other.value_) {
  if (other.left_) left_ = std::make_unique<PayoffOps>(*other.left_);
  if (other.right_) right_ = std::make_unique<PayoffOps>(*other.right_);
}

PayoffOps& PayoffOps::operator=(const PayoffOps& other) {
  if (this != &other) *this = PayoffOps(other);
  return *this;
}

std::uint64_t PayoffOps::bits(double x) noexcept { return std::bit_cast<std::uint64_t>(x); }

namespace {

// Max and Min on doubles: a NaN operand is ignored; on equal values the right one.
double pick(PayoffOps::Kind kind, double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  if (kind == PayoffOps::Kind::Max) return a > b ? a : b;
  return a < b ? a : b;
}

template <class Num>
Num combine(PayoffOps::Kind kind, const Num& a, const Num& b) {
  using K = PayoffOps::Kind;
  switch (kind) {
    case K::Max:
    case K::Min:
      if constexpr (ad::is_dual_v<Num>) {
        return kind == K::Max ? a.max(b) : a.min(b);
      } else {
        return pick(kind, a, b);
      }
    case K::Times: return Num(a * b);
    case K::Plus: return Num(a + b);
    case K::Minus: return Num(a - b);
    case K::Const:
    case K::Index: break;
  }
  utils::fatal("PayoffOps::combine on a leaf");
}

}  // namespace

template <class Num>
utils::Result<Num> PayoffOps::eval(const Num& x) const {
  switch (kind_) {
    case Kind::Index: return x;
    case Kind::Const: return ad::new_leaf<Num>(value_);
    default: break;
  }
  KX_TRY(a, left_->eval(x));
  KX_TRY(b, right_->eval(x));
  return combine(kind_, a, b);
}

template utils::Result<double> PayoffOps::eval<double>(const double&) const;
template utils::Result<ad::Dual> PayoffOps::eval<ad::Dual>(const ad::Dual&) const;

std::string PayoffOps::debug() const {
  switch (kind_) {
    case Kind::Index: return "Index";
    case Kind::Const: return "Const(" + utils::debug(value_) + ")";
    default:
      return std::string(kNames[static_cast<std::size_t>(kind_)]) + "(" + left_->debug() + ", " +
             right_->debug() + ")";
  }
}

std::uint64_t PayoffOps::hash() const {
  std::vector<std::uint8_t> bytes;
  hash_into([&](std::uint64_t word) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  });
  return utils::siphash13(0, 0, std::span<const std::uint8_t>(bytes));
}

bool operator==(const PayoffOps& a, const PayoffOps& b) noexcept {
  // Left subtrees by recursion, the right spine by iteration.
  const PayoffOps* x = &a;
  const PayoffOps* y = &b;
  for (;;) {
    if (x->kind_ != y->kind_) return false;
    if (x->kind_ == PayoffOps::Kind::Const)
      return PayoffOps::bits(x->value_) == PayoffOps::bits(y->value_);
    if (!x->is_binary()) return true;
    if (!(*x->left_ == *y->left_)) return false;
    x = x->right_.get();
    y = y->right_.get();
  }
}

utils::Result<utils::record::Value> PayoffOps::serialize() const {
  if (kind_ == Kind::Const && !std::isfinite(value_)) {
    return std::unexpected(utils::KXError::serialization(
        "Payoff constant " + utils::display(value_) + " has no JSON number"));
  }
  if (!is_binary()) return utils::record::Codec<PayoffOps>::write(*this);
  KX_TRY(left, left_->serialize());
  KX_TRY(right, right_->serialize());
  utils::record::Value out = utils::record::Value::object();
  out.add(std::string(kNames[static_cast<std::size_t>(kind_)]),
          utils::record::Value::array({std::move(left), std::move(right)}));
  return out;
}

}  // namespace kestrix::instruments

namespace kestrix::utils::record {

namespace {

using instruments::PayoffOps;

constexpr std::array<VariantInfo, 7> kPayoffVariants{
    VariantInfo{"Max", VariantKind::Tuple},   VariantInfo{"Min", VariantKind::Tuple},
    VariantInfo{"Times", VariantKind::Tuple}, VariantInfo{"Plus", VariantKind::Tuple},
    VariantInfo{"Minus", VariantKind::Tuple}, VariantInfo{"Const", VariantKind::Newtype},
    VariantInfo{"Index", VariantKind::Unit}};

}  // namespace

bool Codec<PayoffOps>::read(Reader& r, const Value& v, PayoffOps& out) {
  // {"Index": anything} is the fixing as well: the value of a variant without data is not read.
  if (v.kind == Kind::Object && v.members.size() == 1 && v.members.front().key_is_text &&
      v.members.front().key == "Index") {
    out = PayoffOps::index();
    return true;
  }
  const auto tag = read_variant(r, v, kPayoffVariants);
  if (!tag) return false;
  const auto kind = static_cast<PayoffOps::Kind>(tag->index);
  if (kind == PayoffOps::Kind::Index) {
    out = PayoffOps::index();
    return true;
  }
  PathScope scope(r, kPayoffVariants[tag->index].name);
  if (kind == PayoffOps::Kind::Const) {
    double x = 0;
    if (!read_double(r, *tag->data, x)) return false;
    out = PayoffOps::constant(x);
    return true;
  }
  const std::vector<Value>* items = nullptr;
  if (!detail::read_items(r, *tag->data, items)) return false;
  if (items->size() != 2) {
    return r.fail(fmt::format("expected sequence of length 2, got {}", items->size()),
                  ErrorClass::ValueError);
  }
  PayoffOps left;
  PayoffOps right;
  {
    PathScope item(r, std::size_t{0});
    if (!read(r, (*items)[0], left)) return false;
  }
  {
    PathScope item(r, std::size_t{1});
    if (!read(r, (*items)[1], right)) return false;
  }
  if (std::max(left.depth(), right.depth()) >= PayoffOps::kMaxDepth) {
    return r.fail(PayoffOps::nesting_error().text(), ErrorClass::ValueError);
  }
  out = PayoffOps::binary(kind, std::move(left), std::move(right));
  return true;
}

Value Codec<PayoffOps>::write(const PayoffOps& payoff) {
  switch (payoff.kind()) {
    case PayoffOps::Kind::Index: return Value::of(std::string("Index"));
    case PayoffOps::Kind::Const: {
      Value out = Value::object();
      out.add("Const", Value::of(payoff.value()));
      return out;
    }
    default: {
      Value out = Value::object();
      out.add(std::string(PayoffOps::kNames[static_cast<std::size_t>(payoff.kind())]),
              Value::array({write(payoff.left()), write(payoff.right())}));
      return out;
    }
  }
}

}  // namespace kestrix::utils::record
