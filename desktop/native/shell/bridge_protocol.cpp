/*
 * Builds the frames sent to the page and reads the calls that come from it. Outgoing JSON passes
 * through one serializer that tolerates bad UTF-8, while binary data gets a five-byte header
 * instead. An incoming call is first surveyed by a streaming pass that checks depth and syntax and
 * remembers the id and command, and only then parsed into a document and checked member by member.
 * Thanks to the survey, even a broken or refused call can be answered under its own id when that
 * was read before the fault.
 */
#include "desktop/native/shell/bridge_protocol.h"

#include <limits>

namespace qb::shell {

// Invalid UTF-8 is replaced by U+FFFD. The default handler would throw, so one odd file name in a
// payload would cost the whole frame.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_ok_frame(std::uint32_t id, const nlohmann::json& result) {
    return json_text(nlohmann::json{{"id", id}, {"ok", result}});
}

std::string answer_err_frame(std::uint32_t id, std::string_view text) {
    return json_text(nlohmann::json{{"id", id}, {"err", std::string(text)}});
}

// Sends back an id that is no call number, such as "7" or -1, in the JSON type it was written in.
std::string answer_err_frame(const nlohmann::json& id, std::string_view text) {
    return json_text(nlohmann::json{{"id", id}, {"err", std::string(text)}});
}

std::string event_frame(std::string_view event, const nlohmann::json& payload) {
    return json_text(nlohmann::json{{"event", std::string(event)}, {"payload", payload}});
}

std::string channel_frame(std::uint32_t channel, const nlohmann::json& message) {
    return json_text(nlohmann::json{{"channel", channel}, {"message", message}});
}

std::string binary_frame(BinaryKind kind, std::uint32_t id, std::span<const std::uint8_t> bytes) {
    std::string frame;
    // One byte for the kind and four for the id come before the data.
    frame.reserve(5 + bytes.size());
    frame += static_cast<char>(kind);
    // The most significant byte goes first, whatever the host's byte order: id 258 becomes the
    // bytes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((id >> shift) & 0xff);
    frame.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return frame;
}

namespace {

// One pass over a frame's text before anything is built from it: the
// nesting depth, the top-level "id" and "cmd", and which argument the parse
// was in. Stops at the first fault; what it saw until then stays known.
class FrameSurvey : public nlohmann::json_sax<nlohmann::json> {
public:
    // Never set together with unusable_id. Every top-level id replaces both, so of repeated ids
    // the last one counts, as it does in the parsed document.
    std::optional<std::uint32_t> id;
    // A top-level "id" that is no call id, as it was written.
    std::optional<nlohmann::json> unusable_id;
    std::optional<std::string> cmd;
    std::string argument;  // the "args" member being read, if any
    bool too_deep = false;
    // Stays empty when the depth limit ended the pass, since that is not a syntax error.
    std::optional<std::size_t> error_at;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    // The parser brings negative numbers here and the others to number_unsigned, so an id of -1
    // ends up as unusable.
    bool number_integer(number_integer_t value) override {
        if (at_top_member("id")) {
            id = value >= 0 && value <= 0xFFFFFFFF ? std::optional(static_cast<std::uint32_t>(value)) : std::nullopt;
            unusable_id = id ? std::nullopt : std::optional<nlohmann::json>(value);
        }
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (at_top_member("id")) {
            id = value <= 0xFFFFFFFF ? std::optional(static_cast<std::uint32_t>(value)) : std::nullopt;
            unusable_id = id ? std::nullopt : std::optional<nlohmann::json>(value);
        }
        return true;
    }
    // Whole numbers too large for 64 bits arrive here as well, so such an id is kept as a float
    // and is unusable.
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override {
        if (at_top_member("cmd")) cmd = value;
        return scalar(value);
    }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& value) override {
        if (m_depth == 1 && m_top_is_object) m_top_key = value;
        // Only keys directly inside the args object name an argument. In {"args":{"path":{"x":1}}}
        // the key x comes at depth 3 and leaves "path" as the argument.
        if (m_depth == 2 && m_top_key == "args" && m_args_is_object) argument = value;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        error_at = position;
        return false;
    }

private:
    bool at_top_member(std::string_view key) const { return m_depth == 1 && m_top_is_object && m_top_key == key; }
    bool scalar(nlohmann::json value) {
        if (at_top_member("id")) {
            id.reset();
            unusable_id = std::move(value);
        }
        return true;
    }
    bool open(bool object) {
        // Must run before the depth grows, because at_top_member looks for depth 1.
        if (at_top_member("id")) {
            id.reset();
            unusable_id = object ? nlohmann::json::object() : nlohmann::json::array();
        }
        if (m_depth == 0) m_top_is_object = object;
        if (m_depth == 1 && m_top_key == "args") m_args_is_object = object;
        // Returning false makes the parser stop at the bracket that exceeds the limit, without a
        // call to parse_error.
        if (++m_depth > max_call_frame_depth) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool close() {
        --m_depth;
        // Back at depth 1 the args value is complete; a fault later in the frame must not be
        // blamed on its last argument.
        if (m_depth == 1 && m_top_key == "args") argument.clear();
        return true;
    }

    std::size_t m_depth = 0;
    bool m_top_is_object = false;
    bool m_args_is_object = false;
    std::string m_top_key;
};

FrameSurvey survey(std::string_view text) {
    FrameSurvey seen;
    (void)nlohmann::json::sax_parse(text, &seen, nlohmann::json::input_format_t::json, /*strict=*/true);
    return seen;
}

// What a frame that failed the survey gets: the argument named when the
// fault lay inside one.
FrameError survey_error(const FrameSurvey& seen) {
    if (seen.too_deep) {
        // An argument can be named only if the command was read before the fault, so a call with
        // args written ahead of cmd gets the general text. The call object and args use two levels
        // themselves: a limit of 10 would leave 8 for the value.
        if (seen.cmd && !seen.argument.empty()) {
            return {seen.id,
                    "invalid args `" + seen.argument + "` for command `" + *seen.cmd +
                        "`: the value is nested more than " + std::to_string(max_call_frame_depth - 2) + " levels deep",
                    seen.unusable_id};
        }
        return {seen.id, "the call is nested more than " + std::to_string(max_call_frame_depth) + " levels deep",
                seen.unusable_id};
    }
    std::string text = "the call is not valid JSON";
    if (seen.error_at) text += " (at byte " + std::to_string(*seen.error_at) + ")";
    if (seen.cmd && !seen.argument.empty()) {
        text = "invalid args `" + seen.argument + "` for command `" + *seen.cmd + "`: " + text;
    }
    return {seen.id, std::move(text), seen.unusable_id};
}

}  // namespace

// The head may be cut off in the middle, which the survey sees as a syntax error. That is ignored
// here; only the id read before the cut matters.
FrameError oversized_call_frame(std::string_view head) {
    const FrameSurvey seen = survey(head);
    return {seen.id, "the call is larger than " + std::string(max_call_frame_size_text), seen.unusable_id};
}

FrameError binary_call_frame(std::string_view head) {
    const FrameSurvey seen = survey(head);
    return {seen.id, "a call must be sent as a text frame", seen.unusable_id};
}

std::expected<CallFrame, FrameError> read_call_frame(std::string_view text) {
    // Surveying 4096 bytes bounds the work spent on an oversized call; an id written further back
    // is not found.
    if (text.size() > max_call_frame_bytes) return std::unexpected(oversized_call_frame(text.substr(0, 4096)));
    // Comes before the parse so that no document is built from text nested beyond the limit.
    const FrameSurvey seen = survey(text);
    if (seen.too_deep || seen.error_at) return std::unexpected(survey_error(seen));
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected(FrameError{seen.id, "the call is not valid JSON", seen.unusable_id});
    if (!doc.is_object()) return std::unexpected(FrameError{std::nullopt, "the frame is not a JSON object"});
    auto id = doc.find("id");
    if (id == doc.end()) return std::unexpected(FrameError{std::nullopt, "the call has no id"});
    // The parser stores whole numbers from 0 up as unsigned and negative ones as signed, so each
    // is compared in its own type; -1 read as unsigned would wrap to a huge value. An id of 1.0 is
    // a float and fails the first test.
    if (!id->is_number_integer() ||
        (id->is_number_unsigned() ? id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                  : id->get<std::int64_t>() < 0)) {
        return std::unexpected(
            FrameError{std::nullopt, "the call's id must be a whole number from 0 to 4294967295", *id});
    }
    CallFrame frame;
    // From here on the id is known to fit, and a later error carries it.
    frame.id = id->get<std::uint32_t>();
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) {
        return std::unexpected(FrameError{frame.id, "the call has no command name"});
    }
    frame.cmd = cmd->get<std::string>();
    auto args = doc.find("args");
    // Absent args become an empty object, while a written null or array is passed on as it stands.
    frame.args = args == doc.end() ? nlohmann::json::object() : std::move(*args);
    return frame;
}

}  // namespace qb::shell
