// The rate of a non-linear coupon as an expression of one index fixing: constants, the fixing and
// five binary operations, held as a tree that owns its nodes (copies are deep).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ad/dual.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::instruments {

class PayoffOps {
 public:
  // The position of a variant is its number (hashing feeds it).
  enum class Kind : std::uint8_t { Max, Min, Times, Plus, Minus, Const, Index };
  static constexpr std::array<std::string_view, 7> kNames{"Max",   "Min",   "Times", "Plus",
                                                          "Minus", "Const", "Index"};

  // The fixing itself.
  PayoffOps() noexcept = default;

  [[nodiscard]] static PayoffOps index() { return PayoffOps(); }
  [[nodiscard]] static PayoffOps constant(double value);
  [[nodiscard]] static PayoffOps binary(Kind kind, PayoffOps left, PayoffOps right);
  [[nodiscard]] static PayoffOps max(PayoffOps left, PayoffOps right) {
    return binary(Kind::Max, std::move(left), std::move(right));
  }
  [[nodiscard]] static PayoffOps min(PayoffOps left, PayoffOps right) {
    return binary(Kind::Min, std::move(left), std::move(right));
  }
  [[nodiscard]] static PayoffOps times(PayoffOps left, PayoffOps right) {
    return binary(Kind::Times, std::move(left), std::move(right));
  }
  [[nodiscard]] static PayoffOps plus(PayoffOps left, PayoffOps right) {
    return binary(Kind::Plus, std::move(left), std::move(right));
  }
  [[nodiscard]] static PayoffOps minus(PayoffOps left, PayoffOps right) {
    return binary(Kind::Minus, std::move(left), std::move(right));
  }

  PayoffOps(const PayoffOps& other);
  PayoffOps& operator=(const PayoffOps& other);
  PayoffOps(PayoffOps&&) noexcept = default;
  PayoffOps& operator=(PayoffOps&&) noexcept = default;
  ~PayoffOps() = default;

  // Evaluation, copies and serialisation recurse over the tree, so its nesting is bounded; the
  // readers refuse deeper input with `nesting_error()`, and `binary` treats it as a fault.
  static constexpr std::uint32_t kMaxDepth = 1000;
  [[nodiscard]] static utils::KXError nesting_error();
  // 1 for a leaf, 1 + the deeper operand's depth for a binary node.
  [[nodiscard]] std::uint32_t depth() const noexcept { return depth_; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_binary() const noexcept { return kind_ < Kind::Const; }
  // The constant of a Const node.
  [[nodiscard]] double value() const noexcept { return value_; }
  // The operands of a binary node.
  [[nodiscard]] const PayoffOps& left() const noexcept { return *left_; }
  [[nodiscard]] const PayoffOps& right() const noexcept { return *right_; }

  // The value at the fixing x. No node fails, so the result is always a value. On doubles Max and
  // Min ignore a NaN operand and nothing allocates; on the AD number they take the left operand
  // when it wins or ties and the right otherwise (NaN included), and a Const becomes a tape input.
  template <class Num>
  [[nodiscard]] utils::Result<Num> eval(const Num& x) const;

  // "Max(Min(Index, Const(0.05)), Const(0.01))", numbers in their shortest round-trip form.
  [[nodiscard]] std::string debug() const;

  // Feeds the tree in pre-order: each node's variant number, then a Const's 64 bits.
  template <class Feed>
  void hash_into(Feed&& feed) const {
    const PayoffOps* node = this;
    for (;;) {
      feed(static_cast<std::uint64_t>(node->kind_));
      if (node->kind_ == Kind::Const) feed(bits(node->value_));
      if (!node->is_binary()) return;
      node->left_->hash_into(feed);
      node = node->right_.get();
    }
  }
  // SipHash-1-3 with zero keys of the fed words: the same in every process.
  [[nodiscard]] std::uint64_t hash() const;

  // The JSON value {"Max": [...]}, "Index", {"Const": v}; a non-finite constant has no JSON
  // number and is refused with SerializationErr.
  [[nodiscard]] utils::Result<utils::record::Value> serialize() const;

  // Structural: the same variant everywhere and constants with the same bits.
  friend bool operator==(const PayoffOps& a, const PayoffOps& b) noexcept;

 private:
  static std::uint64_t bits(double x) noexcept;

  Kind kind_ = Kind::Index;
  std::uint32_t depth_ = 1;
  double value_ = 0.0;
  std::unique_ptr<PayoffOps> left_;
  std::unique_ptr<PayoffOps> right_;
};

extern template utils::Result<double> PayoffOps::eval<double>(const double&) const;
extern template utils::Result<ad::Dual> PayoffOps::eval<ad::Dual>(const ad::Dual&) const;

}  // namespace kestrix::instruments

// Read: "Index", {"Index": anything}, {"Const": number}, {"Max": [left, right]} and the other
// binary names, matched exactly; a list of any other length than two fails with "expected
// sequence of length 2, got {}". Written as by `serialize` (a non-finite constant as a number).
template <>
struct kestrix::utils::record::Codec<kestrix::instruments::PayoffOps> {
  static bool read(Reader& r, const Value& v, kestrix::instruments::PayoffOps& out);
  static Value write(const kestrix::instruments::PayoffOps& payoff);
};

template <>
struct std::hash<kestrix::instruments::PayoffOps> {
  std::size_t operator()(const kestrix::instruments::PayoffOps& payoff) const noexcept {
    return payoff.hash();
  }
};
