// Script tree nodes: one constructor per kind, copies, equality by value bits, depth and the
// shape text.
#include "scripting/nodes/node.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "currencies/currencyformat.hpp"
#include "utils/format.hpp"

namespace kestrix::scripting {

namespace {

// Indexed by NodeKind's numeric value in node_kind_name, so the entries must follow the enum's
// declaration order.
constexpr std::array<std::string_view, 41> kNodeNames = {
    "Root",
    "Variable",
    "Constant",
    "String",
    "Spot",
    "Df",
    "RateIndex",
    "Pays",
    "Add",
    "Sub",
    "Mul",
    "Div",
    "Assign",
    "Min",
    "Max",
    "Exp",
    "Pow",
    "Ln",
    "Fif",
    "Cvg",
    "Append",
    "Mean",
    "Std",
    "Index",
    "Block",
    "Neg",
    "True",
    "False",
    "Equal",
    "NotEqual",
    "Superior",
    "SuperiorOrEqual",
    "And",
    "Or",
    "Not",
    "Inferior",
    "InferiorOrEqual",
    "If",
    "For",
    "Range",
    "Array",
};

// The lower-case words of the leaf kinds in the internal-error messages.
std::string_view leaf_word(NodeKind kind) noexcept {
  // Only these seven kinds have a word. The empty default is what makes is_leaf false for every
  // other kind.
  switch (kind) {
    case NodeKind::Constant: return "constant";
    case NodeKind::String: return "string";
    case NodeKind::Spot: return "spot";
    case NodeKind::Df: return "df";
    case NodeKind::RateIndex: return "rate index";
    case NodeKind::True: return "true";
    case NodeKind::False: return "false";
    default: return "";
  }
}

}  // namespace

std::string_view node_kind_name(NodeKind kind) noexcept {
  // The lookup has no bounds check, so a kind must lie within the 41 entries.
  return kNodeNames[static_cast<std::size_t>(kind)];
}

// The side node and the extra data are owned through pointers, so each is deep-copied and the copy
// shares nothing with the original.
Node::Node(const Node& other)
    : kind(other.kind),
      slot(other.slot),
      name(other.name),
      value(other.value),
      children_(other.children_),
      side_(other.side_ ? std::make_unique<Node>(*other.side_) : nullptr),
      extra_(other.extra_ ? std::make_unique<NodeExtra>(*other.extra_) : nullptr) {}

const NodeExtra& Node::extra() const noexcept {
  // A node without extra data reads one shared default instance, so reads never allocate.
  static const NodeExtra kNone{};
  return extra_ ? *extra_ : kNone;
}

NodeExtra& Node::extra_mut() {
  // Extra data is created only on first mutable access.
  if (!extra_) extra_ = std::make_unique<NodeExtra>();
  return *extra_;
}

Node& Node::operator=(const Node& other) {
  // A full copy is built before anything is assigned. If copying throws, *this is left unchanged,
  // and a self-assignment does nothing.
  if (this != &other) *this = Node(other);
  return *this;
}

Node Node::variable(std::string name) {
  Node n(NodeKind::Variable);
  n.name = std::move(name);
  return n;
}

Node Node::constant(double value) {
  Node n(NodeKind::Constant);
  n.value = value;
  // Integers, the common literals, have the same display text as their integer form.
  const bool integral = value != 0.0 && std::fabs(value) < 1e15 && value == std::trunc(value);
  n.name = integral ? std::to_string(static_cast<std::int64_t>(value)) : utils::display(value);
  return n;
}

Node Node::string(std::string text) {
  Node n(NodeKind::String);
  n.name = std::move(text);
  return n;
}

Node Node::spot(SpotUnderlying underlying, std::optional<time::Date> date) {
  Node n(NodeKind::Spot);
  n.underlying() = std::move(underlying);
  n.date() = date;
  return n;
}

Node Node::df(time::Date date, std::optional<std::string> curve) {
  Node n(NodeKind::Df);
  n.date() = date;
  n.curve() = std::move(curve);
  return n;
}

Node Node::rate_index(std::string name, time::Date start, time::Date end) {
  Node n(NodeKind::RateIndex);
  n.name = std::move(name);
  n.date() = start;
  n.end() = end;
  return n;
}

Node Node::pays(std::vector<Node> amounts, std::optional<time::Date> pay_date,
                std::optional<currencies::Currency> currency) {
  // The amounts become the node's children; the date and currency go into the extra data.
  Node n(NodeKind::Pays, std::move(amounts));
  n.date() = pay_date;
  n.currency() = currency;
  return n;
}

Node Node::binary(NodeKind kind, Node left, Node right) {
  std::vector<Node> kids;
  kids.reserve(2);
  kids.push_back(std::move(left));
  kids.push_back(std::move(right));
  return Node(kind, std::move(kids));
}

Node Node::unary(NodeKind kind, Node operand) {
  std::vector<Node> kids;
  kids.push_back(std::move(operand));
  return Node(kind, std::move(kids));
}

Node Node::index(Node receiver, Node position) {
  Node n = unary(NodeKind::Index, std::move(receiver));
  // The receiver is the node's only child, and the position is held apart as the side node.
  n.side_ = std::make_unique<Node>(std::move(position));
  return n;
}

Node Node::if_(std::vector<Node> children, std::optional<std::size_t> else_start) {
  Node n(NodeKind::If, std::move(children));
  // else_start indexes into the children: branches from that position on belong to the else part.
  n.else_start() = else_start;
  return n;
}

Node Node::for_(std::string name, std::vector<Node> body, Node iterable) {
  Node n(NodeKind::For, std::move(body));
  n.name = std::move(name);
  // The loop body is the children, the loop variable is the name, and the iterable is held as the
  // side node.
  n.side_ = std::make_unique<Node>(std::move(iterable));
  return n;
}

bool Node::is_leaf() const noexcept { return !leaf_word(kind).empty(); }

void Node::add_child(Node child) {
  // Adding a child to a leaf kind is a fatal error, not a recoverable result.
  if (is_leaf()) utils::fatal(fmt::format("Cannot add child to {} node", leaf_word(kind)));
  children_.push_back(std::move(child));
}

std::vector<Node>& Node::children_mut() {
  if (is_leaf()) utils::fatal(fmt::format("Cannot get children from {} node", leaf_word(kind)));
  // If nodes are refused because else_start indexes into their children.
  if (kind == NodeKind::If) utils::fatal("Cannot get children from if node directly");
  return children_;
}

bool operator==(const Node& a, const Node& b) {
  // Kind, slot, name, extra data and children must all match before the constant value and the
  // side node are compared.
  if (a.kind != b.kind || a.slot != b.slot || a.name != b.name || !(a.extra() == b.extra()) ||
      a.children_ != b.children_) {
    return false;
  }
  // Constants compare by value bits so that a NaN constant equals its copy.
  if (a.kind == NodeKind::Constant && !(a.value == b.value) &&
      !(a.value != a.value && b.value != b.value))
    return false;
  // A side node present on only one operand makes the nodes unequal.
  if (static_cast<bool>(a.side_) != static_cast<bool>(b.side_)) return false;
  return !a.side_ || *a.side_ == *b.side_;
}

std::size_t Node::depth() const {
  std::size_t deepest = 0;
  // An explicit stack replaces recursion, so depth walks a deep tree without nesting calls. The
  // root counts as level 1, and a side node counts one level below its parent.
  std::vector<std::pair<const Node*, std::size_t>> open{{this, 1}};
  while (!open.empty()) {
    const auto [node, level] = open.back();
    open.pop_back();
    deepest = std::max(deepest, level);
    for (const Node& child : node->children_) open.emplace_back(&child, level + 1);
    if (node->side_) open.emplace_back(node->side_.get(), level + 1);
  }
  return deepest;
}

std::string Node::shape() const {
  std::string out(node_kind_name(kind));
  std::vector<std::string> parts;
  switch (kind) {
    case NodeKind::Variable:
    case NodeKind::Constant:
    case NodeKind::For:
    // A RateIndex shows its name here; its start and end dates are appended after the switch.
    case NodeKind::RateIndex: parts.push_back(name); break;
    case NodeKind::String: parts.push_back(utils::debug_str(name)); break;
    case NodeKind::Spot:
      if (const auto* eq = std::get_if<std::string>(&underlying())) {
        parts.push_back(utils::debug_str(*eq));
      } else {
        const auto& pair = std::get<CurrencyPair>(underlying());
        parts.push_back(fmt::format("{}/{}", pair.first, pair.second));
      }
      if (date()) parts.push_back(date()->to_string());
      break;
    case NodeKind::Df:
      parts.push_back(date()->to_string());
      if (curve()) parts.push_back(utils::debug_str(*curve()));
      break;
    case NodeKind::Pays:
      if (date()) parts.push_back(fmt::format("on {}", date()->to_string()));
      if (currency()) parts.push_back(fmt::format("in {}", *currency()));
      break;
    default: break;
  }
  // These dates follow the name and come before any children.
  if (kind == NodeKind::RateIndex) {
    parts.push_back(date()->to_string());
    parts.push_back(end().to_string());
  }
  for (const auto& c : children_) parts.push_back(c.shape());
  if (kind == NodeKind::If && else_start())
    parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(*else_start()), "else");
  // The side node comes last, in brackets, after all children.
  if (side_) parts.push_back(fmt::format("[{}]", side_->shape()));
  // A node with nothing to show prints as its bare kind name, without parentheses.
  if (parts.empty()) return out;
  out += '(';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  out += ')';
  return out;
}

}  // namespace kestrix::scripting
