#pragma once
// A WebSocket client for the loopback bridge, as the page would use it:
// calls with answers, events, channel messages and binary frames. Every wait
// has a time-out, so a broken server fails a test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::test {

using namespace std::chrono_literals;

// One frame from the server.
struct BridgeFrame {
    bool binary = false;
    std::string data;

    // The JSON of a text frame (discarded value for anything else).
    nlohmann::json json() const;
    // A binary frame's kind byte, id and bytes.
    std::uint8_t kind() const;
    std::uint32_t id() const;
    std::string bytes() const;
};

// The answer to one call: exactly one of the three is set.
struct BridgeAnswer {
    std::optional<nlohmann::json> ok;
    std::optional<std::string> err;
    std::optional<std::string> bytes;
};

class BridgeClient {
public:
    struct Options {
        std::uint16_t port = 0;
        std::optional<std::string> token = std::nullopt;   // none: no token in the address
        std::optional<std::string> host = std::nullopt;    // none: "127.0.0.1:PORT"
        std::optional<std::string> origin = std::nullopt;  // none: no Origin header
        // Further request headers, added after the others (a name may repeat).
        std::vector<std::pair<std::string, std::string>> extra_headers = {};
    };

    // Connects to ws://127.0.0.1:PORT/ipc?token=…; a refused upgrade fails
    // with "HTTP <status>".
    static std::expected<std::unique_ptr<BridgeClient>, std::string> connect(const Options& options);
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    // Sends a call and returns its id.
    std::uint32_t send_call(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object());
    void send_text(std::string_view text);
    void send_binary(std::string_view bytes);

    // Waits for the answer to `id`; frames of other kinds that arrive first
    // are kept for later waits. A time-out gives an err "timed out".
    BridgeAnswer wait_answer(std::uint32_t id, std::chrono::milliseconds timeout = 10s);
    BridgeAnswer call(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object());

    // The payload of the next event with this name.
    std::optional<nlohmann::json> wait_event(std::string_view name, std::chrono::milliseconds timeout = 10s);

    // Drops the events with this name that arrived before the frames taken
    // so far and were kept; later ones are still waited for.
    void forget_events(std::string_view name);

    // The next frame, kept ones first; none on time-out.
    std::optional<BridgeFrame> next_frame(std::chrono::milliseconds timeout = 10s);

    // Reads, keeping what arrives, until the server closes the connection
    // with a close frame; its close code, or none when the time runs out or
    // the connection breaks without one.
    std::optional<int> wait_close(std::chrono::milliseconds timeout = 10s);

    struct Impl;

private:
    explicit BridgeClient(std::unique_ptr<Impl> impl);
    std::optional<BridgeFrame> read_frame(std::chrono::milliseconds timeout);
    // The first kept or newly read frame that `wanted` accepts; the others
    // are kept in order.
    std::optional<BridgeFrame> take_first(const std::function<bool(const BridgeFrame&)>& wanted,
                                          std::chrono::milliseconds timeout);

    std::unique_ptr<Impl> m_impl;
    std::deque<BridgeFrame> m_kept;
    std::uint32_t m_next_id = 1;
};

struct HttpReply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};

// One plain HTTP request to the bridge (GET unless told otherwise).
std::expected<HttpReply, std::string> http_request(std::uint16_t port, std::string_view target,
                                                   std::optional<std::string> host = std::nullopt,
                                                   std::string_view method = "GET");

}  // namespace qb::test
