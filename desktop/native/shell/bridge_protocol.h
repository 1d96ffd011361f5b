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
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::shell {

enum class BinaryKind : std::uint8_t { ChannelMessage = 1, Answer = 2 };

std::string answer_ok_frame(std::uint32_t id, const nlohmann::json& result);
std::string answer_err_frame(std::uint32_t id, std::string_view text);
// The answer to a frame whose id is no call id: that id given back as it was.
std::string answer_err_frame(const nlohmann::json& id, std::string_view text);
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
// page's call can still be answered). A frame whose "id" is there but no
// usable one (a text, a negative or fractional number) keeps that value, and
// is answered under it; a frame without any id can't be answered, and its
// connection is closed with the text as the reason.
struct FrameError {
    std::optional<std::uint32_t> id;
    std::string text;
    std::optional<nlohmann::json> unusable_id{};
};

// The largest call frame read; a longer one is refused unread (its id, when
// its first bytes show one, still gets the answer).
inline constexpr std::size_t max_call_frame_bytes = 8u << 20;
inline constexpr std::string_view max_call_frame_size_text = "8 MiB";
// The deepest nesting of lists and objects a call frame may have: the frame
// object, its "args" object, then 32 levels inside one argument's value.
inline constexpr std::size_t max_call_frame_depth = 34;

// Reads a text frame from the page. Fails when it is not a JSON object with an
// integer "id" that fits 32 bits and a string "cmd", when it is nested deeper
// than max_call_frame_depth (checked before any value is built, without
// recursion) or longer than max_call_frame_bytes. A frame that fails but
// shows its id before the fault carries that id in the error, so that the
// page's call is answered rather than left waiting.
std::expected<CallFrame, FrameError> read_call_frame(std::string_view text);

// The error of a frame too long to read, given its first bytes.
FrameError oversized_call_frame(std::string_view head);

// The error of a binary frame from the page (calls are text frames).
FrameError binary_call_frame(std::string_view head);

// JSON text as we send it: compact, invalid UTF-8 in strings replaced.
std::string json_text(const nlohmann::json& value);

}  // namespace qb::shell
