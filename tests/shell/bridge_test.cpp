// The loopback bridge with a real WebSocket client: who may connect, calls
// and answers, events, channel messages and many calls at once.

#include <atomic>
#include <future>
#include <thread>

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "desktop/native/commands/core_commands.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/shell/bridge_server.h"
#include "desktop/native/shell/bridge_token.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/shell/placeholder_page.h"
#include "tests/fixtures/bridge_harness.h"
#include "tests/fixtures/wait_until.h"

namespace qb::shell {
namespace {

using dispatch::ArgKind;
using dispatch::CommandContext;
using dispatch::CommandResult;
using dispatch::RunOn;
using nlohmann::json;
using test::BridgeClient;

// Most tests here start a harness with a small command table, connect WebSocket clients to its
// server, and compare what comes back with exact JSON, bytes or close codes. A call goes out under
// an id, a handler from the table runs, and the answer returns under that id, while channel
// messages and events share the same connection. The fixture owns the harness and keeps a bare
// pointer to the server inside it, so the two must be cleared together. The last tests need no
// table: they check tokens, or start BridgeServer directly for its token, port and stop rules.
constexpr const char* tool_missing_text =
    "ffmpeg not found — cannot compress. Ensure QuillBarrow's bundled copy is present, or install ffmpeg.";

class BridgeTest : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, so the tests can use m_server
    // without checking it.
    void SetUp() override {
        // An entry is a name, where it runs, the arguments it declares and its handler. The
        // declared arguments matter to the tests as well: a call that doesn't match them is
        // refused with an error text.
        std::vector<dispatch::CommandEntry> table = {
            dispatch::bind_args("core_version", RunOn::Task, commands::core_version),
            {"fail",
             RunOn::Task,
             {},
             [](CommandContext&) -> CommandResult { return std::unexpected(tool_missing_text); }},
            {"echo",
             RunOn::Task,
             {{"n", ArgKind::UnsignedInteger}},
             [](CommandContext& c) -> CommandResult {
                 // Uneven durations, so answers come back out of order.
                 std::this_thread::sleep_for(std::chrono::milliseconds(c.args.unsigned_integer("n") % 7));
                 // The number comes back as it was sent, so an answer can be matched to its call.
                 // 13 sleeps 6 ms and 14 not at all, so 14 may well be answered first.
                 return json(c.args.unsigned_integer("n"));
             }},
            {"stream",
             RunOn::Task,
             {{"count", ArgKind::UnsignedInteger}, {"onProgress", ArgKind::Channel}},
             [](CommandContext& c) -> CommandResult {
                 const auto& channel = c.args.channel("onProgress");
                 for (std::uint64_t i = 0; i < c.args.unsigned_integer("count"); ++i) {
                     // Text and binary messages alternate, so a reader can tell if one kind
                     // overtakes the other on the way.
                     if (i % 2 == 0) {
                         channel->send(json{{"done", i}, {"total", c.args.unsigned_integer("count")}});
                     } else {
                         // A zero and a 0xff are in the message because handling it as a C string
                         // or as UTF-8 text would cut or refuse it. The cast keeps the low eight
                         // bits of i; the test sends 40 messages, so i stays below 256.
                         std::uint8_t bytes[] = {static_cast<std::uint8_t>(i), 0, 0xff};
                         channel->send_bytes(bytes);
                     }
                 }
                 // Returned after the last send, so the answer has to arrive behind all the
                 // messages.
                 return json("finished");
             }},
            {"stream_until_gone",
             RunOn::Task,
             {{"onProgress", ArgKind::Channel}},
             [this](CommandContext& c) -> CommandResult {
                 const auto& channel = c.args.channel("onProgress");
                 // Ends the command after ten seconds even if send keeps accepting messages. The
                 // flag then stays false and the test fails instead of leaving a thread running.
                 auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 while (std::chrono::steady_clock::now() < deadline) {
                     // A false result from send is how the command learns that its page has gone.
                     if (!channel->send(json("tick"))) {
                         m_stream_refused = true;
                         break;
                     }
                     // Without the pause the loop would queue messages as fast as the thread can
                     // run while the page is still connected.
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 }
                 return json(nullptr);
             }},
            {"png",
             RunOn::Task,
             {},
             [](CommandContext&) -> CommandResult {
                 // The reply ends in a zero byte, so its length has to travel with it: all five
                 // bytes are expected at the other end.
                 return dispatch::CommandReply(Bytes{0x89, 'P', 'N', 'G', 0});
             }},
            {"emit",
             RunOn::Task,
             {{"name", ArgKind::Text}},
             [](CommandContext& c) -> CommandResult {
                 // Emitted on the thread that runs the command, and without naming a connection,
                 // so every connected page should see it.
                 emit_json_event(c.args.text("name"), json{{"from", "a worker"}});
                 return json(true);
             }},
        };
        // A page here may fall far behind and still be served: the walks'
        // pacing is under test, not how far behind a page may fall (that is
        // bridge_connections_test.cpp's).
        auto bridge = test::BridgeHarness::start(m_state, m_finish, std::move(table), 8, std::size_t{256} << 20);
        // gtest evaluates the streamed text only when the check fails, so error() is read only
        // when there is no value. The other checks of this form rely on the same rule.
        ASSERT_TRUE(bridge) << bridge.error();
        m_bridge = std::move(*bridge);
        // Points into the harness, so it is valid only until m_bridge is reset.
        m_server = &m_bridge->server();
    }

    // Also runs after a test that has already ended the harness itself; resetting an empty pointer
    // does nothing.
    void TearDown() override {
        m_server = nullptr;
        m_bridge.reset();
    }

    // Gives null after a failed connection, since gtest's ASSERT macros can't be used in a
    // function that returns a value. Callers therefore check the pointer before they use it.
    std::unique_ptr<BridgeClient> connect() {
        auto client = BridgeClient::connect({.port = m_server->port(), .token = m_server->token()});
        EXPECT_TRUE(client) << client.error();
        return client ? std::move(*client) : nullptr;
    }

    // The origin a browser sends for a page loaded from this server: scheme, address and port must
    // all match.
    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(m_server->port()); }

    // Declared before m_bridge, and members are destroyed in reverse order, so this and m_finish
    // outlive the harness that was started with them.
    state::AppState m_state;
    state::FinishCountdown m_finish;
    std::unique_ptr<test::BridgeHarness> m_bridge;
    BridgeServer* m_server = nullptr;  // the harness's
    // Atomic because a command's thread sets it while the test polls it. Being declared after
    // m_bridge, it would be destroyed first, which is one reason why TearDown ends the harness
    // while all the members still exist.
    std::atomic<bool> m_stream_refused = false;
};

// Most cases spoil one part of a good request and expect the same 403, so the reply doesn't tell
// which part was wrong. The last three are accepted, which shows that the refusals come from the
// spoiled part.
TEST_F(BridgeTest, only_the_right_token_host_and_origin_may_open_the_websocket) {
    const auto port = m_server->port();
    const std::string token = m_server->token();
    std::string near_miss = token;
    // Changes the last digit to one that surely differs: a final 0 becomes 1, and anything else,
    // such as f, becomes 0. The length and the hex form stay right, so only the comparison can
    // refuse it.
    near_miss.back() = near_miss.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        BridgeClient::Options options;
        std::optional<std::string> refusal;  // none: accepted
    };
    const std::string p = std::to_string(port);
    // A repeated header goes through extra_headers, as the option itself holds one value. The
    // server's own origin sent twice is refused too, so the rule is one Origin header, not merely
    // matching ones.
    const std::vector<Case> cases = {
        {"no token", {.port = port}, "HTTP 403"},
        {"empty token", {.port = port, .token = ""}, "HTTP 403"},
        {"wrong token", {.port = port, .token = "0123456789abcdef0123456789abcdef"}, "HTTP 403"},
        {"token one digit off", {.port = port, .token = near_miss}, "HTTP 403"},
        {"token with extra text", {.port = port, .token = token + "0"}, "HTTP 403"},
        {"foreign host", {.port = port, .token = token, .host = "evil.example:" + p}, "HTTP 403"},
        {"host without port", {.port = port, .token = token, .host = "127.0.0.1"}, "HTTP 403"},
        {"host with another port", {.port = port, .token = token, .host = "127.0.0.1:1"}, "HTTP 403"},
        {"foreign origin", {.port = port, .token = token, .origin = "http://evil.example"}, "HTTP 403"},
        {"origin of another local port", {.port = port, .token = token, .origin = "http://127.0.0.1:1"}, "HTTP 403"},
        {"origin null", {.port = port, .token = token, .origin = "null"}, "HTTP 403"},
        {"https origin", {.port = port, .token = token, .origin = "https://127.0.0.1:" + p}, "HTTP 403"},
        {"own origin, then a foreign one",
         {.port = port, .token = token, .origin = own_origin(), .extra_headers = {{"Origin", "http://evil.example"}}},
         "HTTP 403"},
        {"own origin twice",
         {.port = port, .token = token, .origin = own_origin(), .extra_headers = {{"Origin", own_origin()}}},
         "HTTP 403"},
        {"own host, then a foreign one",
         {.port = port, .token = token, .extra_headers = {{"Host", "evil.example"}}},
         "HTTP 403"},
        {"right token, no origin", {.port = port, .token = token}, std::nullopt},
        {"right token, own origin", {.port = port, .token = token, .origin = own_origin()}, std::nullopt},
        {"localhost host and origin",
         {.port = port, .token = token, .host = "localhost:" + p, .origin = "http://localhost:" + p},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto client = BridgeClient::connect(c.options);
        if (c.refusal) {
            // Fatal, because error() on the next line may only be read when there is no client.
            ASSERT_FALSE(client) << c.what;
            EXPECT_EQ(client.error(), *c.refusal) << c.what;
        } else {
            ASSERT_TRUE(client) << c.what << ": " << client.error();
            // A finished handshake alone would not show that the connection is served, so a call
            // is made through it.
            EXPECT_EQ((*client)->call("core_version").ok, json("0.1.0")) << c.what;
        }
    }
}

TEST_F(BridgeTest, plain_requests_get_the_page_and_are_refused_for_a_foreign_host) {
    const auto port = m_server->port();
    auto page = test::http_request(port, "/");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>QuillBarrow</title>"), std::string::npos);
    EXPECT_EQ(page->headers["Content-Type"], "text/html; charset=utf-8");
    // This request carried no token, so a page holding it would give it to whoever asks.
    EXPECT_EQ(page->body.find(m_server->token()), std::string::npos) << "the token never travels in a page";

    struct Case {
        std::string target;
        // None leaves the Host header to http_request.
        std::optional<std::string> host;
        std::string method;
        int status;
    };
    // The last case has the right token but is no WebSocket handshake, hence 426, Upgrade
    // Required, rather than 403.
    const std::vector<Case> cases = {
        {"/index.html", std::nullopt, "GET", 200},
        {"/", std::nullopt, "HEAD", 200},
        {"/", "evil.example:" + std::to_string(port), "GET", 403},
        {"/missing.js", std::nullopt, "GET", 404},
        {"/", std::nullopt, "POST", 405},
        {"/ipc?token=" + m_server->token(), std::nullopt, "GET", 426},
    };
    for (const auto& c : cases) {
        auto reply = test::http_request(port, c.target, c.host, c.method);
        ASSERT_TRUE(reply) << c.target << ": " << reply.error();
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    }
}

// The error text holds a dash outside ASCII, so comparing it whole also checks that UTF-8 survives
// the trip.
TEST_F(BridgeTest, a_call_gets_its_answer_and_an_error_text_arrives_unchanged) {
    auto client = connect();
    ASSERT_TRUE(client);
    auto version = client->call("core_version");
    EXPECT_EQ(version.ok, json("0.1.0"));
    EXPECT_FALSE(version.err);

    auto failed = client->call("fail");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.err, tool_missing_text);

    // Names are matched with their case, and the error repeats the name as the page wrote it.
    EXPECT_EQ(client->call("Core_Version").err, "Command Core_Version not found");
    // Refused while the arguments are checked against the table, so the handler never sees a
    // negative number.
    EXPECT_EQ(client->call("echo", json{{"n", -1}}).err,
              "invalid args `n` for command `echo`: invalid value: integer `-1`, expected u64");
}

TEST_F(BridgeTest, a_bytes_answer_is_a_binary_frame_with_the_call_id) {
    auto client = connect();
    ASSERT_TRUE(client);
    // send_call returns the id at once; the test reads the raw frame itself, since the frame's
    // form is what it checks.
    auto id = client->send_call("png");
    auto frame = client->next_frame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->binary);
    // Kind 2 marks the bytes of an answer, with the call's id behind it. Kind 1, in the channel
    // test below, marks a channel's bytes.
    EXPECT_EQ(frame->kind(), 2);
    EXPECT_EQ(frame->id(), id);
    // The length is given because the text ends in a zero, which a string built from the bare
    // literal would leave out.
    EXPECT_EQ(frame->bytes(), std::string("\x89PNG\0", 5));
}

TEST_F(BridgeTest, frames_that_are_not_calls_are_answered_when_they_carry_an_id_and_the_connection_lives_on) {
    auto client = connect();
    ASSERT_TRUE(client);
    client->send_text(R"({"id": -4, "cmd": "core_version"})");
    client->send_text(R"({"id": 41})");
    // The reply to the first frame is passed over here and kept by the client, so next_frame still
    // returns it below.
    auto answer = client->wait_answer(41);
    EXPECT_EQ(answer.err, "the call has no command name");
    // The id that is no call id comes back as it was given.
    const auto refused = client->next_frame();
    ASSERT_TRUE(refused);
    // Compared as whole JSON, because -4 doesn't fit the unsigned type the client uses for ids.
    // The limit in the text is 2^32 - 1.
    EXPECT_EQ(refused->json(),
              (json{{"id", -4}, {"err", "the call's id must be a whole number from 0 to 4294967295"}}));
    EXPECT_EQ(client->call("core_version").ok, json("0.1.0"));
}

TEST_F(BridgeTest, a_frame_without_any_id_closes_its_connection_with_the_reason) {
    // Broken JSON, JSON that is no object, and an object without an id: none of them gives the
    // server an id to answer under.
    for (const char* frame : {"not json at all", "[1, 2]", R"({"cmd": "core_version"})"}) {
        SCOPED_TRACE(frame);
        auto client = connect();
        ASSERT_TRUE(client);
        client->send_text(frame);
        // 1008 is the WebSocket close code for a policy violation.
        EXPECT_EQ(client->wait_close(), 1008);
        EXPECT_TRUE(client->close_reason().starts_with("not a call: ")) << client->close_reason();
        // The others are served.
        auto other = connect();
        ASSERT_TRUE(other);
        EXPECT_EQ(other->call("core_version").ok, json("0.1.0"));
    }
}

TEST_F(BridgeTest, events_reach_every_connection_from_any_thread) {
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    // Both are registered once their first call has been answered.
    ASSERT_TRUE(first->call("core_version").ok);
    ASSERT_TRUE(second->call("core_version").ok);

    // Sent from the test's own thread, outside any command.
    emit_json_event("scan:done", json{{"count", 2}});
    EXPECT_EQ(first->wait_event("scan:done"), (json{{"count", 2}}));
    EXPECT_EQ(second->wait_event("scan:done"), (json{{"count", 2}}));

    // From a command running on a pool thread.
    EXPECT_EQ(first->call("emit", json{{"name", "queue:progress"}}).ok, json(true));
    // The command emits before it returns, so the event may already have come in while the client
    // waited for the answer. wait_event has to find it all the same.
    EXPECT_EQ(first->wait_event("queue:progress"), (json{{"from", "a worker"}}));
    EXPECT_EQ(second->wait_event("queue:progress"), (json{{"from", "a worker"}}));
}

// Events large enough that a page which stops reading leaves most of them
// queued in the server, whatever the socket buffers hold.
void flood_events(BridgeServer& server, std::size_t count) {
    // 16 KiB of text in each event, so 2000 of them make about 31 MiB, well under the 256 MiB the
    // fixture passes to the harness.
    const json payload{{"text", std::string(16u << 10, 'x')}};
    for (std::size_t i = 0; i < count; ++i) server.broadcast_event("scan:file-result", payload);
}

TEST_F(BridgeTest, a_walk_waits_while_a_page_is_behind_on_its_events_and_goes_on_once_it_has_read_them) {
    auto client = connect();
    ASSERT_TRUE(client);
    // An answered call shows that the connection is registered; without it the flood might go out
    // before the page counts as one that is behind.
    ASSERT_TRUE(client->call("core_version").ok);
    const std::size_t count = 2000;
    flood_events(*m_server, count);

    // The page is not reading: the wait goes on (a page this slow is not yet
    // taken for gone).
    auto paced = std::async(std::launch::async, m_server->event_pacer(256, std::chrono::minutes(1)));
    // A timeout is the result wanted here: the pacer is still waiting after 300 ms.
    EXPECT_EQ(paced.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    std::size_t read = 0;
    while (read < count && client->next_frame()) ++read;
    // Falling behind must not cost the page any events.
    EXPECT_EQ(read, count);
    // 30 seconds is less than the pacer's minute, so it is the reading, not that limit, that
    // should end the wait. The future comes from std::async, so its destructor blocks until the
    // pacer has returned.
    EXPECT_EQ(paced.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(BridgeTest, a_page_that_stopped_reading_or_a_stopped_server_is_not_waited_for) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->call("core_version").ok);
    flood_events(*m_server, 2000);
    // The page reads nothing in this test, so only the 200 ms limit can end this wait.
    auto stalled = std::async(std::launch::async, m_server->event_pacer(256, std::chrono::milliseconds(200)));
    EXPECT_EQ(stalled.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // A walk still waiting when the server stops is let go.
    auto pacer = m_server->event_pacer(256, std::chrono::minutes(1));
    // async takes a copy of the pacer, which leaves the original to be called again at the end.
    auto waiting = std::async(std::launch::async, pacer);
    // The harness goes while the other thread may be inside the pacer, so a pacer must stay usable
    // after its server has been destroyed.
    m_bridge.reset();
    m_server = nullptr;
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    pacer();  // the server is gone: returns at once
}

TEST_F(BridgeTest, channel_messages_json_and_binary_arrive_in_order_before_the_answer) {
    auto client = connect();
    ASSERT_TRUE(client);
    const int count = 40;
    // The page picks the channel's number and passes it as __channel; every message of the command
    // then carries that 9.
    auto id = client->send_call("stream", json{{"count", count}, {"onProgress", {{"__channel", 9}}}});
    for (int i = 0; i < count; ++i) {
        auto frame = client->next_frame();
        ASSERT_TRUE(frame) << "message " << i;
        if (i % 2 == 0) {
            ASSERT_FALSE(frame->binary) << "message " << i;
            EXPECT_EQ(frame->json(), (json{{"channel", 9}, {"message", {{"done", i}, {"total", count}}}}));
        } else {
            ASSERT_TRUE(frame->binary) << "message " << i;
            EXPECT_EQ(frame->kind(), 1);
            EXPECT_EQ(frame->id(), 9u);
            // Built from a list of characters, so the zero in the middle is kept.
            EXPECT_EQ(frame->bytes(), std::string({static_cast<char>(i), '\0', '\xff'}));
        }
    }
    // The very next frame after the 40 messages must be the answer: nothing may come between or be
    // left over.
    auto last = client->next_frame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->json(), (json{{"id", id}, {"ok", "finished"}}));
}

TEST_F(BridgeTest, a_channel_reports_when_its_page_has_gone) {
    auto client = connect();
    ASSERT_TRUE(client);
    client->send_call("stream_until_gone", json{{"onProgress", {{"__channel", 1}}}});
    // The first message shows that the command is running and its channel open before the page
    // goes away.
    ASSERT_TRUE(client->next_frame());
    client.reset();
    EXPECT_TRUE(test::wait_until([&] { return m_stream_refused.load(); }));
}

TEST_F(BridgeTest, a_hundred_concurrent_calls_are_all_answered) {
    auto client = connect();
    ASSERT_TRUE(client);
    // Kept in sending order, so the position of an id in the list is the number sent with that
    // call.
    std::vector<std::uint32_t> ids;
    for (int n = 0; n < 100; ++n) ids.push_back(client->send_call("echo", json{{"n", n}}));
    std::vector<std::uint32_t> arrival;
    for (int i = 0; i < 100; ++i) {
        auto frame = client->next_frame();
        ASSERT_TRUE(frame) << "after " << i << " answers";
        auto answer = frame->json();
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        auto id = answer["id"].get<std::uint32_t>();
        // An answer to the third call gives position 2 and must hold 2. An id that was never sent
        // gives 100, which no answer can match.
        auto n = std::find(ids.begin(), ids.end(), id) - ids.begin();
        EXPECT_EQ(answer["ok"], json(n));
        arrival.push_back(id);
    }
    // Answers arrive in any order; the client's ids go up, so the sorted list equals the sent one
    // only if none is missing or doubled.
    std::sort(arrival.begin(), arrival.end());
    EXPECT_EQ(arrival, ids) << "each call answered exactly once";
    EXPECT_FALSE(client->next_frame(std::chrono::milliseconds(100))) << "no answer twice";
}

TEST_F(BridgeTest, calls_from_several_pages_at_once_are_all_answered_to_the_right_page) {
    std::vector<std::future<int>> pages;
    for (int page = 0; page < 4; ++page) {
        pages.push_back(std::async(std::launch::async, [this, page] {
            // Connects without the fixture's connect(), so that a failure comes back as -1 and
            // shows as a wrong count below.
            auto client = BridgeClient::connect({.port = m_server->port(), .token = m_server->token()});
            if (!client) return -1;
            int right = 0;
            for (int n = 0; n < 25; ++n) {
                // Each page has its own range: page 2 sends 200 to 224. An answer delivered to
                // another page would hold a number that page did not send.
                int value = page * 100 + n;
                if ((*client)->call("echo", json{{"n", value}}).ok == json(value)) ++right;
            }
            return right;
        }));
    }
    for (auto& page : pages) EXPECT_EQ(page.get(), 25);
}

TEST(BridgeToken, tokens_are_256_random_bits_in_hex_and_differ_each_launch) {
    auto a = make_bridge_token();
    auto b = make_bridge_token();
    ASSERT_TRUE(a && b);
    // 64 hex digits of four bits each make the 256 bits.
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(tokens_equal(*a, *a));
    EXPECT_FALSE(tokens_equal(*a, *b));
    // Tokens of different lengths must compare unequal, without reading past the shorter one.
    EXPECT_FALSE(tokens_equal(*a, a->substr(1)));
}

TEST(BridgeServerStart, a_short_token_or_a_busy_port_is_refused) {
    auto token = make_bridge_token();
    ASSERT_TRUE(token);
    // Port 0 lets the system pick a free port, so the short token is the only reason to refuse.
    // The empty on_call is enough, as no call is made.
    auto weak = BridgeServer::start({.port = 0, .token = "abc", .on_call = {}, .assets = {}});
    EXPECT_FALSE(weak);
    auto first = BridgeServer::start({.port = 0, .token = *token, .on_call = {}, .assets = {}});
    ASSERT_TRUE(first);
    // The first server is still alive and holds the port, which makes the second start fail.
    auto second = BridgeServer::start({.port = (*first)->port(), .token = *token, .on_call = {}, .assets = {}});
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("could not listen on 127.0.0.1:" + std::to_string((*first)->port())),
              std::string::npos);
}

// A restart answers its call and stops the server straight away: the answer
// must still reach the page, and the page must see its connection close
// (the process goes on in place, so nothing else would end it).
TEST(BridgeServerStop, an_answer_given_just_before_the_stop_arrives_and_the_connection_is_closed) {
    auto token = make_bridge_token();
    ASSERT_TRUE(token);
    // Declared before the server, since its on_call handler refers to this promise and must not
    // outlive it.
    std::promise<void> answered;
    auto server = BridgeServer::start({.port = 0,
                                       .token = *token,
                                       .on_call =
                                           [&](Call call) {
                                               // The answer is handed over before the promise is
                                               // set, so the stop below can't begin ahead of it.
                                               call.reply->ok(json("restarting"));
                                               answered.set_value();
                                           },
                                       .assets = {}});
    ASSERT_TRUE(server) << server.error();
    auto client = BridgeClient::connect({.port = (*server)->port(), .token = *token});
    ASSERT_TRUE(client) << client.error();
    const auto id = (*client)->send_call("shell:process.restart");
    // Shows that the handler has answered, not that the answer has reached the page; that is left
    // for the last check.
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The page reads on while the server stops, as a browser does.
    std::thread stopping([&] { server->reset(); });
    const auto close_code = (*client)->wait_close(std::chrono::seconds(5));
    // Joined before the checks, because destroying a thread that is still joinable ends the whole
    // test program.
    stopping.join();
    EXPECT_EQ(close_code, static_cast<int>(boost::beast::websocket::close_code::going_away));
    // With no time left to wait, the answer must already have been read on the way to the close.
    EXPECT_EQ((*client)->wait_answer(id, std::chrono::milliseconds(0)).ok, json("restarting"));
}

}  // namespace
}  // namespace qb::shell
