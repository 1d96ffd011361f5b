#pragma once
// Events to the page: a name ("scan:file-result") and a JSON payload, sent
// to every connected page. Callable from any thread; an event with no page
// to receive it is dropped.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::shell {

// An event name may hold letters and digits of any script and "-", "/",
// ":" and "_"; any other name is refused with a text that quotes it and
// nothing is sent. Callers ignore the failure: a lost event is not an error.
std::expected<void, std::string> emit_json_event(std::string_view event, const nlohmann::json& payload);

// Whether emit_json_event accepts the name (the empty name passes).
bool is_valid_event_name(std::string_view event);

// Events whose name ends in "progress" ("queue:progress",
// "compress:sample-progress") say how far something has got, so a newer one
// about the same thing (the payload's "path", "id" or "job_id", when it has
// one) says all a waiting older one did: the key they are merged under when
// a page falls behind. Empty for every other event: those all arrive.
std::string progress_merge_key(std::string_view event, const nlohmann::json& payload);

// Where emit_json_event delivers: the running bridge installs itself, and
// removes itself (with an empty function) before it stops.
using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;
void set_event_sink(EventSink sink);

// A walk that sends an event per file calls pace_events before each one: it
// waits while the pages are still behind on the events already sent, so the
// answers to their other calls never queue behind a walk's whole stream, and
// the stream is never held in memory at once. The running bridge installs
// its pacer (BridgeServer::event_pacer); without one it returns at once. The
// caller holds no lock of the state.
using EventPacer = std::function<void()>;
void set_event_pacer(EventPacer pacer);
void pace_events();

}  // namespace qb::shell
