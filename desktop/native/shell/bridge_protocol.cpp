#include "desktop/native/shell/bridge_protocol.h"

#include <limits>

namespace qb::shell {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_ok_frame(std::uint32_t id, const nlohmann::json& result) {
    return json_text(nlohmann::json{{"id", id}, {"ok", result}});
}

std::string answer_err_frame(std::uint32_t id, std::string_view text) {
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
    frame.reserve(5 + bytes.size());
    frame += static_cast<char>(kind);
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((id >> shift) & 0xff);
    frame.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return frame;
}

std::expected<CallFrame, FrameError> read_call_frame(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected(FrameError{std::nullopt, "the frame is not JSON"});
    if (!doc.is_object()) return std::unexpected(FrameError{std::nullopt, "the frame is not a JSON object"});
    auto id = doc.find("id");
    if (id == doc.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
        id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(FrameError{std::nullopt, "the call has no id from 0 to 4294967295"});
    }
    CallFrame frame;
    frame.id = id->get<std::uint32_t>();
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) {
        return std::unexpected(FrameError{frame.id, "the call has no command name"});
    }
    frame.cmd = cmd->get<std::string>();
    auto args = doc.find("args");
    frame.args = args == doc.end() ? nlohmann::json::object() : std::move(*args);
    return frame;
}

}  // namespace qb::shell
