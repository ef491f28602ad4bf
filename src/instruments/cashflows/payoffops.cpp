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

// The walks below recurse once per level: each frame holds what must outlive the call below it
// and nothing else (leaves and combinations are out of line), so that a tree at the nesting
// bound fits a small thread stack.

template <class Num>
[[gnu::noinline]] Num leaf_value(const PayoffOps& node, const Num& x) {
  return node.kind() == PayoffOps::Kind::Index ? x : ad::new_leaf<Num>(node.value());
}

template <class Num>
[[gnu::noinline]] Num combined(PayoffOps::Kind kind, const Num& a, const Num& b) {
  return combine(kind, a, b);
}

// No node fails, so the walk yields values, left operand first.
template <class Num>
Num value_at(const PayoffOps& node, const Num& x) {
  if (!node.is_binary()) return leaf_value(node, x);
  const Num a = value_at(node.left(), x);
  return combined(node.kind(), a, value_at(node.right(), x));
}

}  // namespace

template <class Num>
utils::Result<Num> PayoffOps::eval(const Num& x) const {
  return value_at(*this, x);
}

template utils::Result<double> PayoffOps::eval<double>(const double&) const;
template utils::Result<ad::Dual> PayoffOps::eval<ad::Dual>(const ad::Dual&) const;

namespace {

[[gnu::noinline]] void append_leaf_debug(const PayoffOps& node, std::string& out) {
  if (node.kind() == PayoffOps::Kind::Index) {
    out += "Index";
  } else {
    out += "Const(" + utils::debug(node.value()) + ")";
  }
}

void append_debug(const PayoffOps& node, std::string& out) {
  if (!node.is_binary()) return append_leaf_debug(node, out);
  out += PayoffOps::kNames[static_cast<std::size_t>(node.kind())];
  out += '(';
  append_debug(node.left(), out);
  out += ", ";
  append_debug(node.right(), out);
  out += ')';
}

// The first constant without a JSON number, left operand first.
const PayoffOps* first_non_finite(const PayoffOps& node) {
  if (!node.is_binary()) {
    return node.kind() == PayoffOps::Kind::Const && !std::isfinite(node.value()) ? &node : nullptr;
  }
  if (const PayoffOps* found = first_non_finite(node.left())) return found;
  return first_non_finite(node.right());
}

}  // namespace

std::string PayoffOps::debug() const {
  std::string out;
  append_debug(*this, out);
  return out;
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
  if (const PayoffOps* constant = first_non_finite(*this)) {
    return std::unexpected(utils::KXError::serialization(
        "Payoff constant " + utils::display(constant->value_) + " has no JSON number"));
  }
  return utils::record::Codec<PayoffOps>::write(*this);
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

namespace {

// A node's variant, read apart from the recursion below to keep its frames small; a leaf is read
// into `out` whole. The data of a binary node, or nothing once a leaf is read or a failure
// reported.
struct BinaryHead {
  PayoffOps::Kind kind;
  const Value* data;
};

[[gnu::noinline]] std::optional<BinaryHead> read_head(Reader& r, const Value& v, PayoffOps& out,
                                                      bool& ok) {
  ok = true;
  // {"Index": anything} is the fixing as well: the value of a variant without data is not read.
  if (v.kind == Kind::Object && v.members.size() == 1 && v.members.front().key_is_text &&
      v.members.front().key == "Index") {
    out = PayoffOps::index();
    return std::nullopt;
  }
  const auto tag = read_variant(r, v, kPayoffVariants);
  if (!tag) {
    ok = false;
    return std::nullopt;
  }
  const auto kind = static_cast<PayoffOps::Kind>(tag->index);
  if (kind == PayoffOps::Kind::Index) {
    out = PayoffOps::index();
    return std::nullopt;
  }
  if (kind == PayoffOps::Kind::Const) {
    PathScope scope(r, kPayoffVariants[tag->index].name);
    double x = 0;
    ok = read_double(r, *tag->data, x);
    if (ok) out = PayoffOps::constant(x);
    return std::nullopt;
  }
  return BinaryHead{kind, tag->data};
}

// The two operands of a binary node, or nothing once the failure is reported.
[[gnu::noinline]] const std::vector<Value>* read_operands(Reader& r, const Value& data) {
  const std::vector<Value>* items = nullptr;
  if (!detail::read_items(r, data, items)) return nullptr;
  if (items->size() != 2) {
    r.fail(fmt::format("expected sequence of length 2, got {}", items->size()),
           ErrorClass::ValueError);
    return nullptr;
  }
  return items;
}

[[gnu::noinline]] bool join(Reader& r, PayoffOps::Kind kind, PayoffOps& left, PayoffOps& right,
                            PayoffOps& out) {
  if (std::max(left.depth(), right.depth()) >= PayoffOps::kMaxDepth) {
    return r.fail(PayoffOps::nesting_error().text(), ErrorClass::ValueError);
  }
  out = PayoffOps::binary(kind, std::move(left), std::move(right));
  return true;
}

}  // namespace

bool Codec<PayoffOps>::read(Reader& r, const Value& v, PayoffOps& out) {
  bool ok = true;
  const std::optional<BinaryHead> head = read_head(r, v, out, ok);
  if (!head) return ok;
  PathScope scope(r, kPayoffVariants[static_cast<std::size_t>(head->kind)].name);
  const std::vector<Value>* items = read_operands(r, *head->data);
  if (items == nullptr) return false;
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
  return join(r, head->kind, left, right, out);
}

namespace {

[[gnu::noinline]] void write_leaf(const PayoffOps& payoff, Value& out) {
  if (payoff.kind() == PayoffOps::Kind::Index) {
    out = Value::of(std::string("Index"));
  } else {
    out = Value::object();
    out.add("Const", Value::of(payoff.value()));
  }
}

// {"Plus": [left, right]} with an array of two empty places, its Value returned.
[[gnu::noinline]] Value& binary_places(const PayoffOps& payoff, Value& out) {
  out = Value::object();
  out.add(std::string(PayoffOps::kNames[static_cast<std::size_t>(payoff.kind())]),
          Value::array(std::vector<Value>(2)));
  return out.members.back().value;
}

// Written in place: a node's operands go straight into its array.
void write_into(const PayoffOps& payoff, Value& out) {
  if (!payoff.is_binary()) return write_leaf(payoff, out);
  Value& operands = binary_places(payoff, out);
  write_into(payoff.left(), operands.items[0]);
  write_into(payoff.right(), operands.items[1]);
}

}  // namespace

Value Codec<PayoffOps>::write(const PayoffOps& payoff) {
  Value out;
  write_into(payoff, out);
  return out;
}

}  // namespace kestrix::utils::record
