#include "desktop/native/shell/bridge_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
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

struct Outgoing {
    bool binary = false;
    std::string data;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket&& socket, std::weak_ptr<BridgeServer::Core> core)
        : m_ws(std::move(socket)), m_core(std::move(core)) {}

    void start(http::request<http::string_body> request) {
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // No limit of the stream's own (it would close the connection): the
        // reader drops an oversized frame and answers it.
        m_ws.read_message_max(0);
        m_ws.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
    }

    // Queues a frame; frames leave in the order they were queued. Any thread.
    void send(Outgoing frame) {
        ++m_backlog;
        net::post(m_ws.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
            if (!self->m_open || self->m_closing) return self->sent(1);
            self->m_outbox.push_back(std::move(frame));
            if (self->m_outbox.size() == 1) self->write_next();
        });
    }

    bool is_open() const { return m_open; }

    // Frames queued and not yet written.
    std::size_t backlog() const { return m_backlog; }
    // When a frame last left (or the connection opened).
    Clock::time_point last_progress() const { return m_last_progress; }

    // Sends what is already queued, then closes the connection with the
    // "going away" code; `closed` runs once that is done or failed. Answers
    // given before the server stops (a restart's own answer) still arrive.
    // Any thread.
    void close_after_sending(std::function<void()> closed) {
        net::post(m_ws.get_executor(), [self = shared_from_this(), closed = std::move(closed)]() mutable {
            self->m_on_closed = std::move(closed);
            self->m_closing = true;
            if (!self->m_open) return self->finish_closing();
            if (self->m_outbox.empty()) self->start_close();
        });
    }

private:
    void start_close() {
        m_ws.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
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

    // A frame that is no call: logged, and answered when its id is known.
    void refuse(const FrameError& error) {
        log::log_line(log::Level::warn, "bridge: ignored a frame from the page: " + error.text);
        if (error.id) send({false, answer_err_frame(*error.id, error.text)});
    }

    void write_next() {
        auto& frame = m_outbox.front();
        m_ws.binary(frame.binary);
        m_ws.async_write(net::buffer(frame.data), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (ec) {
            m_open = false;
            sent(m_outbox.size());
            m_outbox.clear();
            if (m_closing) finish_closing();
            return;
        }
        m_outbox.pop_front();
        sent(1);
        if (!m_outbox.empty()) {
            write_next();
        } else if (m_closing) {
            start_close();
        }
    }

    // `count` queued frames are gone (written or dropped): whoever waits for
    // room hears of it once the backlog is low.
    void sent(std::size_t count) {
        m_last_progress = Clock::now();
        const std::size_t left = m_backlog -= count;
        if (left <= backlog_low_frames) {
            if (auto core = m_core.lock()) core->room.notify_all();
        }
    }

    websocket::stream<beast::tcp_stream> m_ws;
    std::weak_ptr<BridgeServer::Core> m_core;
    std::atomic<std::size_t> m_backlog{0};
    std::atomic<Clock::time_point> m_last_progress{Clock::now()};
    beast::flat_buffer m_inbox;
    // The frame being read is over the limit: its rest is dropped as it comes.
    bool m_oversized = false;
    std::string m_head;
    std::deque<Outgoing> m_outbox;  // touched only on the session's strand
    std::atomic<bool> m_open{false};
    // The server is stopping: close once the outbox is empty (strand only).
    bool m_closing = false;
    std::function<void()> m_on_closed;
};

// Sends to one session if the server still runs. The core is locked first:
// it keeps the io_context alive while the session is touched.
bool send_to(const std::weak_ptr<BridgeServer::Core>& weak_core, const std::weak_ptr<WsSession>& weak_session,
             Outgoing frame) {
    auto core = weak_core.lock();
    if (!core || core->stopped) return false;
    auto session = weak_session.lock();
    if (!session || !session->is_open()) return false;
    session->send(std::move(frame));
    return true;
}

class WsChannel : public Channel {
public:
    WsChannel(std::weak_ptr<BridgeServer::Core> core, std::weak_ptr<WsSession> session, std::uint32_t id)
        : m_core(std::move(core)), m_session(std::move(session)), m_id(id) {}

    bool send(const nlohmann::json& message) override {
        return send_to(m_core, m_session, {false, channel_frame(m_id, message)});
    }
    bool send_bytes(std::span<const std::uint8_t> bytes) override {
        return send_to(m_core, m_session, {true, binary_frame(BinaryKind::channel_message, m_id, bytes)});
    }

private:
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
        if (first()) send_to(m_core, m_session, {true, binary_frame(BinaryKind::answer, m_id, bytes)});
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
        log::log_line(log::Level::error, std::string("bridge: a call failed to start: ") + e.what());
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
    HttpSession(tcp::socket&& socket, std::shared_ptr<BridgeServer::Core> core)
        : m_stream(std::move(socket)), m_core(std::move(core)) {}

    void start() { read_next(); }

private:
    void read_next() {
        m_parser.emplace();
        m_parser->body_limit(1u << 20);
        m_stream.expires_after(std::chrono::seconds(60));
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
            auto session = std::make_shared<WsSession>(m_stream.release_socket(), m_core);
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
        http::async_write(m_stream, *response,
                          [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                              if (!ec && response->keep_alive()) return self->read_next();
                              beast::error_code ignored;
                              self->m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                          });
    }

    beast::tcp_stream m_stream;
    std::weak_ptr<BridgeServer::Core> m_core;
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
    std::string frame = event_frame(event, payload);
    for (auto& session : m_core->live_sessions()) session->send({false, frame});
}

std::size_t BridgeServer::connection_count() const { return m_core->live_sessions().size(); }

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
