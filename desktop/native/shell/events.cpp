#include "desktop/native/shell/events.h"

#include <mutex>

namespace qb::shell {

namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

EventSink& sink() {
    static EventSink current;
    return current;
}

}  // namespace

void emit_json_event(std::string_view event, const nlohmann::json& payload) {
    // The lock is held while delivering so that a bridge that removes itself
    // knows no delivery into it is still under way.
    std::lock_guard lock(sink_mutex());
    if (sink()) sink()(event, payload);
}

void set_event_sink(EventSink new_sink) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(new_sink);
}

}  // namespace qb::shell
