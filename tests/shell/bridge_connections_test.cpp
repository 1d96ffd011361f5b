// The bridge's connections under pages that misbehave: pages that stop
// reading (their progress is merged, then they are let go, and what they
// cost stays bounded), and clients that open a connection and never finish
// their request.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "desktop/native/shell/bridge_server.h"
#include "desktop/native/shell/bridge_token.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/shell/placeholder_page.h"
#include "tests/fixtures/bridge_client.h"
#include "tests/fixtures/wait_until.h"

namespace qb::shell {
namespace {

using nlohmann::json;
using test::BridgeClient;
using test::BridgeFrame;

// Large enough that a page which stops reading leaves most of what it is sent
// queued in the server, whatever the socket buffers hold.
const std::string padding(8u << 10, 'x');

constexpr std::size_t event_count = 8000;
const std::vector<std::string> progress_paths = {"/videos/a.mkv", "/videos/b.mkv", "/videos/c.mkv"};

// The bridge alone, as the app starts it: "ping" is answered at once, and a
// call with an "onProgress" channel hands its reply to the test, which then
// plays the command.
class BridgeConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto token = make_bridge_token();
        ASSERT_TRUE(token) << token.error();
        auto server = BridgeServer::start({
            .port = 0,
            .token = *token,
            .on_call =
                [this](Call call) {
                    if (call.cmd == "ping") return call.reply->ok(json("pong"));
                    std::lock_guard lock(m_mutex);
                    m_replies.push_back(call.reply);
                },
            .assets = placeholder_asset,
        });
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);
    }

    std::unique_ptr<BridgeClient> connect() {
        auto client = BridgeClient::connect({.port = m_server->port(), .token = m_server->token()});
        EXPECT_TRUE(client) << client.error();
        return client ? std::move(*client) : nullptr;
    }

    // The reply of the call the page made last, once the server has it.
    std::shared_ptr<CallReply> wait_reply() {
        std::shared_ptr<CallReply> reply;
        test::wait_until([&] {
            std::lock_guard lock(m_mutex);
            if (m_replies.empty()) return false;
            reply = m_replies.back();
            return true;
        });
        return reply;
    }

    BridgeOptions m_defaults;
    std::unique_ptr<BridgeServer> m_server;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<CallReply>> m_replies;
};

// What a page got, read back from its frames: the sequence number of every
// message in arrival order, of the other (never merged) messages alone, and
// the last one each progress subject got.
struct Received {
    std::vector<std::int64_t> all;
    std::vector<std::int64_t> others;
    std::map<std::string, std::int64_t> last_progress;
    std::size_t progress = 0;
};

// Each message is a JSON object with "seq", and "path" on a progress message.
void note(Received& got, const json& message) {
    if (!message.is_object() || !message.contains("seq")) return;
    const auto seq = message["seq"].get<std::int64_t>();
    got.all.push_back(seq);
    if (message.contains("path")) {
        got.last_progress[message["path"].get<std::string>()] = seq;
        ++got.progress;
    } else {
        got.others.push_back(seq);
    }
}

// What the sender sent, by the same measure.
struct Sent {
    std::vector<std::int64_t> others;
    std::map<std::string, std::int64_t> last_progress;
};

bool strictly_increasing(const std::vector<std::int64_t>& values) {
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end();
}

TEST_F(BridgeConnectionsTest, ten_stalled_pages_cost_bounded_memory_while_a_reading_page_gets_every_event) {
    std::vector<std::unique_ptr<BridgeClient>> stalled;
    for (int i = 0; i < 10; ++i) stalled.push_back(connect());
    auto reader = connect();
    ASSERT_TRUE(reader);
    for (const auto& page : stalled) ASSERT_TRUE(page);
    ASSERT_TRUE(test::wait_until([&] { return m_server->connection_count() == 11; }));

    // The reading page takes frames as fast as they come, on its own thread,
    // until the last event.
    auto reading = std::async(std::launch::async, [&reader] {
        Received got;
        while (auto frame = reader->next_frame(std::chrono::seconds(60))) {
            const json parsed = frame->json();
            if (parsed.value("event", "") == "test:end") break;
            note(got, parsed.value("payload", json()));
        }
        return got;
    });

    // Sent as a walk sends them: each waits while a page that reads is far
    // behind, never for one that has stopped. A page counts as stopped once
    // nothing has been written to it for the pacer's stall time. The reading
    // page here, under ThreadSanitizer on a busy machine, has once taken
    // nothing for over the app's second, and was let go as a stopped one;
    // ten seconds still tell the two apart.
    const auto pace = m_server->event_pacer(256, std::chrono::seconds(10));
    Sent sent;
    std::size_t peak = 0;
    for (std::size_t i = 0; i < event_count; ++i) {
        pace();
        const auto seq = static_cast<std::int64_t>(i);
        if (i % 2 == 0) {
            m_server->broadcast_event("scan:file-result", {{"seq", seq}, {"text", padding}});
            sent.others.push_back(seq);
        } else {
            const std::string& path = progress_paths[i % progress_paths.size()];
            m_server->broadcast_event("queue:progress", {{"path", path}, {"seq", seq}, {"text", padding}});
            sent.last_progress[path] = seq;
        }
        peak = std::max(peak, m_server->queued_bytes());
    }
    m_server->broadcast_event("test:end", nullptr);

    // Each page holds at most the bound (the reading one far less): without
    // one, the stalled pages alone would hold some 60 MB each.
    const std::size_t frame_bytes = padding.size() + 256;
    EXPECT_LE(peak, 11 * (m_defaults.close_after_bytes + 2 * frame_bytes));

    const Received got = reading.get();
    EXPECT_EQ(got.others, sent.others) << "every event that is not progress arrives, in order";
    EXPECT_EQ(got.last_progress, sent.last_progress) << "and the latest progress of each file";
    EXPECT_TRUE(strictly_increasing(got.all)) << "nothing arrives out of order";

    // The stalled pages went past the bound and were let go; the reading one
    // is still served.
    EXPECT_TRUE(test::wait_until([&] { return m_server->connection_count() == 1; }));
    for (const auto& page : stalled) EXPECT_TRUE(page->wait_end(std::chrono::seconds(60)));
    EXPECT_EQ(reader->call("ping").ok, json("pong"));
    EXPECT_TRUE(test::wait_until([&] { return m_server->queued_bytes() == 0; }));
}

// A page far behind on one kind of progress: events, or a call's channel.
struct ProgressSource {
    const char* what;
    // What the progress is about.
    std::vector<std::string> subjects;
    // Sends message `seq`: progress about `subject`, or (none) another.
    std::function<void(std::int64_t seq, const std::string* subject)> send;
    // Reads one frame back into what the page got; false once the stream
    // has ended.
    std::function<bool(const BridgeFrame&, Received&)> read;
};

TEST_F(BridgeConnectionsTest, a_page_far_behind_gets_only_the_latest_progress_and_keeps_its_connection) {
    std::shared_ptr<Channel> channel;
    BridgeServer& server = *m_server;
    const std::vector<ProgressSource> sources = {
        {"events", progress_paths,
         [&server](std::int64_t seq, const std::string* path) {
             if (path) {
                 server.broadcast_event("queue:progress", {{"path", *path}, {"seq", seq}, {"text", padding}});
             } else {
                 server.broadcast_event("queue:file-done", {{"seq", seq}, {"text", padding}});
             }
         },
         [](const BridgeFrame& frame, Received& got) {
             const json parsed = frame.json();
             if (parsed.value("event", "") == "test:end") return false;
             note(got, parsed.value("payload", json()));
             return true;
         }},
        // The channel is the subject: one call's progress.
        {"a call's channel",
         {"the call"},
         [&channel](std::int64_t seq, const std::string* subject) {
             if (subject) {
                 channel->send_progress({{"path", *subject}, {"seq", seq}, {"text", padding}});
             } else {
                 channel->send({{"seq", seq}, {"text", padding}});
             }
         },
         [](const BridgeFrame& frame, Received& got) {
             const json parsed = frame.json();
             // The call's answer comes after its last message.
             if (parsed.contains("id")) return parsed.value("ok", json()) != json("done");
             note(got, parsed.value("message", json()));
             return true;
         }},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.what);
        auto page = connect();
        ASSERT_TRUE(page);
        ASSERT_EQ(page->call("ping").ok, json("pong"));
        page->send_call("convert", {{"onProgress", {{"__channel", 7}}}});
        auto reply = wait_reply();
        ASSERT_TRUE(reply);
        channel = reply->channel(7);

        // Four times what would close the connection, nearly all progress.
        Sent sent;
        std::size_t peak = 0;
        const std::size_t count = 4 * m_defaults.close_after_bytes / padding.size();
        for (std::size_t i = 0; i < count; ++i) {
            const auto seq = static_cast<std::int64_t>(i);
            if (i % 100 == 0) {
                source.send(seq, nullptr);
                sent.others.push_back(seq);
            } else {
                const std::string& subject = source.subjects[i % source.subjects.size()];
                source.send(seq, &subject);
                sent.last_progress[subject] = seq;
            }
            peak = std::max(peak, m_server->queued_bytes());
        }
        m_server->broadcast_event("test:end", nullptr);
        reply->ok(json("done"));

        EXPECT_EQ(m_server->connection_count(), 1u) << "merged, the page's backlog stays under the bound";
        EXPECT_LE(peak, 2 * m_defaults.merge_progress_after_bytes + sent.others.size() * (padding.size() + 256));

        Received got;
        bool ended = false;
        while (auto frame = page->next_frame(std::chrono::seconds(60))) {
            if (!source.read(*frame, got)) {
                ended = true;
                break;
            }
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(got.others, sent.others) << "no message that is not progress is merged away";
        EXPECT_EQ(got.last_progress, sent.last_progress);
        EXPECT_LT(got.progress, count - sent.others.size()) << "older progress was merged away";
        EXPECT_TRUE(strictly_increasing(got.all));
        EXPECT_EQ(page->call("ping").ok, json("pong"));
        page.reset();
        ASSERT_TRUE(test::wait_until([&] { return m_server->connection_count() == 0; }));
        std::lock_guard lock(m_mutex);
        m_replies.clear();
    }
}

TEST_F(BridgeConnectionsTest, bytes_a_page_does_not_read_are_never_dropped_its_connection_is_closed_instead) {
    auto page = connect();
    ASSERT_TRUE(page);
    page->send_call("start_sync_preview", {{"channel", {{"__channel", 3}}}});
    auto reply = wait_reply();
    ASSERT_TRUE(reply);
    auto channel = reply->channel(3);

    // Pieces numbered in their first four bytes, sent until the page can
    // take no more (eight times the bound at most).
    std::vector<std::uint8_t> piece(64u << 10, 0xab);
    const std::uint32_t most = static_cast<std::uint32_t>(8 * m_defaults.close_after_bytes / piece.size());
    std::uint32_t taken = 0;
    std::size_t peak = 0;
    for (; taken < most; ++taken) {
        for (int b = 0; b < 4; ++b) piece[b] = static_cast<std::uint8_t>(taken >> (24 - 8 * b));
        if (!channel->send_bytes(piece)) break;
        peak = std::max(peak, m_server->queued_bytes());
    }
    EXPECT_LT(taken, most) << "the sender hears that the page is gone";
    EXPECT_LE(peak, m_defaults.close_after_bytes + 2 * piece.size());
    EXPECT_FALSE(channel->send_bytes(piece)) << "and every later piece is refused";
    EXPECT_TRUE(reply->caller_gone());

    // What the page does get is every piece up to the cut, in order: none
    // went missing on the way.
    ASSERT_TRUE(page->wait_end(std::chrono::seconds(60)));
    std::uint32_t expected = 0;
    while (auto frame = page->next_frame(std::chrono::milliseconds(0))) {
        ASSERT_TRUE(frame->binary);
        ASSERT_EQ(frame->bytes().size(), piece.size());
        const std::string bytes = frame->bytes();
        const std::uint32_t number = (static_cast<std::uint8_t>(bytes[0]) << 24) |
                                     (static_cast<std::uint8_t>(bytes[1]) << 16) |
                                     (static_cast<std::uint8_t>(bytes[2]) << 8) | static_cast<std::uint8_t>(bytes[3]);
        ASSERT_EQ(number, expected);
        ++expected;
    }
    EXPECT_LE(expected, taken);
    EXPECT_TRUE(test::wait_until([&] { return m_server->queued_bytes() == 0; }));
}

// A TCP connection to the bridge that sends `bytes` and then nothing.
struct RawConnection {
    int fd = -1;
    bool ended = false;

    RawConnection(std::uint16_t port, const std::string& bytes) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ~RawConnection() {
        if (fd >= 0) ::close(fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd >= 0; }

    // Reads what is there; notes an end (the server closed its side).
    void read_ready() {
        char buffer[4096];
        const auto got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
    }
};

TEST_F(BridgeConnectionsTest, connections_that_never_finish_their_request_are_closed_and_an_idle_page_is_kept) {
    auto idle_page = connect();
    ASSERT_TRUE(idle_page);
    ASSERT_EQ(idle_page->call("ping").ok, json("pong"));

    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_server->port()) + "\r\n";
    const std::string upgrade = "GET /ipc?token=" + m_server->token() + " HTTP/1.1\r\n" + host +
                                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
    const std::vector<std::pair<const char*, std::string>> starts = {
        {"nothing at all", ""},
        {"one byte", "G"},
        {"part of the request line", "GET /index.ht"},
        {"the request line", "GET / HTTP/1.1\r\n"},
        {"headers without their end", "GET / HTTP/1.1\r\n" + host + "Accept: */*\r\n"},
        {"a WebSocket upgrade without its end", upgrade},
        {"a body shorter than announced", "POST / HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n0123456789"},
    };
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (std::size_t i = 0; i < 100; ++i) {
        connections.push_back(std::make_unique<RawConnection>(m_server->port(), starts[i % starts.size()].second));
        ASSERT_TRUE(connections.back()->connected()) << starts[i % starts.size()].first;
    }

    // The server closes every one of them (a few seconds each, all at once).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> waiting;
        for (const auto& c : connections) {
            if (!c->ended) waiting.push_back({.fd = c->fd, .events = POLLIN, .revents = 0});
        }
        if (waiting.empty()) break;
        if (::poll(waiting.data(), waiting.size(), 500) <= 0) continue;
        for (const auto& c : connections) {
            if (c->ended) continue;
            for (const auto& p : waiting) {
                if (p.fd == c->fd && p.revents != 0) c->read_ready();
            }
        }
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
        EXPECT_TRUE(connections[i]->ended) << "connection " << i << " sent " << starts[i % starts.size()].first;
    }

    // The page is still served; the WebSocket that sat idle all along was
    // left open and answers.
    auto page = test::http_request(m_server->port(), "/");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(m_server->connection_count(), 1u);
    EXPECT_EQ(idle_page->call("ping").ok, json("pong"));
}

// Which events a newer one may replace, and which newer ones: the same kind
// about the same thing only, and nothing that is not progress.
TEST(ProgressMergeKey, only_progress_about_the_same_thing_shares_a_key) {
    struct Case {
        const char* what;
        std::string event;
        json payload;
        std::string other_event;
        json other_payload;
        bool progress;  // the first has a key
        bool same_key;  // and the second has the same one
    };
    const json a{{"path", "/v/a.mkv"}, {"percent", 10}};
    const json a_later{{"path", "/v/a.mkv"}, {"percent", 90}};
    const json b{{"path", "/v/b.mkv"}, {"percent", 10}};
    const std::vector<Case> cases = {
        {"the same file, later", "queue:progress", a, "queue:progress", a_later, true, true},
        {"another file", "queue:progress", a, "queue:progress", b, true, false},
        {"another kind about the same file", "queue:progress", a, "compress:sample-progress", a, true, false},
        {"a sample's progress", "compress:sample-progress", a, "compress:sample-progress", a, true, true},
        {"ids, not paths", "job/progress", {{"id", 4}}, "job/progress", {{"id", 5}}, true, false},
        {"no subject at all", "update_progress", nullptr, "update_progress", json::object(), true, true},
        {"a file's result", "scan:file-result", a, "scan:file-result", a, false, false},
        {"a file done", "queue:file-done", a, "queue:file-done", a, false, false},
        {"progress only inside a word", "queue:noprogress", a, "queue:noprogress", a, false, false},
        {"progress at the start", "progress:done", a, "progress:done", a, false, false},
        {"the empty name", "", a, "", a, false, false},
    };
    for (const auto& c : cases) {
        const std::string key = progress_merge_key(c.event, c.payload);
        EXPECT_EQ(!key.empty(), c.progress) << c.what;
        if (!c.progress) continue;
        EXPECT_EQ(key == progress_merge_key(c.other_event, c.other_payload), c.same_key) << c.what;
    }
}

}  // namespace
}  // namespace qb::shell
