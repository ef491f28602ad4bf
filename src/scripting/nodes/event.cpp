// Coded script events parsed into dated trees; a failure names the event's date.
#include "scripting/nodes/event.hpp"

#include <fmt/format.h>

namespace kestrix::scripting {

utils::Result<Event> Event::try_from(const CodedEvent& coded) {
  auto node = Node::try_from(coded.code);
  if (!node) {
    return std::unexpected(
        std::move(node.error())
            .context(fmt::format("parsing script event dated {}", coded.date.to_string())));
  }
  return Event{std::move(*node), coded.date};
}

utils::Result<EventStream> EventStream::try_from(const std::vector<CodedEvent>& coded) {
  EventStream stream;
  stream.events.reserve(coded.size());
  for (const auto& c : coded) {
    KX_TRY(event, Event::try_from(c));
    stream.events.push_back(std::move(event));
  }
  return stream;
}

}  // namespace kestrix::scripting
