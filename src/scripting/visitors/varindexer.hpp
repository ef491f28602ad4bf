// The compile pass that numbers variables and payments and collects each event's market
// requests, writing the slots into the trees.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/nodes/traits.hpp"
#include "scripting/request.hpp"
#include "time/date.hpp"

namespace kestrix::scripting {

class VarIndexer : public NodeVisitor<utils::Result<void>> {
 public:
  // One record per visited event, in event order.
  std::vector<SimulationDataRequest> requests;
  std::optional<time::Date> event_date;
  // The currency payments are converted into (the script currency).
  std::optional<currencies::Currency> local_currency;
  // Variable name to slot, shared by all events.
  std::unordered_map<std::string, std::size_t> variables;
  std::size_t payment_count = 0;
  // The curve of payments and of Df without a curve name.
  std::optional<indices::MarketIndex> local_market_index = indices::MarketIndex::other("local");

  VarIndexer() = default;
  [[nodiscard]] VarIndexer with_local_market_index(indices::MarketIndex index) &&;

  // Visits every event in order; a failure is wrapped in "indexing script event dated {date}".
  [[nodiscard]] utils::Result<void> visit_events(EventStream& events);
  utils::Result<void> visit(Node& node) override;

  [[nodiscard]] std::unordered_map<std::string, std::size_t> get_variable_indexes() const {
    return variables;
  }

 private:
  [[nodiscard]] utils::Result<SimulationDataRequest*> current_record();
  [[nodiscard]] utils::Result<time::Date> current_event_date() const;
  [[nodiscard]] utils::Result<void> walk(std::vector<Node>& nodes);
  void index_variable(const std::string& name, std::optional<std::size_t>& slot);
  [[nodiscard]] utils::Result<void> visit_spot(Node& node);
  [[nodiscard]] utils::Result<void> visit_pays(Node& node);
};

}  // namespace kestrix::scripting
