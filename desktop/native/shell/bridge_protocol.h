#pragma once
// The frames of the /ipc WebSocket. Text frames are JSON objects:
//   call    page -> native  {"id": 7, "cmd": "get_settings", "args": {...}}
//                           (a channel argument is written {"__channel": 3})
//   answer  native -> page  {"id": 7, "ok": <result>} or {"id": 7, "err": "<text>"}
//   event   native -> page  {"event": "scan:file-result", "payload": {...}}
//   channel native -> page  {"channel": 3, "message": <json>}
// Binary frames carry bytes: one kind byte (1 channel message, 2 answer), the
// channel or call id as 4 bytes big-endian, then the bytes.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb::shell {

enum class BinaryKind : std::uint8_t { channel_message = 1, answer = 2 };

std::string answer_ok_frame(std::uint32_t id, const nlohmann::json& result);
std::string answer_err_frame(std::uint32_t id, std::string_view text);
std::string event_frame(std::string_view event, const nlohmann::json& payload);
std::string channel_frame(std::uint32_t channel, const nlohmann::json& message);
std::string binary_frame(BinaryKind kind, std::uint32_t id, std::span<const std::uint8_t> bytes);

// A call frame read: its id, command name and arguments (an empty object
// when the frame has none).
struct CallFrame {
    std::uint32_t id = 0;
    std::string cmd;
    nlohmann::json args;
};

// Why a text frame is not a call, and its id when it had a usable one (so the
// page's call can still be answered).
struct FrameError {
    std::optional<std::uint32_t> id;
    std::string text;
};

// Reads a text frame from the page. Fails when it is not a JSON object with an
// integer "id" that fits 32 bits and a string "cmd".
std::expected<CallFrame, FrameError> read_call_frame(std::string_view text);

// JSON text as we send it: compact, invalid UTF-8 in strings replaced.
std::string json_text(const nlohmann::json& value);

}  // namespace qb::shell
