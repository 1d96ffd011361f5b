#include "tests/support/bridge_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace qb::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Binary frames and malformed text both give a discarded value instead of an exception. Its
// is_object() is false, so the filters below can test any frame without catching anything.
nlohmann::json BridgeFrame::json() const {
    if (binary) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(data, nullptr, false);
}

std::uint8_t BridgeFrame::kind() const { return data.empty() ? 0 : static_cast<std::uint8_t>(data[0]); }

std::uint32_t BridgeFrame::id() const {
    if (data.size() < 5) return 0;
    std::uint32_t id = 0;
    // Bytes 1 to 4 hold the id, highest byte first: 00 00 01 05 gives 261. The cast keeps bytes
    // above 0x7F from being sign-extended over the rest.
    for (int i = 1; i <= 4; ++i) id = (id << 8) | static_cast<std::uint8_t>(data[i]);
    return id;
}

// The payload starts after the kind byte and the four id bytes. The length check matters because
// substr throws when its start lies past the end.
std::string BridgeFrame::bytes() const { return data.size() < 5 ? std::string() : data.substr(5); }

struct BridgeClient::Impl {
    // The context comes before the stream that refers to it, so it is destroyed after it.
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buffer;

    // Runs one asynchronous operation to its end or the time-out.
    template <class Start>
    beast::error_code run(Start start, std::chrono::milliseconds timeout) {
        std::optional<beast::error_code> result;
        // The handler takes further arguments and drops them, so it fits connect and handshake as
        // well as reads and writes, which also report a byte count.
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // A context that ran out of work stays stopped, and without a restart the next run would
        // return at once.
        ioc.restart();
        ioc.run_for(timeout);
        if (!result) {
            // After a time-out the operation is cancelled and run to its end. Its handler refers
            // to the local result, and the operation to the caller's buffers, so neither may still
            // be pending on return.
            beast::get_lowest_layer(ws).cancel();
            ioc.restart();
            ioc.run();
            return net::error::timed_out;
        }
        return *result;
    }
};

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

BridgeClient::~BridgeClient() {
    beast::error_code ignored;
    // The socket is closed without a WebSocket closing handshake, so the server sees the
    // connection drop.
    beast::get_lowest_layer(m_impl->ws).socket().close(ignored);
}

std::expected<std::unique_ptr<BridgeClient>, std::string> BridgeClient::connect(const Options& options) {
    auto impl = std::make_unique<Impl>();
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options.port);
    auto ec = impl->run([&](auto done) { beast::get_lowest_layer(impl->ws).async_connect(endpoint, done); }, 5s);
    if (ec) return std::unexpected("connect: " + ec.message());
    // Small frames go out at once instead of being held back to be joined with later ones.
    beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), ec);

    std::string host = options.host.value_or("127.0.0.1:" + std::to_string(options.port));
    std::string target = "/ipc";
    // The token goes into the target as it stands, so the caller has to pass one that is fit for a
    // URL.
    if (options.token) target += "?token=" + *options.token;
    impl->ws.set_option(websocket::stream_base::decorator(
        [origin = options.origin, extra = options.extra_headers](websocket::request_type& req) {
            if (origin) req.set(http::field::origin, *origin);
            // insert adds a field where set would replace it, so a test can send the same header
            // more than once.
            for (const auto& [name, value] : extra) req.insert(name, value);
        }));
    websocket::response_type response;
    ec = impl->run([&](auto done) { impl->ws.async_handshake(response, host, target, done); }, 5s);
    if (ec) {
        if (response.result_int() != 0 && response.result() != http::status::switching_protocols) {
            return std::unexpected("HTTP " + std::to_string(response.result_int()));
        }
        return std::unexpected("handshake: " + ec.message());
    }
    return std::unique_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

void BridgeClient::send_text(std::string_view text) {
    // The text or binary mode stays on the stream until changed, so both send functions set it
    // before each write.
    m_impl->ws.text(true);
    std::string copy(text);
    auto ec = m_impl->run([&](auto done) { m_impl->ws.async_write(net::buffer(copy), done); }, 5s);
    if (ec) throw std::runtime_error("send: " + ec.message());
}

void BridgeClient::send_binary(std::string_view bytes) {
    m_impl->ws.binary(true);
    std::string copy(bytes);
    auto ec = m_impl->run([&](auto done) { m_impl->ws.async_write(net::buffer(copy), done); }, 5s);
    if (ec) throw std::runtime_error("send: " + ec.message());
}

std::uint32_t BridgeClient::send_call(std::string_view cmd, const nlohmann::json& args) {
    // The id ties the answer to this call. Nothing is awaited here, so several calls can be open
    // and answered in any order.
    std::uint32_t id = m_next_id++;
    send_text(nlohmann::json{{"id", id}, {"cmd", std::string(cmd)}, {"args", args}}.dump());
    return id;
}

std::optional<BridgeFrame> BridgeClient::read_frame(std::chrono::milliseconds timeout) {
    // A read appends to the buffer, so without this the previous message would stand in front of
    // the new one.
    m_impl->buffer.clear();
    auto ec = m_impl->run([&](auto done) { m_impl->ws.async_read(m_impl->buffer, done); }, timeout);
    // A time-out and a lost connection look the same to the caller: no frame.
    if (ec) return std::nullopt;
    return BridgeFrame{m_impl->ws.got_binary(), beast::buffers_to_string(m_impl->buffer.data())};
}

std::optional<int> BridgeClient::wait_close(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The time-out covers the whole wait, so each read gets just what is left of it and a
        // steady flow of frames can't prolong it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        m_impl->buffer.clear();
        auto ec = m_impl->run([&](auto done) { m_impl->ws.async_read(m_impl->buffer, done); }, left);
        if (ec == websocket::error::closed) return static_cast<int>(m_impl->ws.reason().code);
        if (ec) return std::nullopt;
        // Frames that arrive before the close are kept, so next_frame and the other waits can
        // still find them.
        m_kept.push_back(BridgeFrame{m_impl->ws.got_binary(), beast::buffers_to_string(m_impl->buffer.data())});
    }
}

std::optional<BridgeFrame> BridgeClient::next_frame(std::chrono::milliseconds timeout) {
    if (!m_kept.empty()) {
        auto frame = std::move(m_kept.front());
        m_kept.pop_front();
        return frame;
    }
    return read_frame(timeout);
}

std::optional<BridgeFrame> BridgeClient::take_first(const std::function<bool(const BridgeFrame&)>& wanted,
                                                    std::chrono::milliseconds timeout) {
    // Kept frames are older than unread ones, so they are tried first, in order of arrival. They
    // are found even with a time-out of zero.
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if (wanted(*it)) {
            auto frame = std::move(*it);
            m_kept.erase(it);
            return frame;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        auto frame = read_frame(left);
        if (!frame) return std::nullopt;
        if (wanted(*frame)) return frame;
        // If answer 1 arrives during a wait for answer 2, it is kept here, and a later wait for 1
        // finds it without reading.
        m_kept.push_back(std::move(*frame));
    }
}

BridgeAnswer BridgeClient::wait_answer(std::uint32_t id, std::chrono::milliseconds timeout) {
    auto frame = take_first(
        [id](const BridgeFrame& f) {
            // An answer is either a binary frame of kind 2 with the id in its header or a JSON
            // object with an "id" field.
            if (f.binary) return f.kind() == 2 && f.id() == id;
            auto json = f.json();
            return json.is_object() && json.contains("id") && json["id"] == id;
        },
        timeout);
    BridgeAnswer answer;
    if (!frame) {
        // This also covers a connection that ended while waiting, since take_first reports both in
        // the same way.
        answer.err = "timed out";
    } else if (frame->binary) {
        answer.bytes = frame->bytes();
    } else {
        auto json = frame->json();
        if (json.contains("ok")) answer.ok = json["ok"];
        if (json.contains("err") && json["err"].is_string()) answer.err = json["err"].get<std::string>();
    }
    return answer;
}

BridgeAnswer BridgeClient::call(std::string_view cmd, const nlohmann::json& args) {
    return wait_answer(send_call(cmd, args));
}

std::optional<nlohmann::json> BridgeClient::wait_event(std::string_view name, std::chrono::milliseconds timeout) {
    auto frame = take_first(
        [name](const BridgeFrame& f) {
            auto json = f.json();
            return json.is_object() && json.contains("event") && json["event"] == name;
        },
        timeout);
    if (!frame) return std::nullopt;
    // The payload is copied out before the temporary JSON value goes away. An event without one
    // gives null, which differs from the empty result of a time-out.
    return frame->json()["payload"];
}

void BridgeClient::forget_events(std::string_view name) {
    // Just the frames already read are dropped; an event still on its way will be seen by the next
    // wait.
    std::erase_if(m_kept, [name](const BridgeFrame& f) {
        auto json = f.json();
        return json.is_object() && json.contains("event") && json["event"] == name;
    });
}

std::expected<HttpReply, std::string> http_request(std::uint16_t port, std::string_view target,
                                                   std::optional<std::string> host, std::string_view method) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return std::unexpected("connect: " + ec.message());
    http::request<http::empty_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
    http::write(stream, request, ec);
    if (ec) return std::unexpected("write: " + ec.message());
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A reply to HEAD may state a content length but has no body, so the parser must be told
    // before reading or it would wait for one.
    parser.skip(method == "HEAD");
    http::read(stream, buffer, parser, ec);
    if (ec) return std::unexpected("read: " + ec.message());
    auto response = parser.release();
    HttpReply reply{static_cast<int>(response.result_int()), response.body(), {}};
    // A field that is sent twice keeps its last value.
    for (const auto& field : response) reply.headers[std::string(field.name_string())] = std::string(field.value());
    return reply;
}

}  // namespace qb::test
