// The syntax tree of one script event: one node type tagged by kind, owning its sub-nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "currencies/currency.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::scripting {

// The node kinds in their fixed order.
enum class NodeKind : std::uint8_t {
  Root,
  Variable,
  Constant,
  String,
  Spot,
  Df,
  RateIndex,
  Pays,
  Add,
  Sub,
  Mul,
  Div,
  Assign,
  Min,
  Max,
  Exp,
  Pow,
  Ln,
  Fif,
  Cvg,
  Append,
  Mean,
  Std,
  Index,
  Block,
  Neg,
  True,
  False,
  Equal,
  NotEqual,
  Superior,
  SuperiorOrEqual,
  And,
  Or,
  Not,
  Inferior,
  InferiorOrEqual,
  If,
  For,
  Range,
  Array,
};

[[nodiscard]] std::string_view node_kind_name(NodeKind kind) noexcept;

// Stack that one nesting level may take in the parser, a compile pass or an evaluator: up to
// about 2.6 KiB measured at -O3 (a call inside a call, a payment inside a payment), and several
// times that in builds with sanitizers or without optimisation.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
inline constexpr std::size_t kStackPerLevel = 32 * 1024;
#else
inline constexpr std::size_t kStackPerLevel = 8 * 1024;
#endif

// The stack a stage needs for a tree `depth` levels deep, whatever the calling thread was given.
[[nodiscard]] constexpr std::size_t stack_for_depth(std::size_t depth) noexcept {
  return (depth + 4) * kStackPerLevel;
}

// The currencies of an FX spot as written: the first is valued in the second.
struct CurrencyPair {
  currencies::Currency first;
  currencies::Currency second;
  friend bool operator==(const CurrencyPair&, const CurrencyPair&) = default;
};

// What a Spot observes: a named underlying or a currency pair.
using SpotUnderlying = std::variant<std::string, CurrencyPair>;

// The payload of the few kinds that need more than a slot, a name and a value; kept apart so that
// a node stays small (the parser's recursion holds nodes on the stack).
struct NodeExtra {
  // Spot: the observation date (optional); Df: the date; RateIndex: the start date;
  // Pays: the payment date (optional).
  std::optional<time::Date> date;
  // RateIndex: the end date.
  time::Date end;
  // Df: the curve name.
  std::optional<std::string> curve;
  // Spot: the underlying.
  SpotUnderlying underlying;
  // Pays: the three slots and the currency.
  std::optional<std::size_t> payment_slot;
  std::optional<std::size_t> discount_slot;
  std::optional<std::size_t> fx_slot;
  std::optional<currencies::Currency> currency;
  // If: where the else-statements begin among the children, and the slots its branches assign.
  std::optional<std::size_t> else_start;
  std::vector<std::size_t> assigned;

  friend bool operator==(const NodeExtra&, const NodeExtra&) = default;
};

// One node. Each kind uses the fields its comment names; the others stay at their defaults.
// Copies are deep: texts, lists and the separately owned sub-nodes are copied recursively.
class Node {
 public:
  NodeKind kind = NodeKind::Root;

  // Variable, Constant, Spot, Df, RateIndex, For: the slot the variable indexer fills.
  std::optional<std::size_t> slot;
  // Variable and Constant: the name (a Constant's is the display text of its value);
  // String: the text; RateIndex: the index name; For: the loop variable.
  std::string name;
  // Constant: the value.
  double value = 0.0;

  Node() = default;
  explicit Node(NodeKind k) : kind(k) {}
  Node(NodeKind k, std::vector<Node> kids) : kind(k), children_(std::move(kids)) {}
  Node(const Node& other);
  Node& operator=(const Node& other);
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node() = default;

  // Makers of the kinds with a payload.
  [[nodiscard]] static Node variable(std::string name);
  [[nodiscard]] static Node constant(double value);
  [[nodiscard]] static Node string(std::string text);
  [[nodiscard]] static Node spot(SpotUnderlying underlying, std::optional<time::Date> date);
  [[nodiscard]] static Node df(time::Date date, std::optional<std::string> curve);
  [[nodiscard]] static Node rate_index(std::string name, time::Date start, time::Date end);
  [[nodiscard]] static Node pays(std::vector<Node> amounts, std::optional<time::Date> pay_date,
                                 std::optional<currencies::Currency> currency);
  [[nodiscard]] static Node binary(NodeKind kind, Node left, Node right);
  [[nodiscard]] static Node unary(NodeKind kind, Node operand);
  [[nodiscard]] static Node index(Node receiver, Node position);
  [[nodiscard]] static Node if_(std::vector<Node> children, std::optional<std::size_t> else_start);
  [[nodiscard]] static Node for_(std::string name, std::vector<Node> body, Node iterable);

  // The Root tree of one event's code: tokenized, then parsed; the first error unchanged.
  [[nodiscard]] static utils::Result<Node> try_from(std::string_view text);

  // The payload of Spot, Df, RateIndex, Pays and If (NodeExtra). Reading a field a node never
  // set gives its default; writing allocates the payload.
  [[nodiscard]] const std::optional<time::Date>& date() const noexcept { return extra().date; }
  [[nodiscard]] std::optional<time::Date>& date() { return extra_mut().date; }
  // The same field under the names of the kinds that use it.
  [[nodiscard]] const std::optional<time::Date>& pay_date() const noexcept { return extra().date; }
  [[nodiscard]] std::optional<time::Date>& pay_date() { return extra_mut().date; }
  [[nodiscard]] time::Date start() const noexcept { return extra().date.value_or(time::Date()); }
  [[nodiscard]] const time::Date& end() const noexcept { return extra().end; }
  [[nodiscard]] time::Date& end() { return extra_mut().end; }
  [[nodiscard]] const std::optional<std::string>& curve() const noexcept { return extra().curve; }
  [[nodiscard]] std::optional<std::string>& curve() { return extra_mut().curve; }
  [[nodiscard]] const SpotUnderlying& underlying() const noexcept { return extra().underlying; }
  [[nodiscard]] SpotUnderlying& underlying() { return extra_mut().underlying; }
  [[nodiscard]] const std::optional<std::size_t>& payment_slot() const noexcept {
    return extra().payment_slot;
  }
  [[nodiscard]] std::optional<std::size_t>& payment_slot() { return extra_mut().payment_slot; }
  [[nodiscard]] const std::optional<std::size_t>& discount_slot() const noexcept {
    return extra().discount_slot;
  }
  [[nodiscard]] std::optional<std::size_t>& discount_slot() { return extra_mut().discount_slot; }
  [[nodiscard]] const std::optional<std::size_t>& fx_slot() const noexcept {
    return extra().fx_slot;
  }
  [[nodiscard]] std::optional<std::size_t>& fx_slot() { return extra_mut().fx_slot; }
  [[nodiscard]] const std::optional<currencies::Currency>& currency() const noexcept {
    return extra().currency;
  }
  [[nodiscard]] std::optional<currencies::Currency>& currency() { return extra_mut().currency; }
  [[nodiscard]] const std::optional<std::size_t>& else_start() const noexcept {
    return extra().else_start;
  }
  [[nodiscard]] std::optional<std::size_t>& else_start() { return extra_mut().else_start; }
  [[nodiscard]] const std::vector<std::size_t>& assigned() const noexcept {
    return extra().assigned;
  }
  [[nodiscard]] std::vector<std::size_t>& assigned() { return extra_mut().assigned; }

  [[nodiscard]] bool is_leaf() const noexcept;

  // Appends a child; a leaf kind refuses ("Cannot add child to ... node", an internal error).
  void add_child(Node child);
  // The children for modification; leaves and If refuse (internal error).
  [[nodiscard]] std::vector<Node>& children_mut();
  // The children for reading (empty for leaves).
  [[nodiscard]] const std::vector<Node>& children() const noexcept { return children_; }
  // The passes reach an If's condition and branches through this one.
  [[nodiscard]] std::vector<Node>& children_unchecked() noexcept { return children_; }

  // Index: the index expression; For: the iterable. Owned apart from the children.
  [[nodiscard]] const Node* side() const noexcept { return side_.get(); }
  [[nodiscard]] Node* side() noexcept { return side_.get(); }
  [[nodiscard]] const Node& position() const noexcept { return *side_; }
  [[nodiscard]] Node& position() noexcept { return *side_; }
  [[nodiscard]] const Node& iterable() const noexcept { return *side_; }
  [[nodiscard]] Node& iterable() noexcept { return *side_; }

  // Structural equality of kind, payload and sub-nodes (for tests and checks).
  friend bool operator==(const Node& a, const Node& b);

  // A compact text of the tree: Add(Constant(1), Variable(x)); kinds and key payload only.
  [[nodiscard]] std::string shape() const;

  // The levels of the tree: 1 for a node without sub-nodes. Walked without recursion.
  [[nodiscard]] std::size_t depth() const;

 private:
  [[nodiscard]] const NodeExtra& extra() const noexcept;
  [[nodiscard]] NodeExtra& extra_mut();

  std::vector<Node> children_;
  std::unique_ptr<Node> side_;
  std::unique_ptr<NodeExtra> extra_;
};

}  // namespace kestrix::scripting
