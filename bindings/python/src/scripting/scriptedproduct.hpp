// kestrix.ScriptedProduct: dated payoff code with its currency, discounting and rate models, read
// strictly from a record and checked when made (every event parses, one model per index).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/binding.hpp"
#include "core/pricerconfiguration.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "scripting/nodes/event.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::bindings::instruments::scripting {

struct ScriptEvent {
  ::kestrix::time::Date date;
  std::string code;
};

struct ScriptedProductRecord {
  std::string name = "script";
  std::vector<ScriptEvent> events;
  currencies::Currency currency;
  std::optional<indices::MarketIndex> discount_index;
  std::optional<std::string> result_variable;
  std::vector<::kestrix::core::PricingModelConfiguration> models;
};

struct ScriptedProduct {
  common::binding::Binding binding;
  ScriptedProductRecord record;
};

// The events parsed into the script language's stream; at least one event is required.
utils::Result<::kestrix::scripting::EventStream> event_stream(const ScriptedProductRecord& record);

// Reads a record with every check of `ScriptedProduct.from_dict`, raising its failures.
ScriptedProductRecord read_scripted_product(nanobind::handle obj);

}  // namespace kestrix::bindings::instruments::scripting
