// The runtime values of the script language and the exact evaluator, which runs the compiled
// trees of a script over one scenario: every comparison is true or false.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "scripting/data/simulationdata.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/nodes/traits.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::scripting {

// What a variable or an array element holds. Copies are deep.
class Value {
 public:
  struct Unset {
    friend bool operator==(Unset, Unset) = default;
  };
  using Array = std::vector<Value>;
  // The variants in their fixed order.
  using Data = std::variant<bool, ad::Dual, std::string, Array, Unset>;

  Value() : data(Unset{}) {}
  [[nodiscard]] static Value boolean(bool b) { return Value(Data(std::in_place_index<0>, b)); }
  [[nodiscard]] static Value number(ad::Dual x) { return Value(Data(std::in_place_index<1>, x)); }
  [[nodiscard]] static Value string(std::string text) {
    return Value(Data(std::in_place_index<2>, std::move(text)));
  }
  [[nodiscard]] static Value array(Array items) {
    return Value(Data(std::in_place_index<3>, std::move(items)));
  }

  [[nodiscard]] bool is_unset() const noexcept { return std::holds_alternative<Unset>(data); }
  [[nodiscard]] const bool* as_bool() const noexcept { return std::get_if<bool>(&data); }
  [[nodiscard]] const ad::Dual* as_number() const noexcept { return std::get_if<ad::Dual>(&data); }
  [[nodiscard]] const std::string* as_string() const noexcept {
    return std::get_if<std::string>(&data);
  }
  [[nodiscard]] const Array* as_array() const noexcept { return std::get_if<Array>(&data); }
  [[nodiscard]] Array* as_array() noexcept { return std::get_if<Array>(&data); }

  // Numbers compare by their value part (NaN equal to NaN), the rest structurally.
  friend bool operator==(const Value& a, const Value& b);

  Data data;

 private:
  explicit Value(Data d) : data(std::move(d)) {}
};

// One evaluated payment.
struct PaymentRecord {
  // Value part of the undiscounted amount.
  double amount = 0.0;
  time::Date date;
  // The currency the payment names, if any.
  std::optional<currencies::Currency> currency;
  // Value part of the payment's worth: amount × discount factor (× FX rate) ÷ numeraire.
  double value = 0.0;
};

using VariableIndexes = std::unordered_map<std::string, std::size_t>;
using VariableValues = std::unordered_map<std::string, Value>;

// Every expression leaves exactly one result on the stack of its type. A node takes only what
// its own operands pushed (the stack heights are noted before each operand is visited), and a
// statement's leftovers are dropped when it ends, so that a stale result never stands in for a
// missing one.
class SingleScenarioEvaluator : public NodeConstVisitor<utils::Result<void>> {
 public:
  // Payment number whose raw amounts are summed into payment_total.
  std::optional<std::size_t> payment_filter;
  // One entry per variable slot.
  std::vector<Value> variables;
  std::vector<ad::Dual> numbers;
  std::vector<bool> booleans;
  std::vector<std::string> strings;
  std::vector<Value::Array> arrays;
  // The Variable node that an assignment or append targets.
  const Node* pending_target = nullptr;
  // The market data of the path, one entry per event; borrowed.
  const std::vector<SimulationData>* scenario = nullptr;
  std::size_t event_index = 0;
  time::Date event_date;
  std::optional<ad::Dual> payment_total;
  std::vector<PaymentRecord> cashflows;
  // Payments dated on or before it are worth zero.
  std::optional<time::Date> cutoff_date;
  bool collect_cashflows = false;

  explicit SingleScenarioEvaluator(std::size_t n_variables = 0) : variables(n_variables) {}
  ~SingleScenarioEvaluator() override = default;
  SingleScenarioEvaluator(const SingleScenarioEvaluator&) = delete;
  SingleScenarioEvaluator& operator=(const SingleScenarioEvaluator&) = delete;

  // Runs every event in order and returns a copy of every named variable.
  [[nodiscard]] utils::Result<VariableValues> visit_events(const EventStream& events,
                                                           const VariableIndexes& variable_indexes);
  // Runs every event in order; the variables stay in `variables`.
  [[nodiscard]] utils::Result<void> run_events(const EventStream& events,
                                               const VariableIndexes& variable_indexes);

  utils::Result<void> const_visit(const Node& node) override;

  // Stores the value at the slot, growing the list with Unset entries when needed.
  void set_variable(std::size_t slot, Value value);
  [[nodiscard]] utils::Result<const SimulationData*> current_market_data() const;

  // Back to the starting state with n unset variables, keeping the storage and the settings
  // (filter, cutoff, collection, scenario), so that one evaluator can serve path after path.
  virtual void reset(std::size_t n_variables);

 protected:
  struct Heights {
    std::size_t numbers, booleans, strings, arrays, degrees;
  };
  [[nodiscard]] Heights heights() const noexcept;
  void truncate(const Heights& h);

  // Visits an operand and takes the one result it left of the wanted type; anything else it
  // left is dropped. Without one: "{owner} needs a {type} operand".
  [[nodiscard]] utils::Result<ad::Dual> take_number(const Node& child, NodeKind owner);
  [[nodiscard]] utils::Result<ad::Dual> take_number(const Node& child,
                                                    std::string_view missing_message);
  [[nodiscard]] utils::Result<bool> take_bool(const Node& child, NodeKind owner);
  [[nodiscard]] utils::Result<std::string> take_string(const Node& child, NodeKind owner);
  // A receiver or iterable that is not an array gives an empty list.
  [[nodiscard]] utils::Result<Value::Array> take_array_or_empty(const Node& child);
  // The result left since `h`, whatever its type, checked in the order truth value, text,
  // array, number.
  [[nodiscard]] std::optional<Value> take_value_since(const Heights& h);
  [[nodiscard]] static utils::KXError operand_error(NodeKind owner, std::string_view type);

  // A statement: visited, and whatever it left behind dropped.
  [[nodiscard]] utils::Result<void> run_statement(const Node& node);
  [[nodiscard]] utils::Result<void> run_statements(const std::vector<Node>& nodes, std::size_t from,
                                                   std::size_t to);

  // Payments: the raw amount (times `weight` when given) is what the total and the records
  // report; the pushed worth is never weighted.
  [[nodiscard]] utils::Result<void> visit_pays(const Node& node, const ad::Dual* weight);
  [[nodiscard]] utils::Result<void> visit_mean(const Node& node, std::string_view empty_message);
  [[nodiscard]] utils::Result<void> visit_std(const Node& node, std::string_view empty_message);

  // The name of a slot for messages (the slot number when no name is known).
  [[nodiscard]] std::string variable_name(std::size_t slot) const;

  // The smoothed evaluator's degree stack, counted in the stack heights.
  std::vector<ad::Dual>* degree_stack_ = nullptr;
  const VariableIndexes* names_ = nullptr;

 private:
  [[nodiscard]] utils::Result<void> visit_variable(const Node& node);
  [[nodiscard]] utils::Result<void> visit_assign(const Node& node);
  [[nodiscard]] utils::Result<void> visit_append(const Node& node);
  [[nodiscard]] utils::Result<void> visit_if(const Node& node);
  [[nodiscard]] utils::Result<void> visit_for(const Node& node);
  // Whether a node always leaves exactly one number: then its value is computed directly.
  [[nodiscard]] bool yields_number(const Node& node) const noexcept;
  [[nodiscard]] utils::Result<ad::Dual> number_of(const Node& node);
  [[nodiscard]] utils::Result<ad::Dual> market_number(const Node& node);
  [[nodiscard]] utils::Result<ad::Dual> arithmetic_number(const Node& node);
  [[nodiscard]] utils::Result<ad::Dual> min_max_number(const Node& node);
  [[nodiscard]] utils::Result<ad::Dual> fif_number(const Node& node);
  [[nodiscard]] utils::Result<ad::Dual> cvg_number(const Node& node);
  [[nodiscard]] utils::Result<void> visit_comparison(const Node& node);
  [[nodiscard]] utils::Result<void> visit_logic(const Node& node);
  [[nodiscard]] utils::Result<void> visit_array(const Node& node);
  [[nodiscard]] utils::Result<void> visit_range(const Node& node);
  [[nodiscard]] utils::Result<void> visit_index(const Node& node);
  // The target of an assignment or append, once the value has been visited.
  [[nodiscard]] utils::Result<std::size_t> target_slot(const Node& target,
                                                       std::string_view invalid_message);
};

// Elements of a range beyond this many are refused before anything is allocated.
inline constexpr std::size_t kMaxRangeElements = 1000000;

}  // namespace kestrix::scripting
