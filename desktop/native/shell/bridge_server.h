#pragma once
// The loopback bridge: an HTTP + WebSocket server on 127.0.0.1 that serves the
// page and carries calls, answers, events and channel messages between the
// page and the dispatcher (frames: bridge_protocol.h). Only our page may use
// it: the WebSocket at /ipc needs the per-launch token, and a wrong Host or a
// foreign Origin is refused with 403 before the upgrade.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/native/shell/call.h"

namespace qb::shell {

// One file of the page.
struct Asset {
    std::string content_type;
    std::string body;
    // Further response headers (e.g. the content security policy).
    std::vector<std::pair<std::string, std::string>> headers;
};

// Finds the page file for a request path ("/" included); none gives 404.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// Handles one call; must see that it gets exactly one answer.
using CallHandler = std::function<void(Call call)>;

struct BridgeOptions {
    // 0: any free port.
    std::uint16_t port = 0;
    std::string token;
    CallHandler on_call;
    AssetLookup assets;
    std::size_t io_threads = 2;
    // How long a connection may take to send one whole HTTP request (on a
    // kept-alive connection, the wait for the next one included), and a
    // WebSocket its opening or closing handshake. An open WebSocket may stay
    // idle for as long as it likes.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(5);
    // A page that falls behind: once more than this many bytes wait to be
    // written to it, a newer progress message takes the place of a waiting
    // older one about the same thing (see progress_merge_key in events.h).
    std::size_t merge_progress_after_bytes = 1u << 20;
    // Past this many waiting bytes the connection is closed (the page
    // connects again and reads its state afresh): what a page that stopped
    // reading costs stays bounded. A single frame larger than this still
    // goes out when nothing else waits.
    std::size_t close_after_bytes = 8u << 20;
};

class BridgeServer {
public:
    // Binds 127.0.0.1:port and starts serving on its own threads.
    static std::expected<std::unique_ptr<BridgeServer>, std::string> start(BridgeOptions options);
    // Stops serving and closes every connection.
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    std::uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/"
    std::string page_url() const;

    // Sends an event to every open connection. Any thread.
    void broadcast_event(std::string_view event, const nlohmann::json& payload);
    std::size_t connection_count() const;
    // Bytes of frames queued for every connection and not yet written (the
    // one on the wire included). Any thread.
    std::size_t queued_bytes() const;

    // What a sender of many events waits on before each one (see
    // set_event_pacer): returns once no open connection has more than
    // `frames` frames waiting to be written, or the server stops. A
    // connection that has written nothing for `stall` (a page that stopped
    // reading) is not waited for. Any thread; safe to call after the server
    // is gone.
    std::function<void()> event_pacer(std::size_t frames = 256,
                                      std::chrono::milliseconds stall = std::chrono::seconds(1)) const;

    struct Core;

private:
    explicit BridgeServer(std::shared_ptr<Core> core);
    std::shared_ptr<Core> m_core;
};

}  // namespace qb::shell
