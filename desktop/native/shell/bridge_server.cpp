#include "desktop/native/shell/bridge_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log/diagnostics_log.h"
#include "desktop/native/shell/bridge_protocol.h"
#include "desktop/native/shell/bridge_token.h"
#include "desktop/native/shell/events.h"

namespace qb::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class WsSession;

using Clock = std::chrono::steady_clock;

// A connection whose backlog is down to this many frames has room again.
constexpr std::size_t backlog_low_frames = 64;

// Frames are read in pieces of this size, so that a frame over the limit is
// dropped as it arrives instead of being held whole.
constexpr std::size_t read_piece_bytes = 64u << 10;
// What is kept of a frame that can't be read, to find its id.
constexpr std::size_t kept_head_bytes = 4096;

// How long a client may take to read a response (the page's assets are the
// largest): one that stops reading doesn't hold its connection for good.
constexpr std::chrono::seconds response_timeout{30};

}  // namespace

// Everything the server's threads share. Sessions and replies reach it only
// through weak pointers, locked before they touch a session, so the
// io_context outlives every post into it.
struct BridgeServer::Core {
    BridgeOptions options;
    std::uint16_t port = 0;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::vector<std::thread> threads;
    mutable std::mutex sessions_mutex;
    std::vector<std::weak_ptr<WsSession>> sessions;
    std::atomic<bool> stopped{false};
    // Signalled when a connection's backlog has gone down (or the server stops).
    std::mutex room_mutex;
    std::condition_variable room;

    std::string own_host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string localhost_host() const { return "localhost:" + std::to_string(port); }
    void add_session(const std::shared_ptr<WsSession>& session);
    std::vector<std::shared_ptr<WsSession>> live_sessions() const;
    void accept_next(const std::shared_ptr<Core>& self);
    void wait_for_room(std::size_t frames, std::chrono::milliseconds stall);
};

namespace {

// One frame for a page. The text is shared by every connection an event goes
// to.
struct Outgoing {
    bool binary = false;
    std::shared_ptr<const std::string> data;
    // Set on a progress message: a newer one with the same key says all this
    // one does. Empty: never merged away.
    std::string merge_key;

    Outgoing() = default;
    Outgoing(bool is_binary, std::string text, std::string key = {})
        : binary(is_binary), data(std::make_shared<const std::string>(std::move(text))), merge_key(std::move(key)) {}
    Outgoing(bool is_binary, std::shared_ptr<const std::string> text, std::string key)
        : binary(is_binary), data(std::move(text)), merge_key(std::move(key)) {}
    std::size_t size() const { return data ? data->size() : 0; }
};

std::string mebibytes(std::size_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MiB"; }

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket&& socket, std::weak_ptr<BridgeServer::Core> core, const BridgeOptions& options)
        : m_ws(std::move(socket)),
          m_core(std::move(core)),
          m_handshake_timeout(options.request_timeout),
          m_merge_after(options.merge_progress_after_bytes),
          m_close_after(options.close_after_bytes) {}

    void start(http::request<http::string_body> request) {
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        // A client that never finishes the upgrade (or the closing handshake)
        // doesn't hold its connection for long; an open one may idle.
        timeouts.handshake_timeout = m_handshake_timeout;
        m_ws.set_option(timeouts);
        // No limit of the stream's own (it would close the connection): the
        // reader drops an oversized frame and answers it.
        m_ws.read_message_max(0);
        m_ws.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
    }

    // Queues a frame; frames leave in the order they were queued, less the
    // progress messages a newer one replaced. Once the page is far enough
    // behind, a progress message replaces the waiting one it makes worthless
    // and takes its place at the end, so everything keeps the order it was
    // sent in. False when the connection is closed or closing, or when this
    // frame would take it past its bound (it is closed then). Any thread.
    bool send(Outgoing frame) {
        std::lock_guard lock(m_mutex);
        if (!m_open || m_closing) return false;
        const std::size_t size = frame.size();
        const std::size_t waiting = m_waiting_bytes;
        if (waiting > 0 && waiting + size > m_close_after) {
            let_go(waiting + size);
            return false;
        }
        if (!frame.merge_key.empty()) {
            auto older = m_progress.find(frame.merge_key);
            if (older != m_progress.end() && waiting > m_merge_after) {
                m_waiting_bytes -= older->second->size();
                m_outbox.erase(older->second);
                room_made(1);
            }
        }
        std::string key = frame.merge_key;
        m_outbox.push_back(std::move(frame));
        if (!key.empty()) m_progress.insert_or_assign(std::move(key), std::prev(m_outbox.end()));
        m_waiting_bytes += size;
        ++m_backlog;
        if (!m_writing) {
            m_writing = true;
            net::post(m_ws.get_executor(), [self = shared_from_this()] { self->write_next(); });
        }
        return true;
    }

    bool is_open() const { return m_open; }

    // Frames queued and not yet written.
    std::size_t backlog() const { return m_backlog; }
    // Their bytes, the frame on the wire included.
    std::size_t queued_bytes() const { return m_waiting_bytes + m_wire_bytes; }
    // When a frame last left (or the connection opened).
    Clock::time_point last_progress() const { return m_last_progress; }

    // Sends what is already queued, then closes the connection with the
    // "going away" code; `closed` runs once that is done or failed. Answers
    // given before the server stops (a restart's own answer) still arrive.
    // Any thread.
    void close_after_sending(std::function<void()> closed) {
        net::post(m_ws.get_executor(), [self = shared_from_this(), closed = std::move(closed)]() mutable {
            self->m_on_closed = std::move(closed);
            bool idle = false;
            {
                std::lock_guard lock(self->m_mutex);
                self->m_closing = true;
                idle = !self->m_writing;
            }
            if (!self->m_open) return self->finish_closing();
            if (idle) self->start_close();
        });
    }

private:
    // The page stopped reading: no close frame would get past what already
    // waits, so the connection is cut, and its page connects again and reads
    // its state afresh. Under m_mutex.
    void let_go(std::size_t waiting) {
        if (m_let_go) return;
        m_let_go = true;
        m_open = false;
        net::post(m_ws.get_executor(), [self = shared_from_this(), waiting] {
            log::log_line(log::Level::Warn, "bridge: closed a connection whose page stopped reading (" +
                                                mebibytes(waiting) + " waiting to be sent)");
            // Ends the write and the read under way; their handlers free the
            // queue.
            beast::get_lowest_layer(self->m_ws).close();
        });
    }

    void start_close() {
        const websocket::close_reason reason =
            m_close_reason.value_or(websocket::close_reason(websocket::close_code::going_away));
        m_ws.async_close(reason, [self = shared_from_this()](beast::error_code) {
            self->m_open = false;
            self->finish_closing();
        });
    }

    void finish_closing() {
        if (auto closed = std::exchange(m_on_closed, nullptr)) closed();
    }

    void on_accept(beast::error_code ec) {
        if (ec) return;
        m_open = true;
        if (auto core = m_core.lock()) core->add_session(shared_from_this());
        read_next();
    }

    void read_next() {
        m_ws.async_read_some(m_inbox, read_piece_bytes,
                             beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) {
            m_open = false;
            return;
        }
        if (!m_oversized && m_inbox.size() > max_call_frame_bytes) {
            m_oversized = true;
            m_head = beast::buffers_to_string(beast::buffers_prefix(kept_head_bytes, m_inbox.data()));
        }
        if (m_oversized) m_inbox.consume(m_inbox.size());
        if (!m_ws.is_message_done()) return read_next();

        if (m_oversized) {
            refuse(oversized_call_frame(m_head));
        } else if (m_ws.got_text()) {
            handle_text(beast::buffers_to_string(m_inbox.data()));
        } else {
            refuse(binary_call_frame(beast::buffers_to_string(beast::buffers_prefix(kept_head_bytes, m_inbox.data()))));
        }
        m_oversized = false;
        m_head.clear();
        m_inbox.consume(m_inbox.size());
        read_next();
    }

    void handle_text(const std::string& text);

    // A frame that is no call: logged, and answered when its id is known,
    // or under the id it gave when that is none a call can have. One without
    // any id can't be answered: its connection is closed, saying why, once
    // what waits has been sent (the page connects again).
    void refuse(const FrameError& error) {
        log::log_line(log::Level::Warn, "bridge: ignored a frame from the page: " + error.text);
        if (error.id) {
            send({false, answer_err_frame(*error.id, error.text)});
        } else if (error.unusable_id) {
            send({false, answer_err_frame(*error.unusable_id, error.text)});
        } else {
            close_refusing(error.text);
        }
    }

    // Strand only.
    void close_refusing(std::string_view text) {
        // A close frame's reason holds at most 123 bytes.
        std::string reason = "not a call: " + std::string(text);
        if (reason.size() > 123) reason.resize(123);
        bool idle = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_closing || !m_open) return;
            m_closing = true;
            idle = !m_writing;
        }
        m_close_reason = websocket::close_reason(websocket::close_code::policy_error, reason);
        if (idle) start_close();
    }

    // Strand only: the front frame goes on the wire, where nothing replaces
    // it any more.
    void write_next() {
        bool close_now = false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_open) {
                // Cut meanwhile: nothing more leaves.
                m_writing = false;
                drop_waiting();
            } else if (m_outbox.empty()) {
                m_writing = false;
                close_now = m_closing;
            } else {
                m_wire = std::move(m_outbox.front());
                auto latest = m_progress.find(m_wire.merge_key);
                if (latest != m_progress.end() && latest->second == m_outbox.begin()) m_progress.erase(latest);
                m_outbox.pop_front();
                m_waiting_bytes -= m_wire.size();
                m_wire_bytes = m_wire.size();
            }
        }
        if (close_now) return start_close();
        if (!m_wire.data) return;
        m_ws.binary(m_wire.binary);
        m_ws.async_write(net::buffer(*m_wire.data),
                         beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        m_wire = {};
        m_last_progress = Clock::now();
        if (!ec) {
            m_wire_bytes = 0;
            room_made(1);
            return write_next();
        }
        {
            std::lock_guard lock(m_mutex);
            m_open = false;
            m_writing = false;
            m_wire_bytes = 0;
            room_made(1);
            drop_waiting();
        }
        if (m_closing) finish_closing();
    }

    // Under m_mutex: the waiting frames will never be written.
    void drop_waiting() {
        m_waiting_bytes = 0;
        m_progress.clear();
        room_made(m_outbox.size());
        m_outbox.clear();
    }

    // `count` queued frames are gone (written, merged away or dropped):
    // whoever waits for room hears of it once the backlog is low.
    void room_made(std::size_t count) {
        const std::size_t left = m_backlog -= count;
        if (left <= backlog_low_frames) {
            if (auto core = m_core.lock()) core->room.notify_all();
        }
    }

    websocket::stream<beast::tcp_stream> m_ws;
    std::weak_ptr<BridgeServer::Core> m_core;
    const std::chrono::milliseconds m_handshake_timeout;
    const std::size_t m_merge_after;
    const std::size_t m_close_after;
    std::atomic<std::size_t> m_backlog{0};
    std::atomic<Clock::time_point> m_last_progress{Clock::now()};
    beast::flat_buffer m_inbox;
    // The frame being read is over the limit: its rest is dropped as it comes.
    bool m_oversized = false;
    std::string m_head;

    // The frames waiting behind the one on the wire, and the latest waiting
    // progress message of each key. Their bytes are atomic only to be read
    // without the lock.
    std::mutex m_mutex;
    std::list<Outgoing> m_outbox;
    std::unordered_map<std::string, std::list<Outgoing>::iterator> m_progress;
    std::atomic<std::size_t> m_waiting_bytes{0};
    // A write is under way or posted: the strand takes the next frame itself.
    bool m_writing = false;
    // Closed for falling too far behind.
    bool m_let_go = false;
    // The server is stopping: close once the outbox is empty.
    bool m_closing = false;
    // The reason a refused frame gave for closing; "going away" otherwise.
    std::optional<websocket::close_reason> m_close_reason{};

    // On the strand: the frame being written, and its bytes.
    Outgoing m_wire;
    std::atomic<std::size_t> m_wire_bytes{0};
    std::atomic<bool> m_open{false};
    std::function<void()> m_on_closed;
};

// Sends to one session if the server still runs. The core is locked first:
// it keeps the io_context alive while the session is touched.
bool send_to(const std::weak_ptr<BridgeServer::Core>& weak_core, const std::weak_ptr<WsSession>& weak_session,
             Outgoing frame) {
    auto core = weak_core.lock();
    if (!core || core->stopped) return false;
    auto session = weak_session.lock();
    if (!session) return false;
    return session->send(std::move(frame));
}

class WsChannel : public Channel {
public:
    WsChannel(std::weak_ptr<BridgeServer::Core> core, std::weak_ptr<WsSession> session, std::uint32_t id)
        : m_core(std::move(core)), m_session(std::move(session)), m_id(id) {}

    bool send(const nlohmann::json& message) override {
        return send_to(m_core, m_session, {false, channel_frame(m_id, message)});
    }
    bool send_progress(const nlohmann::json& message) override {
        return send_to(m_core, m_session, {false, channel_frame(m_id, message), channel_merge_key()});
    }
    bool send_bytes(std::span<const std::uint8_t> bytes) override {
        return send_to(m_core, m_session, {true, binary_frame(BinaryKind::ChannelMessage, m_id, bytes)});
    }

private:
    // Channel ids are the page's own, one set per connection; no event name
    // holds a space.
    std::string channel_merge_key() const { return "channel " + std::to_string(m_id); }

    std::weak_ptr<BridgeServer::Core> m_core;
    std::weak_ptr<WsSession> m_session;
    std::uint32_t m_id;
};

class WsReply : public CallReply {
public:
    WsReply(std::weak_ptr<BridgeServer::Core> core, std::weak_ptr<WsSession> session, std::uint32_t id)
        : m_core(std::move(core)), m_session(std::move(session)), m_id(id) {}

    void ok(const nlohmann::json& result) override {
        if (first()) send_to(m_core, m_session, {false, answer_ok_frame(m_id, result)});
    }
    void ok_bytes(std::span<const std::uint8_t> bytes) override {
        if (first()) send_to(m_core, m_session, {true, binary_frame(BinaryKind::Answer, m_id, bytes)});
    }
    void err(const std::string& text) override {
        if (first()) send_to(m_core, m_session, {false, answer_err_frame(m_id, text)});
    }
    std::shared_ptr<Channel> channel(std::uint32_t id) override {
        return std::make_shared<WsChannel>(m_core, m_session, id);
    }
    bool caller_gone() const override {
        auto core = m_core.lock();
        if (!core || core->stopped) return true;
        auto session = m_session.lock();
        return !session || !session->is_open();
    }

private:
    bool first() { return !m_answered.exchange(true); }

    std::weak_ptr<BridgeServer::Core> m_core;
    std::weak_ptr<WsSession> m_session;
    std::uint32_t m_id;
    std::atomic<bool> m_answered{false};
};

void WsSession::handle_text(const std::string& text) {
    auto core = m_core.lock();
    if (!core) return;
    auto frame = read_call_frame(text);
    if (!frame) return refuse(frame.error());
    auto reply = std::make_shared<WsReply>(m_core, weak_from_this(), frame->id);
    try {
        core->options.on_call(Call{std::move(frame->cmd), std::move(frame->args), reply});
    } catch (const std::exception& e) {
        log::log_line(log::Level::Error, std::string("bridge: a call failed to start: ") + e.what());
        reply->err(e.what());
    }
}

// Splits "/ipc?token=abc&x=y" into the path and the value of one query key.
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string_view> query_value(std::string_view target, std::string_view key) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, const std::shared_ptr<BridgeServer::Core>& core)
        : m_stream(std::move(socket)), m_core(core), m_request_timeout(core->options.request_timeout) {}

    void start() { read_next(); }

private:
    void read_next() {
        m_parser.emplace();
        m_parser->body_limit(1u << 20);
        // The whole request, first byte to last, within the limit: a
        // connection that sends nothing, or a byte at a time, is closed.
        m_stream.expires_after(m_request_timeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) {
            beast::error_code ignored;
            m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        auto request = m_parser->release();
        auto core = m_core.lock();
        if (!core) return;

        // One Host header, naming us: a second one could be read differently
        // by whatever stands between.
        std::string_view host = request[http::field::host];
        if (request.count(http::field::host) != 1 || (host != core->own_host() && host != core->localhost_host())) {
            return respond(request, http::status::forbidden, "text/plain", "forbidden\n");
        }
        std::string_view target = request.target();
        if (target_path(target) == "/ipc") {
            if (!websocket::is_upgrade(request)) {
                return respond(request, http::status::upgrade_required, "text/plain", "WebSocket only\n");
            }
            if (!upgrade_allowed(*core, request)) {
                return respond(request, http::status::forbidden, "text/plain", "forbidden\n");
            }
            m_stream.expires_never();
            auto session = std::make_shared<WsSession>(m_stream.release_socket(), m_core, core->options);
            session->start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return respond(request, http::status::method_not_allowed, "text/plain", "method not allowed\n");
        }
        std::optional<Asset> asset;
        if (core->options.assets) asset = core->options.assets(target_path(target));
        if (!asset) return respond(request, http::status::not_found, "text/plain", "not found\n");
        respond(request, http::status::ok, asset->content_type, std::move(asset->body), asset->headers);
    }

    static bool upgrade_allowed(const BridgeServer::Core& core, const http::request<http::string_body>& request) {
        auto token = query_value(request.target(), "token");
        if (!token || !tokens_equal(*token, core.options.token)) return false;
        // At most one Origin, and ours: with two, the first alone would be
        // checked while the browser's own may be the other.
        if (request.count(http::field::origin) > 1) return false;
        auto origin = request.find(http::field::origin);
        if (origin != request.end()) {
            std::string_view value = origin->value();
            if (value != "http://" + core.own_host() && value != "http://" + core.localhost_host()) return false;
        }
        return true;
    }

    void respond(const http::request<http::string_body>& request, http::status status, std::string_view type,
                 std::string body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : headers) response->set(name, value);
        response->keep_alive(request.keep_alive() && status == http::status::ok);
        if (request.method() == http::verb::head) {
            response->content_length(body.size());
        } else {
            response->body() = std::move(body);
            response->prepare_payload();
        }
        m_stream.expires_after(response_timeout);
        http::async_write(m_stream, *response,
                          [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                              if (!ec && response->keep_alive()) return self->read_next();
                              beast::error_code ignored;
                              self->m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                          });
    }

    beast::tcp_stream m_stream;
    std::weak_ptr<BridgeServer::Core> m_core;
    const std::chrono::milliseconds m_request_timeout;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
};

}  // namespace

void BridgeServer::Core::add_session(const std::shared_ptr<WsSession>& session) {
    std::lock_guard lock(sessions_mutex);
    std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
    sessions.push_back(session);
}

std::vector<std::shared_ptr<WsSession>> BridgeServer::Core::live_sessions() const {
    std::lock_guard lock(sessions_mutex);
    std::vector<std::shared_ptr<WsSession>> live;
    for (const auto& weak : sessions) {
        if (auto session = weak.lock(); session && session->is_open()) live.push_back(std::move(session));
    }
    return live;
}

void BridgeServer::Core::accept_next(const std::shared_ptr<Core>& self) {
    acceptor.async_accept(net::make_strand(ioc),
                          [weak = std::weak_ptr<Core>(self)](beast::error_code ec, tcp::socket socket) {
                              auto core = weak.lock();
                              if (!core || core->stopped) return;
                              if (!ec) {
                                  // Small frames go out at once: no waiting to coalesce them.
                                  beast::error_code ignored;
                                  socket.set_option(tcp::no_delay(true), ignored);
                                  std::make_shared<HttpSession>(std::move(socket), core)->start();
                              }
                              core->accept_next(core);
                          });
}

std::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(BridgeOptions options) {
    if (options.token.size() < 32) return std::unexpected("the bridge needs a token of at least 128 bits");
    auto core = std::make_shared<Core>();
    core->options = std::move(options);
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), core->options.port);
    core->acceptor.open(endpoint.protocol(), ec);
    if (!ec) core->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) core->acceptor.bind(endpoint, ec);
    if (!ec) core->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        return std::unexpected("could not listen on 127.0.0.1:" + std::to_string(core->options.port) + ": " +
                               ec.message());
    }
    core->port = core->acceptor.local_endpoint().port();
    core->accept_next(core);
    std::size_t threads = std::max<std::size_t>(1, core->options.io_threads);
    for (std::size_t i = 0; i < threads; ++i) {
        core->threads.emplace_back([raw = core.get()] { raw->ioc.run(); });
    }
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(core)));
}

BridgeServer::BridgeServer(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

BridgeServer::~BridgeServer() {
    m_core->stopped = true;
    m_core->room.notify_all();
    // Every connection gets what was already answered, then a proper close,
    // so a page sees its last answers and the end of the connection even
    // when the process goes on (a restart execs in place). A peer that does
    // not take part is not waited for long.
    struct Closing {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t open = 0;
    };
    auto closing = std::make_shared<Closing>();
    const auto sessions = m_core->live_sessions();
    closing->open = sessions.size();
    for (const auto& session : sessions) {
        session->close_after_sending([closing] {
            std::lock_guard lock(closing->mutex);
            --closing->open;
            closing->done.notify_all();
        });
    }
    {
        std::unique_lock lock(closing->mutex);
        closing->done.wait_for(lock, std::chrono::seconds(2), [&] { return closing->open == 0; });
    }
    net::post(m_core->ioc, [core = m_core.get()] {
        beast::error_code ignored;
        core->acceptor.close(ignored);
    });
    m_core->ioc.stop();
    for (auto& thread : m_core->threads) thread.join();
    // A reply or channel that still holds the core releases it later; the
    // io_context and what is left in it go with the last reference.
}

std::uint16_t BridgeServer::port() const { return m_core->port; }

const std::string& BridgeServer::token() const { return m_core->options.token; }

std::string BridgeServer::page_url() const { return "http://127.0.0.1:" + std::to_string(m_core->port) + "/"; }

void BridgeServer::broadcast_event(std::string_view event, const nlohmann::json& payload) {
    if (m_core->stopped) return;
    const auto frame = std::make_shared<const std::string>(event_frame(event, payload));
    const std::string key = progress_merge_key(event, payload);
    for (auto& session : m_core->live_sessions()) session->send({false, frame, key});
}

std::size_t BridgeServer::connection_count() const { return m_core->live_sessions().size(); }

std::size_t BridgeServer::queued_bytes() const {
    std::lock_guard lock(m_core->sessions_mutex);
    std::size_t total = 0;
    for (const auto& weak : m_core->sessions) {
        if (auto session = weak.lock()) total += session->queued_bytes();
    }
    return total;
}

void BridgeServer::Core::wait_for_room(std::size_t frames, std::chrono::milliseconds stall) {
    const auto crowded = [&] {
        if (stopped) return false;
        const auto now = Clock::now();
        for (const auto& session : live_sessions()) {
            if (session->backlog() > frames && now - session->last_progress() < stall) return true;
        }
        return false;
    };
    std::unique_lock lock(room_mutex);
    // The short wake-ups cover a notice given between the check and the wait.
    while (crowded()) room.wait_for(lock, std::chrono::milliseconds(20));
}

std::function<void()> BridgeServer::event_pacer(std::size_t frames, std::chrono::milliseconds stall) const {
    return [weak = std::weak_ptr<Core>(m_core), frames, stall] {
        if (auto core = weak.lock()) core->wait_for_room(frames, stall);
    };
}

}  // namespace qb::shell
