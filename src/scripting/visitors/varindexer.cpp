// The indexing pass: variable and payment slots, and each event's market requests.
#include "scripting/visitors/varindexer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "currencies/currencyformat.hpp"

namespace kestrix::scripting {

// Rvalue-qualified, so it is chained on a temporary as in
// `VarIndexer().with_local_market_index(i)`; the index is moved into the member and then the whole
// indexer is moved out, leaving the source moved-from.
VarIndexer VarIndexer::with_local_market_index(indices::MarketIndex index) && {
  local_market_index = std::move(index);
  return std::move(*this);
}

// Each event gets its date set and a fresh empty record appended before its tree is visited, so
// every Spot, Df, RateIndex and Pays node inside writes into that event's record through
// current_record(). The first failing event ends the loop.
utils::Result<void> VarIndexer::visit_events(EventStream& events) {
  for (auto& event : events.events) {
    event_date = event.date;
    requests.emplace_back();
    KX_CHECK_CONTEXT(visit(event.node),
                     fmt::format("indexing script event dated {}", event.date.to_string()));
  }
  return {};
}

// The record is the last one appended, which is the event now being visited; visiting a node
// outside visit_events leaves requests empty and gives not_found. The pointer is invalidated by
// the next emplace_back.
utils::Result<SimulationDataRequest*> VarIndexer::current_record() {
  if (requests.empty())
    return std::unexpected(utils::KXError::not_found("No market requests found"));
  return &requests.back();
}

utils::Result<time::Date> VarIndexer::current_event_date() const {
  if (!event_date) return std::unexpected(utils::KXError::value_not_set("Event date is not set"));
  return *event_date;
}

utils::Result<void> VarIndexer::walk(std::vector<Node>& nodes) {
  for (auto& n : nodes) KX_CHECK(visit(n));
  return {};
}

// Three cases: a slot already on the node overwrites the name's entry; otherwise a known name
// reuses its slot; otherwise a new slot is the map size. With {x:0, y:1}, a new name z gets slot
// 2, so fresh slots run 0, 1, 2 in first-seen order across all events.
void VarIndexer::index_variable(const std::string& name, std::optional<std::size_t>& slot) {
  if (slot) {
    variables.insert_or_assign(name, *slot);
  } else if (auto it = variables.find(name); it != variables.end()) {
    slot = it->second;
  } else {
    slot = variables.size();
    variables.emplace(name, *slot);
  }
}

utils::Result<void> VarIndexer::visit(Node& node) {
  switch (node.kind) {
    case NodeKind::Variable:
      KX_CHECK(walk(node.children_unchecked()));
      index_variable(node.name, node.slot);
      return {};
    // The iterable is indexed before the loop variable, and the body only after it, so the body's
    // uses of the loop name find the slot just assigned.
    case NodeKind::For:
      KX_CHECK(visit(node.iterable()));
      index_variable(node.name, node.slot);
      return walk(node.children_unchecked());
    case NodeKind::Index: KX_CHECK(walk(node.children_unchecked())); return visit(node.position());
    case NodeKind::Spot:
      // A node that already carries a slot is left alone, so indexing the same tree twice adds no
      // second request.
      if (node.slot) return {};
      return visit_spot(node);
    case NodeKind::Df: {
      if (node.slot) return {};
      KX_TRY(record, current_record());
      // The slot is read before the push: with two discount requests already in this event's
      // record, this Df gets slot 2.
      const std::size_t slot = record->discount_requests.size();
      indices::MarketIndex index;
      // A curve named on the node wins over the local index; the local index defaults to "local"
      // and is missing only if reset to nullopt, which is an error.
      if (node.curve()) {
        index = indices::MarketIndex::from_str(*node.curve());
      } else if (local_market_index) {
        index = *local_market_index;
      } else {
        return std::unexpected(utils::KXError::value_not_set("Local market index is not set"));
      }
      record->push_df(core::DiscountRequest{std::move(index), *node.date()});
      node.slot = slot;
      return {};
    }
    case NodeKind::RateIndex: {
      if (node.slot) return {};
      KX_TRY(record, current_record());
      const std::size_t slot = record->forward_requests.size();
      record->push_fwd(core::ForwardRateRequest{indices::MarketIndex::from_str(node.name),
                                                *node.date(), *node.date(), node.end()});
      node.slot = slot;
      return {};
    }
    case NodeKind::Pays: return visit_pays(node);
    case NodeKind::Constant:
    case NodeKind::String:
    case NodeKind::True:
    case NodeKind::False: return {};
    default: return walk(node.children_unchecked());
  }
}

utils::Result<void> VarIndexer::visit_spot(Node& node) {
  // The event date is required even when the node names its own date, because the request is
  // always made at the event date.
  KX_TRY(event, current_event_date());
  // The model observes every spot at its event's date, so a different date would be ignored
  // silently: refuse it.
  if (node.date() && *node.date() != event) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("Spot observation date {} differs from the event date {}",
                    node.date()->to_string(), event.to_string())));
  }
  KX_TRY(record, current_record());
  if (const auto* pair = std::get_if<CurrencyPair>(&node.underlying())) {
    // The model values the first currency in the script currency, so the pair must be quoted in it.
    if (!local_currency)
      return std::unexpected(utils::KXError::value_not_set("Local currency is not set"));
    if (pair->second != *local_currency) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("FX spot {}/{} must be quoted in the script currency {}", pair->first,
                      pair->second, *local_currency)));
    }
    // The slot is the list size before push_back, so it is the index of the request about to be
    // added.
    node.slot = record->fx_requests.size();
    record->fx_requests.push_back(core::FxRequest{pair->first, pair->second, event});
  } else {
    node.slot = record->spot_requests.size();
    record->push_spot(core::SpotRequest{
        indices::MarketIndex::equity(std::get<std::string>(node.underlying())), event});
  }
  return {};
}

utils::Result<void> VarIndexer::visit_pays(Node& node) {
  KX_CHECK(walk(node.children_unchecked()));
  // A preset payment slot raises payment_count to at least slot + 1, so later fresh slots never
  // reuse it: with count 2 and a preset slot 4, count becomes 5 and the next new payment gets 5.
  if (node.payment_slot()) {
    payment_count = std::max(payment_count, *node.payment_slot() + 1);
  } else {
    node.payment_slot() = payment_count++;
  }
  KX_TRY(record, current_record());
  record->has_payment = true;
  // Each payment is discounted on the local market index at its own date, or at the event date
  // when it names none.
  if (!node.discount_slot()) {
    time::Date pay_date;
    if (node.date()) {
      pay_date = *node.date();
    } else {
      KX_ASSIGN(pay_date, current_event_date());
    }
    const std::size_t slot = record->discount_requests.size();
    if (!local_market_index)
      return std::unexpected(utils::KXError::value_not_set("Local market index is not set"));
    record->push_df(core::DiscountRequest{*local_market_index, pay_date});
    node.discount_slot() = slot;
  }
  // A payment in a named currency also asks for the FX rate from that currency into the script
  // currency at the same pay date.
  if (node.currency() && !node.fx_slot()) {
    if (!local_currency)
      return std::unexpected(utils::KXError::value_not_set("Local currency is not set"));
    time::Date pay_date;
    if (node.date()) {
      pay_date = *node.date();
    } else {
      KX_ASSIGN(pay_date, current_event_date());
    }
    node.fx_slot() = record->fx_requests.size();
    record->fx_requests.push_back(core::FxRequest{*node.currency(), *local_currency, pay_date});
  }
  return {};
}

}  // namespace kestrix::scripting
