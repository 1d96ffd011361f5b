#include "desktop/native/shell/events.h"

#include <mutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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

std::mutex& pacer_mutex() {
    static std::mutex mutex;
    return mutex;
}

EventPacer& pacer() {
    static EventPacer current;
    return current;
}

}  // namespace

bool is_valid_event_name(std::string_view event) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.data());
    const auto length = static_cast<std::int32_t>(event.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) return false;
        if (c == '-' || c == '/' || c == ':' || c == '_') continue;
        const auto category = u_charType(c);
        const bool numeric =
            category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
        if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
    }
    return true;
}

std::string progress_merge_key(std::string_view event, const nlohmann::json& payload) {
    constexpr std::string_view progress = "progress";
    if (!event.ends_with(progress)) return {};
    const auto before = event.size() - progress.size();
    if (before > 0 && std::string_view("-/:_").find(event[before - 1]) == std::string_view::npos) return {};
    std::string key(event);
    if (!payload.is_object()) return key;
    for (const char* name : {"path", "id", "job_id"}) {
        const auto found = payload.find(name);
        if (found == payload.end()) continue;
        // A line break can't be part of an event name: the subject can't run
        // into it.
        key += '\n';
        key += found->is_string() ? found->get_ref<const std::string&>() : found->dump();
        return key;
    }
    return key;
}

std::expected<void, std::string> emit_json_event(std::string_view event, const nlohmann::json& payload) {
    if (!is_valid_event_name(event)) {
        const auto quoted =
            nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return std::unexpected("invalid event name " + quoted);
    }
    // The lock is held while delivering so that a bridge that removes itself
    // knows no delivery into it is still under way.
    std::lock_guard lock(sink_mutex());
    if (sink()) sink()(event, payload);
    return {};
}

void set_event_sink(EventSink new_sink) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(new_sink);
}

void set_event_pacer(EventPacer new_pacer) {
    std::lock_guard lock(pacer_mutex());
    pacer() = std::move(new_pacer);
}

void pace_events() {
    // Called outside the lock: the wait is long, and the pacer outlives the
    // bridge it came from.
    EventPacer current;
    {
        std::lock_guard lock(pacer_mutex());
        current = pacer();
    }
    if (current) current();
}

}  // namespace qb::shell
