// Dated events of a scripted product: the code as written, and the parsed tree.
#pragma once

#include <string>
#include <vector>

#include "scripting/nodes/node.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::scripting {

// What a scripted product holds: the script text of one event and its date.
struct CodedEvent {
  std::string code;
  time::Date date;
};

// One event's Root tree and its date.
struct Event {
  Node node;
  time::Date date;

  // Parses the code; a failure is wrapped in "parsing script event dated {date}".
  [[nodiscard]] static utils::Result<Event> try_from(const CodedEvent& coded);
};

// The events of a script in the order given (neither order nor dates are checked here).
struct EventStream {
  std::vector<Event> events;

  // Converts the events in order; the first failure ends the conversion.
  [[nodiscard]] static utils::Result<EventStream> try_from(const std::vector<CodedEvent>& coded);
};

}  // namespace kestrix::scripting
