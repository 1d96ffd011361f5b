#pragma once
// Events to the page: a name ("scan:file-result") and a JSON payload, sent
// to every connected page. Callable from any thread; an event with no page
// to receive it is dropped.

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qb::shell {

void emit_json_event(std::string_view event, const nlohmann::json& payload);

// Where emit_json_event delivers: the running bridge installs itself, and
// removes itself (with an empty function) before it stops.
using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;
void set_event_sink(EventSink sink);

}  // namespace qb::shell
